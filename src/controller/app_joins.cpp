#include "controller/app_joins.h"

#include "controller/app_startup.h"
#include "controller/batch/batch_scheduling.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/jobs/job_run.h"
#include "controller/jobs/task_scheduler.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/rclone_flag_names.h"
#include "controller/remote_services.h"
#include "db/db_job_group_info.h"
#include "db/job.h"
#include "db/batch_job.h"
#include "platform/launch_at_login.h"
#include "util/dprint.h"
#include "service/remotes/synology_discovery_service.h"
#include "util/started_task.h"

QCoro::Task<> renameConnectionJobs(QString oldName, QString newName)
{
    co_await Job::updateConnectionName(oldName, newName);
    co_await BatchJob::updateConnectionName(oldName, newName);
    // So do the transfer rows made through it, stored and listed.
    co_await DbJobGroupInfo::updateConnectionName(oldName, newName);
    JobGroupManager::instance().renameConnection(oldName, newName);
}

QCoro::Task<> removeConnectionJobs(QString name)
{
    co_await Job::deleteJobByConnectionName(name);
    co_await BatchJob::deleteByConnectionName(name);
}

QCoro::Task<std::optional<ConnectionJobCounts>> countConnectionJobs(QString name)
{
    ConnectionJobCounts counts;
    try {
        const QList<Job> jobs = co_await Job::getAll();
        for (const Job &job : jobs) {
            if (job.connectionName() == name && job.isChildJob() != QLatin1String("true"))
                ++counts.jobs;
        }
        const QList<BatchJob> batchJobs = co_await BatchJob::getByConnectionName(name);
        counts.batchJobs = int(batchJobs.size());
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Cannot count the jobs of a connection: ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
    co_return counts;
}

void joinApplicationServices(ConnectionController &connections)
{
    joinRemoteServices(connections);

    FileOperation::remoteNamesHook() = []() {
        QStringList names;
        for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList())
            names << r->remoteName;
        return names;
    };
    FileOperation::remoteTypeHook() = [](const QString &name) {
        return FetchRemoteList::instance().getRemoteType(name).value_or(QString());
    };

    // The flag check learns the flag names of each selected rclone.
    RcloneFlagNames::instance().follow(connections);

    // Saved jobs and batch jobs belong to a connection by its name.
    connections.setJobConnectionRenamer(&renameConnectionJobs);
    connections.setJobConnectionRemover(&removeConnectionJobs);

    // Saved jobs: the retry of a finished group runs its job again; the
    // scheduler starts with the application and follows the selection.
    FileOperation::runJobHook() = [](Job job, QPointer<QObject> ref) { return JobRunner::runJob(job, ref); };
    AppStartup::hooks().startScheduler = []() { TaskScheduler::instance().startInBackground(); };
    // Batch jobs run on the same schedule engine.
    BatchScheduling::install();
    QObject::connect(&connections, &ConnectionController::schedulerRebuildRequested, &connections,
                     []() { TaskScheduler::instance().rescheduleTasks(); });

    AppStartup::hooks().jobsRunning = []() -> std::optional<bool> {
        // Until the window's state exists nobody can tell.
        if (!GlobalWidgetRef::get())
            return std::nullopt;
        return CoreStatsNotifier::instance().hasJobsRunning();
    };

    // The NAS discovery pass at start. Test runs switch it off through the
    // environment: they never broadcast on the network they run on.
    AppStartup::hooks().startNasDiscovery = []() {
        if (!qEnvironmentVariableIsSet("TARN_NO_NAS_DISCOVERY"))
            startTask(SynologyDiscoveryService::instance().startDiscovery(), QStringLiteral("NAS discovery"));
    };

    // The main window keeps "tarn.launchAtLogin" in step with the login entry.
    AppStartup::hooks().initLaunchAtStartup = []() {
        SettingsController::instance().updateLaunchAtLogin(LaunchAtLoginRegistration::isEnabled());
    };
}
