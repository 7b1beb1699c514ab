#include "view/components/dialog_host.h"

#include "controller/shared_state/api_call_log_notifier.h"
#include "util/signal_latch.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr const char *kResultProperty = "tarnDialogResult";

// Dims the host window and catches clicks outside the dialog.
class DialogBarrier : public QWidget {
public:
    DialogBarrier(QWidget *window, QDialog *dialog, bool dismissible)
        : QWidget(window), _dialog(dialog), _dismissible(dismissible)
    {
        setObjectName(QStringLiteral("dialogBarrier"));
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(window->rect());
        window->installEventFilter(this);
        raise();
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, 60));
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        e->accept();
        if (!_dialog)
            return;
        if (_dismissible) {
            DialogHost::closeDialog(_dialog);
        } else {
            _dialog->raise();
            _dialog->activateWindow();
        }
    }
    // Keys typed while the covered window has the focus go nowhere.
    void keyPressEvent(QKeyEvent *e) override { e->accept(); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }

private:
    QPointer<QDialog> _dialog;
    bool _dismissible;
};

QList<QPointer<QDialog>> &openDialogs()
{
    static QList<QPointer<QDialog>> list;
    return list;
}

} // namespace

namespace {
constexpr const char *kDismissibleProperty = "tarnDialogDismissible";

// Makes `dialog` modal to the window of its parent (dimmed by a barrier), or
// to the whole application when there is no such window on screen.
void placeOverParent(QDialog *dialog, bool barrierDismissible)
{
    dialog->setProperty(kDismissibleProperty, barrierDismissible);
    QWidget *window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (window && window->isVisible()) {
        // The barrier is what makes the dialog modal: it covers the window
        // (so it can take the click that dismisses the dialog, which a
        // window blocked by the toolkit's modality would never see).
        auto *barrier = new DialogBarrier(window, dialog, barrierDismissible);
        QObject::connect(dialog, &QDialog::finished, barrier, &QObject::deleteLater);
        QObject::connect(dialog, &QObject::destroyed, barrier, &QObject::deleteLater);
        dialog->setWindowModality(Qt::NonModal);
    } else {
        dialog->setWindowModality(Qt::ApplicationModal);
    }
}
} // namespace

void DialogHost::open(QDialog *dialog, bool barrierDismissible)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    placeOverParent(dialog, barrierDismissible);
    openDialogs().append(dialog);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog]() { openDialogs().removeAll(dialog); });
    dialog->open();
}

QCoro::Task<QVariant> DialogHost::show(QDialog *dialog, bool barrierDismissible)
{
    QPointer<QDialog> d(dialog);
    // Keep the value past the dialog's deletion.
    auto value = std::make_shared<QVariant>();
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, value]() { *value = resultValue(dialog); });
    // A dialog that goes with its host window never emits finished.
    SignalLatch closed;
    closed.watch(dialog, &QDialog::finished);
    closed.watch(dialog, &QObject::destroyed);
    open(dialog, barrierDismissible);
    co_await closed.wait();
    co_return *value;
}

void DialogHost::closeDialog(QDialog *dialog, const QVariant &value)
{
    if (!dialog)
        return;
    dialog->setProperty(kResultProperty, value);
    dialog->done(value.isValid() ? QDialog::Accepted : QDialog::Rejected);
}

namespace {
// Whether `dialog` was opened over `window`, directly or over another dialog
// opened over it.
bool isOver(const QDialog *dialog, const QWidget *window)
{
    for (QWidget *p = dialog->parentWidget(); p; p = p->window()->parentWidget()) {
        if (p->window() == window)
            return true;
    }
    return false;
}
} // namespace

QDialog *DialogHost::topDialog(QWidget *host)
{
    QWidget *window = host ? host->window() : nullptr;
    auto &list = openDialogs();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        QDialog *d = it->data();
        if (d && d->isVisible() && (!window || isOver(d, window)))
            return d;
    }
    return nullptr;
}

bool DialogHost::popTop(QWidget *host, const QVariant &value)
{
    QDialog *d = topDialog(host);
    if (!d)
        return false;
    closeDialog(d, value);
    return true;
}

QVariant DialogHost::resultValue(const QDialog *dialog)
{
    return dialog ? dialog->property(kResultProperty) : QVariant();
}

QList<QDialog *> DialogHost::openedDialogs()
{
    QList<QDialog *> out;
    for (const QPointer<QDialog> &d : std::as_const(openDialogs())) {
        if (d)
            out << d.data();
    }
    return out;
}

void DialogHost::outliveUnder(QDialog *dialog, QDialog *under)
{
    QObject::connect(under, &QDialog::finished, dialog, [dialog, under]() {
        QWidget *below = under->parentWidget();
        if (!below || !openDialogs().contains(dialog))
            return;
        dialog->setParent(below->window(), dialog->windowFlags());
        placeOverParent(dialog, dialog->property(kDismissibleProperty).toBool());
        dialog->show();
        if (auto *next = qobject_cast<QDialog *>(below->window()))
            outliveUnder(dialog, next);
    });
}

QWidget *MainPageContext::get()
{
    return qobject_cast<QWidget *>(GlobalWidgetRef::get());
}

void MainPageContext::set(QWidget *page)
{
    GlobalWidgetRef::set(page);
}
