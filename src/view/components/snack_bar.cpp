#include "view/components/snack_bar.h"

#include "util/clock.h"
#include "view/theme/app_theme.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace {
const char *const kName = "snackBar";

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
        move((w->width() - this->width()) / 2, w->height() - height() - 24);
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
    return bar && !bar->isHidden() ? bar->text() : QString();
}
