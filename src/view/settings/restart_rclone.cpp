#include "view/settings/restart_rclone.h"

#include "controller/mount/disk_util.h"
#include "controller/settings/rclone_settings_record.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "view/components/dlg_util.h"

namespace {
// Shows the outcome of a restart.
void _handleRestartResult(const RcloneStartResponse &response)
{
    const AppLocalizations &t = AppLocalizations::of();
    showMessageDialog(response.success ? t.success() : t.error(), response.message);
}
} // namespace

QCoro::Task<RcloneStartResponse> handleProceedRestart(SettingsState state)
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_confirm_restart_rclone"));
    // The restart ends its mounts: not while programs hold files of them,
    // and once what was written through them is written.
    const QString held = co_await DiskUtil::readyToEndEmbeddedRclone();
    if (!held.isEmpty()) {
        const RcloneStartResponse refused{false, held};
        _handleRestartResult(refused);
        co_return refused;
    }
    showLoadingDialog();
    const RcloneStartResponse response = co_await restartEmbeddedRclone(std::move(state));
    hideLoadingDialog();
    _handleRestartResult(response);
    co_return response;
}

QCoro::Task<RcloneStartResponse> restartAndForgetSnapshot(SettingsState state)
{
    const RcloneStartResponse response = co_await handleProceedRestart(std::move(state));
    if (response.success)
        RcloneSettingsRecord::reset();
    co_return response;
}
