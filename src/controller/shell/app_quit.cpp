#include "controller/shell/app_quit.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/mount/disk_util.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "service/shell/comm.h"
#include "util/dprint.h"
#include "db/preferences.h"

#include <QCoreApplication>

#include <vector>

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

QCoro::Task<> AppQuit::stopJobsBeforeQuit()
{
    // The rclone that ends with the application is the embedded one, which
    // need not be the selected one: an rclone registered here runs on, and
    // its jobs (other clients' too) are not this quit's to stop.
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    ConnectionInfoPtr rclone = selected && selected->isInternal ? selected : nullptr;
    if (!rclone) {
        const int port = EmbeddedRcloneManager::instance().port();
        if (port == -1)
            co_return;
        rclone = EmbeddedRcloneManager::makeInternalConnection(port);
    }
    // The jobs this window follows on the embedded rclone, whichever
    // connection is selected.
    const QString address = rclone->remoteAddress;
    const auto watched = [address] { return CoreStatsNotifier::instance().runningJobIds(address); };
    QList<qint64> ids = watched();
    const std::optional<QList<qint64>> listed = co_await API::listJobIds(rclone);
    for (const qint64 id : listed.value_or(QList<qint64>())) {
        if (!ids.contains(id))
            ids.append(id);
    }
    // What rclone still runs; a job it no longer knows, or a status that
    // did not come, is none of its running ones.
    const auto stillRuns = [](const JobStatus &status) {
        return status.startTime && !status.finished.value_or(false);
    };
    // rclone lists every call of the last minute as a job: asked side by side.
    std::vector<QCoro::Task<JobStatus>> asked;
    asked.reserve(size_t(ids.size()));
    for (const qint64 id : std::as_const(ids))
        asked.push_back(API::getJobStatus(id, rclone));
    QList<qint64> running;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const JobStatus status = co_await asked[size_t(i)];
        if (stillRuns(status))
            running.append(ids.at(i));
    }
    if (running.isEmpty())
        co_return;
    appLogDebug(QStringLiteral("Quit: stopping %1 job(s) before rclone stops").arg(running.size()));
    if (hooks().progress)
        hooks().progress(AppLocalizations::of().quitStoppingTransfers(int(running.size())));
    for (const qint64 id : std::as_const(running))
        co_await API::cancelJob(id, rclone);
    const QDateTime deadline = Clock::forLimits().now().addMSecs(kStopJobsLimit.count());
    for (;;) {
        bool open = !watched().isEmpty() || JobStatusNotifier::instance().recordingJobCount() > 0;
        for (qsizetype i = 0; i < running.size() && !open; ++i) {
            const JobStatus status = co_await API::getJobStatus(running.at(i), rclone);
            open = stillRuns(status);
        }
        if (!open)
            co_return;
        if (Clock::forLimits().now() >= deadline) {
            appLogError(QStringLiteral("Quit: stopped jobs still running after %1 s").arg(kStopJobsLimit.count() / 1000));
            co_return;
        }
        co_await Clock::get().sleep(kStopJobsPoll);
    }
}

QCoro::Task<bool> AppQuit::processMainAppQuit()
{
    UsageDataCollector &usage = UsageDataCollector::instance();
    usage.logEvent(QStringLiteral("on_process_main_app_quit"));
    co_await usage.sendDataOnClose();
    try {
        const bool killRclone = Preferences::instance().getBool(QString::fromLatin1(kKillRcloneKey)).value_or(true);
        // The embedded rclone's mounts end with it; while programs hold
        // files of them they cannot end cleanly, and what is written
        // through them would stay in rclone's cache: the user is told who
        // holds them, and nothing more happens.
        if (killRclone) {
            const QString held = co_await DiskUtil::embeddedMountsHeldText();
            if (!held.isEmpty()) {
                if (const auto show = hooks().showMainWindow)
                    show();
                AlertNotifier::instance().showAlert(held);
                co_return false;
            }
        }
        const bool running = co_await anyJobsRunning();
        if (running) {
            const auto confirm = hooks().confirm;
            if (confirm) {
                const bool goOn =
                    co_await confirm(AppLocalizations::of().quitAppTitle(), prepareDialogContent(killRclone));
                if (!goOn)
                    co_return false;
            }
        }
        // rclone cut off while it writes would leave a piece of a file
        // under the real name, unrecorded.
        if (killRclone) {
            co_await stopJobsBeforeQuit();
            // Its mounts end with it: what was written through them and
            // is still in its cache is waited for (the user may stop).
            co_await DiskUtil::waitForWritesOfEmbeddedRclone();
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
