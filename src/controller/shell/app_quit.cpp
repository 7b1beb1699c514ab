#include "controller/shell/app_quit.h"

#include "controller/embedded_rclone_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "service/shell/comm.h"
#include "util/dprint.h"
#include "db/preferences.h"

#include <QCoreApplication>

AppQuit::Hooks &AppQuit::hooks()
{
    static Hooks h;
    return h;
}

QString AppQuit::prepareDialogContent(bool killRclone)
{
    const AppLocalizations &t = AppLocalizations::of();
    return killRclone ? t.confirmQuitAppAndCancelAllActiveTransfers() : t.confirmCloseAppWhenJobsRunning();
}

QCoro::Task<bool> AppQuit::anyJobsRunning()
{
    const bool here = CoreStatsNotifier::instance().hasJobsRunning();
    appLogDebug(QStringLiteral("jobsRunning = %1").arg(here ? QStringLiteral("true") : QStringLiteral("false")));
    if (here)
        co_return true;
    CommServer &server = CommServer::instance();
    for (const int clientId : server.getClients()) {
        // Only child windows are asked (not a connection that never said
        // who it is).
        if (!server.windowIdOf(clientId))
            continue;
        try {
            const QString answer = co_await server.sendMessageAndReceiveResponse(clientId);
            if (answer == QLatin1String("yes"))
                co_return true;
        } catch (const CommError &e) {
            appLogError(e.message());
        }
    }
    co_return false;
}

QCoro::Task<bool> AppQuit::processMainAppQuit()
{
    UsageDataCollector &usage = UsageDataCollector::instance();
    usage.logEvent(QStringLiteral("on_process_main_app_quit"));
    co_await usage.sendDataOnClose();
    try {
        const bool killRclone = Preferences::instance().getBool(QString::fromLatin1(kKillRcloneKey)).value_or(true);
        const bool running = co_await anyJobsRunning();
        if (running) {
            const auto confirm = hooks().confirm;
            if (confirm) {
                const bool goOn =
                    co_await confirm(AppLocalizations::of().appRunningInBackgroundTitle(), prepareDialogContent(killRclone));
                if (!goOn)
                    co_return false;
            }
        }
        CommServer::instance().broadcastMessage(QStringLiteral("terminate"));
        CommServer::instance().flushClients();
        const auto closeApp = hooks().closeApp;
        if (closeApp) {
            co_await closeApp(killRclone);
        } else {
            if (killRclone)
                co_await EmbeddedRcloneManager::instance().kill();
            QCoreApplication::exit(0);
        }
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Quit failed: ") + QString::fromUtf8(e.what()));
    }
    co_return true;
}
