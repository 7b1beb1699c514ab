/*
 * Builds a dialog title row and a flat text button as free functions that keep no state. Each
 * returns a widget without a parent, so the caller has to put it into a layout or hand it to an
 * owner.
 */
#include "view/connection/connection_widgets.h"

#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

QWidget *connectionTitleRow(const QString &title, std::function<void()> onClose)
{
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(title);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("dialogTitle"));
    // The frame's style sheet stops the row's font from reaching the label.
    QFont f = text->font();
    f.setPointSizeF(25);
    text->setFont(f);
    l->addWidget(text, 1);
    // The button shows an icon alone, so the accessible name set below is the one text a screen
    // reader can announce.
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("closeIcon"));
    close->setIcon(row->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    close->setAccessibleName(QStringLiteral("close"));
    // With the row as context object, the connection ends when the row is destroyed, so onClose
    // cannot run after that.
    QObject::connect(close, &QToolButton::clicked, row, std::move(onClose));
    l->addWidget(close, 0, Qt::AlignVCenter);
    return row;
}

QPushButton *connectionTextButton(const QString &objectName, const QString &label)
{
    const AppTheme &t = currentTheme();
    // Readable on both card shades of either brightness (the lighter of the
    // dark ones, the darker of the light ones).
    const QColor colour = AppTheme::readableOn(t.link(), t.isDark() ? QColor(0xFF575757) : QColor(0xFFD5D5D5));
    auto *b = new QPushButton(label);
    b->setObjectName(objectName);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    // HexArgb keeps the alpha in the colour's name; without it the hover tint would turn opaque
    // and hide the label of the same colour.
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; border-radius: 4px; padding: 4px 8px; }"
                                    " QPushButton:hover { background: %2; }")
                         .arg(colour.name(QColor::HexArgb), AppTheme::withAlpha(colour, 40).name(QColor::HexArgb)));
    return b;
}
