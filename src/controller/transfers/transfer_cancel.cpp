#include "controller/transfers/transfer_cancel.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/transfers/row_connection.h"
#include "controller/transfers/transfer_job.h"
#include "l10n/localization_scope.h"
#include "util/dprint.h"

namespace {
// The error rclone gives a job it stopped.
const QString kStopped = QStringLiteral("context canceled");

// rclone's word that the job is over: finished, or no longer known.
bool ended(const JobStatus &status)
{
    return status.finished.value_or(false) || status.error == API::kJobNotFound;
}

// No status came back: every reply of rclone's carries the job's start
// time, or says that the job is over.
bool unanswered(const JobStatus &status)
{
    return !status.startTime && !ended(status);
}

// The connection whose rclone runs the job of `group`: the one the job
// monitor follows it on, else the one it was started through, else (not
// recorded) the selected one; null when the recorded connection is no
// longer registered.
ConnectionInfoPtr connectionOf(const JobGroupInfoPtr &group, qint64 jobId)
{
    if (group) {
        if (ConnectionInfoPtr followed = JobStatusNotifier::instance().connectionOf(group.get()))
            return followed;
    }
    if (!group || group->connectionName.isEmpty())
        return ConnectionController::instance().selectedConnection();
    ConnectionInfoPtr connection = RowConnection::named(group->connectionName);
    if (!connection)
        appLogError(QStringLiteral("Job %1 not stopped: its connection \"%2\" is no longer registered")
                        .arg(jobId)
                        .arg(group->connectionName));
    return connection;
}
} // namespace

QCoro::Task<TransferCancel> cancelTransferJob(qint64 jobId, QString groupId)
{
    co_return co_await cancelTransferJob(JobGroupManager::instance().getJobGroupInfoNoWait(groupId), jobId);
}

QCoro::Task<TransferCancel> cancelTransferJob(JobGroupInfoPtr group, qint64 jobId)
{
    const auto groupEnded = [group] { return group && group->isFinished; };
    TransferCancel result;
    if (groupEnded()) {
        result.outcome = TransferCancelOutcome::alreadyEnded;
        co_return result;
    }
    // The job's own connection, taken once: the stop and the check after it
    // go to the same rclone.
    const ConnectionInfoPtr connection = connectionOf(group, jobId);
    if (connection)
        result.connectionName = connection->displayName;
    if (group && !group->connectionName.isEmpty() && !connection) {
        result.connectionName = group->connectionName;
        result.outcome = TransferCancelOutcome::noConnection;
        co_return result;
    }
    // rclone stops a job at once: the stop goes first. Whether the job had
    // ended before it (rclone answers a stop of an ended job as if it had
    // stopped it) is asked after: a job that succeeded, or failed of its
    // own, stays as it ended; a stop that took ends it with rclone's
    // "context canceled".
    const bool taken = co_await API::cancelJob(jobId, connection);
    const JobStatus after = co_await API::getJobStatus(jobId, connection);
    if (!taken && unanswered(after)) {
        result.reason = after.error.value_or(QString());
        appLogError(QStringLiteral("Job %1 not stopped: its rclone did not answer: %2").arg(jobId).arg(result.reason));
        result.outcome = TransferCancelOutcome::unreachable;
        co_return result;
    }
    if (ended(after) && after.error.value_or(QString()) != kStopped) {
        appLogDebug(QStringLiteral("Job %1 had ended before its stop took").arg(jobId));
        result.outcome = TransferCancelOutcome::alreadyEnded;
        co_return result;
    }
    if (!taken) {
        result.outcome = TransferCancelOutcome::notTaken;
        co_return result;
    }
    if (group)
        group->isCancelJob = true;
    result.outcome = TransferCancelOutcome::stopping;
    co_return result;
}

JobGroupInfoPtr groupNamedByJobId(qint64 jobId)
{
    // A job of that id the monitor follows is the one meant; of several
    // (rclones number their jobs alike) none is taken on a guess.
    const QList<JobGroupInfoPtr> followed = JobStatusNotifier::instance().followedGroups(jobId);
    if (followed.size() > 1) {
        QStringList names;
        for (const JobGroupInfoPtr &g : followed)
            names << QStringLiteral("\"%1\"").arg(g->connectionName);
        appLogError(QStringLiteral("Job %1 is not known by its id alone: jobs of that id run on %2")
                        .arg(jobId)
                        .arg(names.join(QStringLiteral(", "))));
        return nullptr;
    }
    if (!followed.isEmpty())
        return followed.first();
    return JobGroupManager::instance().getJobGroupInfoNoWait(QStringLiteral("job/%1").arg(jobId));
}

QCoro::Task<bool> stopJobOfItsConnection(qint64 jobId)
{
    const bool ambiguous = JobStatusNotifier::instance().followedGroups(jobId).size() > 1;
    const JobGroupInfoPtr group = groupNamedByJobId(jobId);
    if (ambiguous)
        co_return false;
    co_return co_await stopJobOfGroup(group, jobId);
}

QCoro::Task<bool> stopJobOfGroup(JobGroupInfoPtr group, qint64 jobId)
{
    const ConnectionInfoPtr connection = connectionOf(group, jobId);
    if (group && !group->connectionName.isEmpty() && !connection)
        co_return false;
    co_return co_await API::cancelJob(jobId, connection);
}

QCoro::Task<std::optional<QString>> retryWhileRunningRefusal(JobGroupInfoPtr group)
{
    if (!group)
        co_return std::nullopt;
    const AppLocalizations &t = AppLocalizations::of();
    const QString name = TransferJob::parentRow(group).jobNameFull();
    const std::optional<qint64> jobId = group->rcloneJobId();
    const ConnectionInfoPtr connection = jobId ? connectionOf(group, *jobId) : nullptr;
    const QString connectionName =
        !group->connectionName.isEmpty() ? group->connectionName : (connection ? connection->displayName : QString());
    // Followed by the monitor: rclone has not said it ended.
    if (!group->isFinished && JobStatusNotifier::instance().connectionOf(group.get()))
        co_return t.retryWhileRunning(name, connectionName);
    // Its end was seen (rclone said how it ended), or it is a job of an
    // earlier start, whose rclone this start never saw.
    if (!group->isOutcomeUnknown || group->rcloneInstance.isEmpty() || !jobId || !connection)
        co_return std::nullopt;
    // Asked of the job's own rclone, and only of the rclone that ran it: a
    // restarted one numbers its jobs afresh.
    const std::optional<QString> seen = co_await API::getRcloneInstance(connection);
    if (!seen)
        co_return t.retryWhileOutcomeUnknown(name, connectionName, QStringLiteral("no rclone answers"));
    if (!sameRcloneInstance(group->rcloneInstance, *seen))
        co_return std::nullopt;
    const JobStatus status = co_await API::getJobStatus(*jobId, connection);
    if (ended(status))
        co_return std::nullopt;
    if (unanswered(status))
        co_return t.retryWhileOutcomeUnknown(name, connectionName, status.error.value_or(QString()));
    co_return t.retryWhileRunning(name, connectionName);
}
