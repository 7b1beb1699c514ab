/*
 * Shows a message strip over the window of a given widget. A window has at most one strip, found
 * again by its object name and reused, so a new message changes the text instead of stacking.
 * place() measures the strip and moves it clear of visible buttons; a serial number ties each
 * timer to the message it was started for.
 */
#include "view/components/snack_bar.h"

#include "util/clock.h"
#include "view/components/hover_widget.h"
#include "view/theme/app_theme.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace {
const char *const kName = "snackBar";

// Where the buttons of `window` show, in its coordinates.
QList<QRect> buttonsIn(QWidget *window)
{
    QList<QRect> out;
    for (QWidget *c : window->findChildren<QWidget *>()) {
        // findChildren() also goes into dialogs parented to the window; those are windows of their
        // own, and their buttons do not count.
        if (!c->isVisible() || c->window() != window || c->objectName() == QLatin1String(kName) ||
            !(qobject_cast<QAbstractButton *>(c) || qobject_cast<HoverWidget *>(c)))
            continue;
        // A button scrolled out of view has an empty region and is left out.
        const QRegion shown = c->visibleRegion();
        if (!shown.isEmpty())
            out << shown.boundingRect().translated(c->mapTo(window, QPoint(0, 0)));
    }
    return out;
}

// Keeps the strip at the bottom of its window while the window resizes.
class SnackBar : public QLabel {
public:
    explicit SnackBar(QWidget *window) : QLabel(window)
    {
        setObjectName(QLatin1String(kName));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        window->installEventFilter(this);
    }
    void place()
    {
        QWidget *w = parentWidget();
        const int width = std::min(w->width() - 40, 720);
        setFixedWidth(std::max(width, 100));
        adjustSize();
        // Near the bottom edge, but above the buttons there (a dialog's
        // Close): while it shows, what the user may press stays in sight.
        QRect r(QPoint((w->width() - this->width()) / 2, w->height() - height() - 24), size());
        const QList<QRect> buttons = buttonsIn(w);
        // Each move puts the strip higher than before, so the loop ends; it starts over because
        // the new place may meet another button. In a 500 high window a 40 high strip starts at
        // 436, and a button with its top at 450 moves the strip's bottom to 442.
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRect &button : buttons) {
                if (button.intersects(r) && button.top() - 8 - r.height() >= 0) {
                    r.moveBottom(button.top() - 8);
                    moved = true;
                }
            }
        }
        move(r.topLeft());
        raise();
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == parentWidget() && e->type() == QEvent::Resize)
            place();
        return false;
    }
};
} // namespace

void showSnackBar(QWidget *anchor, const QString &text, const QColor &background, std::chrono::milliseconds duration)
{
    if (!anchor)
        return;
    QWidget *window = anchor->window();
    auto *bar = window->findChild<SnackBar *>(QLatin1String(kName), Qt::FindDirectChildrenOnly);
    if (!bar)
        bar = new SnackBar(window);
    bar->setText(text);
    // The text in black or white, whichever the strip's colour leaves readable.
    bar->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 12px 16px; border-radius: 4px; }")
                           .arg(background.name(QColor::HexArgb), AppTheme::textOn(background).name()));
    bar->place();
    bar->show();
    // With one message at 0 s for 4 s and another at 2 s, the first timer finds serial 2 instead
    // of 1 and leaves the newer text up until 6 s.
    const quint64 serial = bar->property("serial").toULongLong() + 1;
    bar->setProperty("serial", serial);
    QPointer<QLabel> self = bar;
    Clock::get().callLater(duration, bar, [self, serial]() {
        if (self && self->property("serial").toULongLong() == serial)
            self->hide();
    });
}

QString shownSnackBarText(QWidget *anchor)
{
    if (!anchor)
        return QString();
    auto *bar = anchor->window()->findChild<QLabel *>(QLatin1String(kName), Qt::FindDirectChildrenOnly);
    // isHidden(), not isVisible(): a strip in a window that is not on screen yet counts as shown.
    return bar && !bar->isHidden() ? bar->text() : QString();
}
