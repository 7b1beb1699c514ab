#include "view/components/dialog_host.h"

#include "controller/shared_state/api_call_log_notifier.h"
#include "util/signal_latch.h"
#include "view/components/custom_buttons.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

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
constexpr const char *kDefaultButtonProperty = "tarnDefaultButton";

constexpr const char *kOwnEnterProperty = "tarnOwnEnter";
constexpr const char *kWithoutDefaultProperty = "tarnWithoutDefault";

// A field the user types into.
bool isTextField(const QWidget *w)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(w))
        return !line->isReadOnly();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(w))
        return !spin->isReadOnly();
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(w))
        return !text->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(w))
        return !text->isReadOnly();
    return false;
}

// A field of one line: Enter there is no new line, so it answers the
// dialog unless the field acts on it itself.
bool isOneLineField(const QWidget *w)
{
    return qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w);
}

// Whether Enter in `field` is the field's own: a box of several lines, or a
// one-line field marked as acting on Enter itself (or held by a widget so
// marked, as the line of a spin box or a combo box is).
bool enterIsTheFields(const QWidget *field, const QDialog *dialog)
{
    if (!isOneLineField(field))
        return true;
    for (const QWidget *w = field; w && w != dialog; w = w->parentWidget()) {
        if (w->property(kOwnEnterProperty).toBool())
            return true;
    }
    return false;
}

bool isUsable(const QWidget *w, const QDialog *dialog)
{
    return w->window() == dialog && w->isVisibleTo(dialog) && w->isEnabled();
}

void press(QWidget *button)
{
    if (auto *b = qobject_cast<QAbstractButton *>(button))
        b->click();
    else if (auto *f = qobject_cast<CustomFilledButton *>(button))
        f->click();
}

// Notes the widget each Enter is typed in: the first receiver of the key
// press, before the press goes up to the widgets that hold it (its dialog).
class EnterReceiver : public QObject {
public:
    static void install()
    {
        static EnterReceiver *filter = nullptr;
        if (!filter && qApp) {
            filter = new EnterReceiver;
            qApp->installEventFilter(filter);
        }
    }
    // The widget `event` (a key press seen by the filter) was sent to first.
    static QWidget *receiverOf(const QEvent *event) { return event == g_event ? g_receiver.data() : nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        // The same press going up to a widget holding the first receiver.
        if (event == g_event && g_receiver && widget->isAncestorOf(g_receiver))
            return false;
        g_event = event;
        g_receiver = widget;
        return false;
    }

private:
    static inline const QEvent *g_event = nullptr;
    static inline QPointer<QWidget> g_receiver;
};

// Enter in a dialog: a focused button presses itself; in a list, a box of
// several lines or a field that acts on Enter itself it is theirs; anywhere
// else, a one-line field included (a name typed, then Enter), it presses the
// dialog's default button.
//
// The toolkit's own rule would make the first push button of a dialog its
// default when none is set, so Enter in a text field pressed whatever button
// came first (the remote form's "Launch CLI Terminal"): push buttons of our
// dialogs are no automatic defaults (one set as default stays one).
class DefaultButtonKeys : public QObject {
public:
    explicit DefaultButtonKeys(QDialog *dialog) : QObject(dialog), _dialog(dialog)
    {
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (!b->isDefault())
                b->setAutoDefault(false);
        }
        EnterReceiver::install();
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != _dialog || event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key != Qt::Key_Return && key != Qt::Key_Enter) || !_dialog->isVisible())
            return false;
        // Where Enter was typed: the widget that got the key first (which a
        // window opened by that widget's own Enter does not change).
        QWidget *typedIn = EnterReceiver::receiverOf(event);
        if (!typedIn || typedIn->window() != _dialog)
            typedIn = _dialog->focusWidget();
        const DialogHost::EnterTarget target = DialogHost::enterTarget(_dialog, typedIn);
        if (target.focusedWidgetsOwn || !target.button)
            return false;
        press(target.button);
        return true;
    }

private:
    QDialog *_dialog;
};

// Where the focus starts: a dialog that chose a text field keeps it;
// otherwise the first text field, or the default button.
void placeInitialFocus(QDialog *dialog)
{
    const QWidget *chosen = dialog->focusWidget();
    if (chosen && isTextField(chosen))
        return;
    for (QWidget *w = dialog->nextInFocusChain(); w && w != dialog; w = w->nextInFocusChain()) {
        if (isTextField(w) && isUsable(w, dialog) && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (QWidget *button = DialogHost::defaultButton(dialog))
        button->setFocus(Qt::OtherFocusReason);
}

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
    new DefaultButtonKeys(dialog);
    dialog->open();
    placeInitialFocus(dialog);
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

void DialogHost::setDefaultButton(QWidget *button)
{
    button->setProperty(kDefaultButtonProperty, true);
}

DialogHost::EnterTarget DialogHost::enterTarget(const QDialog *dialog, QWidget *focus)
{
    // A widget hidden while it had the focus (a Cancel that went when the
    // result came) keeps it: Enter is then the dialog's.
    if (focus && !focus->isVisible())
        focus = nullptr;
    // (A focus in another window is no focus of this dialog's.)
    if (focus && focus->window() != dialog)
        return {nullptr, true};
    if (focus && ((isTextField(focus) && enterIsTheFields(focus, dialog))
                  || qobject_cast<const QAbstractItemView *>(focus)))
        return {nullptr, true};
    if (auto *push = qobject_cast<QPushButton *>(focus); push && push->window() == dialog && push->isEnabled())
        return {push, false};
    // A focused filled button takes Enter itself (as it takes Space).
    if (auto *filled = qobject_cast<CustomFilledButton *>(focus); filled && filled->window() == dialog)
        return {filled, true};
    return {defaultButton(dialog), false};
}

void DialogHost::markWithoutDefault(QWidget *window)
{
    window->setProperty(kWithoutDefaultProperty, true);
}

bool DialogHost::choseDefault(const QDialog *dialog)
{
    if (dialog->property(kWithoutDefaultProperty).toBool())
        return true;
    for (const QWidget *w : dialog->findChildren<QWidget *>()) {
        // (Not one of a dialog opened over this one.)
        if (w->window() != dialog)
            continue;
        if (w->property(kDefaultButtonProperty).toBool() || w->property(kWithoutDefaultProperty).toBool())
            return true;
    }
    return false;
}

void DialogHost::keepEnterInField(QWidget *field)
{
    field->setProperty(kOwnEnterProperty, true);
}

QWidget *DialogHost::defaultButton(const QDialog *dialog)
{
    for (QWidget *w : dialog->findChildren<QWidget *>()) {
        if (!w->property(kDefaultButtonProperty).toBool() || !isUsable(w, dialog))
            continue;
        if (const auto *f = qobject_cast<const CustomFilledButton *>(w); f && !f->isEnabledState())
            continue;
        return w;
    }
    return nullptr;
}

QWidget *MainPageContext::get()
{
    return qobject_cast<QWidget *>(GlobalWidgetRef::get());
}

void MainPageContext::set(QWidget *page)
{
    GlobalWidgetRef::set(page);
}
