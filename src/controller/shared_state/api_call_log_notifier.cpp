/*
 * Keeps the operation log and decides when two error dialogs may open. addAPICallLog adds a row
 * and, for an unsuccessful call that asks for it, hands text built from the same values to the
 * network-error dialog. Each dialog has a showing flag, raised before its open hook runs and
 * lowered by closed(), so a view that opens one must report its closing or later requests are
 * refused.
 */
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"

#include "util/clock.h"

QString operationStatusName(OperationStatus status)
{
    switch (status) {
    case OperationStatus::success:
        return QStringLiteral("success");
    case OperationStatus::failed:
        return QStringLiteral("failed");
    case OperationStatus::exception:
        return QStringLiteral("exception");
    }
    return QString();
}

APICallLogNotifier &APICallLogNotifier::instance()
{
    static APICallLogNotifier notifier;
    return notifier;
}

void APICallLogNotifier::addLog(const APICallLog &row)
{
    // A new state is built instead of editing the old one, so an observer still holding the
    // earlier pointer keeps its rows unchanged. Adding C to [B, A] gives [C, B, A].
    auto next = std::make_shared<APICallLogState>();
    next->logs.reserve(_state->logs.size() + 1);
    next->logs.append(row);
    next->logs.append(_state->logs);
    _state = std::move(next);
    Q_EMIT stateChanged();
}

void APICallLogNotifier::clearLogs()
{
    _state = std::make_shared<APICallLogState>();
    Q_EMIT stateChanged();
}

namespace {
QPointer<QObject> &globalRef()
{
    // QPointer turns null when its object is destroyed, so get() then returns null instead of a
    // dangling pointer.
    static QPointer<QObject> ref;
    return ref;
}
bool g_networkDialogShowing = false;
bool g_tooManyFilesShowing = false;
}

QObject *GlobalWidgetRef::get()
{
    return globalRef().data();
}

void GlobalWidgetRef::set(QObject *ref)
{
    globalRef() = ref;
}

NetworkErrorDialog::OpenHook &NetworkErrorDialog::openHook()
{
    static OpenHook hook;
    return hook;
}

std::function<bool()> &NetworkErrorDialog::enabledHook()
{
    // The default reads the setting on each call, so turning the dialog off applies to the next
    // request.
    static std::function<bool()> hook = []() { return SettingsController::instance().state()->showNetworkErrorDialog; };
    return hook;
}

bool NetworkErrorDialog::show(QObject *ref, const QString &message, const QString &title)
{
    const auto &enabled = enabledHook();
    // An emptied hook counts as enabled; only a hook that returns false blocks the dialog.
    if ((enabled && !enabled()) || g_networkDialogShowing)
        return false;
    // Raised before the hook runs, so a request arriving while the dialog opens is refused, and a
    // hook that calls closed() before returning leaves the flag lowered.
    g_networkDialogShowing = true;
    if (openHook())
        openHook()(ref, title, message);
    else
        g_networkDialogShowing = false; // no view to show it in
    return true;
}

bool NetworkErrorDialog::isShowing()
{
    return g_networkDialogShowing;
}

void NetworkErrorDialog::closed()
{
    g_networkDialogShowing = false;
}

std::function<void(QObject *)> &TooManyOpenFilesDialog::openHook()
{
    static std::function<void(QObject *)> hook;
    return hook;
}

bool TooManyOpenFilesDialog::show()
{
    QObject *ref = GlobalWidgetRef::get();
    if (!ref || g_tooManyFilesShowing)
        return false;
    g_tooManyFilesShowing = true;
    if (openHook())
        openHook()(ref);
    else
        g_tooManyFilesShowing = false;
    return true;
}

bool TooManyOpenFilesDialog::isShowing()
{
    return g_tooManyFilesShowing;
}

void TooManyOpenFilesDialog::closed()
{
    g_tooManyFilesShowing = false;
}

QString apiCallErrorText(const QString &message, const QString &operation, OperationStatus status)
{
    // The level in the text is "ERROR" whatever level the row carries; a failed status reads
    // "OperationStatus.failed".
    return AppLocalizations::of().apiCallError(message, QStringLiteral("ERROR"), operation,
                                               QStringLiteral("OperationStatus.") + operationStatusName(status));
}

void addAPICallLog(QObject *ref, const QString &level, const QString &operation, OperationStatus status,
                   const QString &message, bool showErrorDialog)
{
    if (!ref)
        return;
    // Logged before the dialog is considered, so the row stays even when the dialog is refused.
    APICallLogNotifier::instance().addLog(APICallLog{Clock::get().now(), level, operation, status, message});
    if (showErrorDialog && status != OperationStatus::success)
        NetworkErrorDialog::show(ref, apiCallErrorText(message, operation, status));
}
