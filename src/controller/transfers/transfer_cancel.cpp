#include "controller/transfers/transfer_cancel.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/job_group_manager.h"
#include "controller/transfers/row_connection.h"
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

// The connection whose rclone runs the job of `group`: the one it was
// started through, else (not recorded) the selected one; null when the
// recorded connection is no longer registered.
ConnectionInfoPtr connectionOf(const JobGroupInfoPtr &group, qint64 jobId)
{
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
    const auto groupEnded = [groupId] {
        const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(groupId);
        return group && group->isFinished;
    };
    TransferCancel result;
    if (groupEnded()) {
        result.outcome = TransferCancelOutcome::alreadyEnded;
        co_return result;
    }
    // The job's own connection, taken once: the stop and the check after it
    // go to the same rclone.
    const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(groupId);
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
    if (const JobGroupInfoPtr stopped = JobGroupManager::instance().getJobGroupInfoNoWait(groupId))
        stopped->isCancelJob = true;
    result.outcome = TransferCancelOutcome::stopping;
    co_return result;
}

QCoro::Task<bool> stopJobOfItsConnection(qint64 jobId)
{
    const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(QStringLiteral("job/%1").arg(jobId));
    const ConnectionInfoPtr connection = connectionOf(group, jobId);
    if (group && !group->connectionName.isEmpty() && !connection)
        co_return false;
    co_return co_await API::cancelJob(jobId, connection);
}
