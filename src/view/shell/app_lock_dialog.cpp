/*
 * Asks for the app-lock password and turns the answer into one of three ends: the window is
 * unlocked, the process exits, or the application's data is reset and the process exits.
 * promptForPassword opens the dialog and stays suspended until it closes, while the dialog's
 * buttons start coroutines that check the password or run the reset. Two flags in the dialog keep
 * these actions from overlapping. Two file-wide flags limit the process to one open prompt and one
 * queued retry.
 */
#include "view/shell/app_lock_dialog.h"

#include "controller/app_startup.h"
#include "controller/shell/app_lock.h"
#include "l10n/localization_scope.h"
#include "util/global.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/shell/window_control.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <qcoro6/qcoro/qcorotimer.h>

namespace {
// Set from just before the dialog is made until its result arrives; a call in between gets false
// instead of a second dialog on top of the first.
bool g_promptShowing = false;
// Set while a retry is queued, so that several calls before the window exists lead to one retry
// and not to one each.
bool g_promptScheduled = false;

// Plain text is set because a QLabel otherwise guesses the format and could take a text for
// markup.
QLabel *lockLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}
} // namespace

AppLockPasswordDialog::AppLockPasswordDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("appLockDialog"));
    setWindowTitle(QStringLiteral("Enter App Lock Password"));
    setMinimumWidth(380);
    const AppTheme &theme = currentTheme();
    auto *l = new QVBoxLayout(frameDialog(this));
    auto *title = lockLabel(QStringLiteral("Enter App Lock Password"), this);
    QFont f = title->font();
    f.setPointSizeF(15);
    title->setFont(f);
    l->addWidget(title);
    l->addWidget(lockLabel(QStringLiteral("Password"), this));
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("appLockPassword"));
    _field->setEchoMode(QLineEdit::Password);
    _field->setPlaceholderText(QStringLiteral("Password"));
    l->addWidget(_field);
    _error = lockLabel(QString(), this);
    _error->setObjectName(QStringLiteral("appLockError"));
    _error->setStyleSheet(QStringLiteral("color: %1;").arg(theme.error.name()));
    _error->hide();
    l->addWidget(_error);
    _progressRow = new QWidget(this);
    auto *pl = new QHBoxLayout(_progressRow);
    pl->setContentsMargins(0, 0, 0, 0);
    auto *busy = new QProgressBar(_progressRow);
    // A range of 0 to 0 puts the bar in its busy state; the reset reports no percentage that could
    // be shown.
    busy->setRange(0, 0);
    busy->setFixedSize(18, 18);
    busy->setTextVisible(false);
    pl->addWidget(busy);
    pl->addWidget(lockLabel(QStringLiteral("Resetting app..."), _progressRow));
    pl->addStretch(1);
    _progressRow->hide();
    l->addWidget(_progressRow);
    auto *buttons = new QHBoxLayout;
    _reset = new QPushButton(QStringLiteral("Reset App"), this);
    _reset->setObjectName(QStringLiteral("resetApp"));
    _reset->setFlat(true);
    _reset->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().error.name()));
    connect(_reset, &QPushButton::clicked, this,
            [this] { startUserTask(this, QStringLiteral("Reset the application"), handleResetPressed()); });
    _exit = new QPushButton(QStringLiteral("Exit"), this);
    _exit->setObjectName(QStringLiteral("exitApp"));
    _exit->setFlat(true);
    connect(_exit, &QPushButton::clicked, this, &AppLockPasswordDialog::exitPressed);
    _unlock = new CustomFilledButton(QStringLiteral("Unlock"), [this] { startUserTask(this, QStringLiteral("Unlock"), verifyPassword()); },
                                     true, this);
    _unlock->setObjectName(QStringLiteral("unlock"));
    DialogHost::setDefaultButton(_unlock);
    buttons->addWidget(_reset);
    buttons->addStretch(1);
    buttons->addWidget(_exit);
    buttons->addWidget(_unlock);
    l->addLayout(buttons);
    // Focus is set once control is back in the event loop. The field is the timer's context, so
    // nothing runs if the dialog is destroyed first.
    QTimer::singleShot(0, _field, qOverload<>(&QWidget::setFocus));
}

// Uses isHidden(), which tells the label's own state: the text is returned even while the dialog
// itself is not on screen.
QString AppLockPasswordDialog::errorText() const
{
    return _error->isHidden() ? QString() : _error->text();
}

bool AppLockPasswordDialog::buttonsEnabled() const
{
    return _reset->isEnabled();
}

// Derives the state of the controls from the two flags, so it has to run after each change of
// either. A password check disables the buttons without showing the progress row, which belongs to
// the reset.
void AppLockPasswordDialog::refresh()
{
    const bool busy = _verifying || _resetting;
    _reset->setEnabled(!busy);
    _exit->setEnabled(!busy);
    _unlock->setEnabledState(!busy);
    _progressRow->setVisible(_resetting);
}

void AppLockPasswordDialog::exitPressed()
{
    if (_verifying || _resetting)
        return;
    DialogHost::closeDialog(this, QVariant(false));
}

// Does nothing while a check or a reset runs. On success _verifying stays true, which keeps the
// buttons disabled while the dialog closes; a wrong password clears it so that the user can try
// again.
QCoro::Task<> AppLockPasswordDialog::verifyPassword()
{
    if (_verifying || _resetting)
        co_return;
    QPointer<AppLockPasswordDialog> self(this);
    _verifying = true;
    _error->hide();
    refresh();
    const bool ok = co_await AppLock::verify(_field->text());
    // The dialog can be destroyed while the check is suspended, so no member may be touched before
    // this test.
    if (!self)
        co_return;
    if (ok) {
        DialogHost::closeDialog(this, QVariant(true));
        co_return;
    }
    _verifying = false;
    _error->setText(QString::fromLatin1(kIncorrect));
    _error->show();
    refresh();
}

// Only asks the question. _resetting is set later, in performReset, so a cancelled question leaves
// no state to undo.
QCoro::Task<> AppLockPasswordDialog::handleResetPressed()
{
    if (_verifying || _resetting)
        co_return;
    QPointer<AppLockPasswordDialog> self(this);
    const AppLocalizations &t = AppLocalizations::of();
    QList<ButtonAction> actions;
    actions << ButtonAction{t.cancel(), [] { closeTopDialog(QVariant(false)); }, true};
    actions << ButtonAction{t.reset(), [] { closeTopDialog(QVariant(true)); }};
    QCoro::Task<QVariant> asking = showChoiceDialog(t.resetAppTitle(), t.resetAppMessage(), actions);
    const QVariant answer = co_await asking;
    // An answer without a value converts to false, so a question closed without a choice counts as
    // a cancel.
    if (!self || answer.toBool() != true)
        co_return;
    co_await performReset();
}

// Resets without asking, so the question belongs before the call. An empty optional means success:
// _resetting then stays set and the buttons stay disabled for the second until the exit.
QCoro::Task<> AppLockPasswordDialog::performReset()
{
    QPointer<AppLockPasswordDialog> self(this);
    _resetting = true;
    _error->hide();
    refresh();
    const std::optional<QString> failure = co_await AppLock::resetAllData();
    if (!failure) {
        co_await Clock::get().sleep(Ms(1000));
        WindowControl::exitApp(0);
        co_return;
    }
    // Logged before the check of self, so a failure is recorded even when the dialog is gone.
    appLogError(QStringLiteral("Failed to reset app lock data: ") + *failure);
    if (!self)
        co_return;
    // Cleared before the alert opens, which makes the buttons usable again for another try or for
    // Exit.
    _resetting = false;
    refresh();
    showAlertDialog(QStringLiteral("OK"), QStringLiteral("Could not reset the app. Please try again."), this,
                    QStringLiteral("Reset Failed"));
}

bool AppLockPrompt::isShowing()
{
    return g_promptShowing;
}

QCoro::Task<bool> AppLockPrompt::promptForPassword()
{
    if (!Global::appLockOn())
        co_return true;
    if (g_promptShowing)
        co_return false;
    QWidget *window = WindowControl::window();
    if (!window) {
        // Before the window exists: once more after the next frame.
        if (!g_promptScheduled) {
            g_promptScheduled = true;
            QTimer::singleShot(0, [] {
                g_promptScheduled = false;
                startTask(promptForPassword(), QStringLiteral("Asking for the password"));
            });
        }
        co_return false;
    }
    if (!window->isVisible())
        WindowControl::showMainWindow();
    g_promptShowing = true;
    auto *dialog = new AppLockPasswordDialog(window);
    const QVariant result = co_await DialogHost::show(dialog, false);
    // Cleared before the result is looked at, so a later call can open a prompt again.
    g_promptShowing = false;
    // Anything but an explicit true, a missing value included, takes the exit path.
    if (result.toBool() != true) {
        // Exit ends this window only: the other windows, the embedded rclone
        // and its transfers carry on.
        AppStartup::leaveRcloneRunning();
        WindowControl::exitApp(0);
        co_return false;
    }
    Global::setAppLocked(false);
    co_return true;
}
