#include "controller/transfers/transfer_cancel.h"

#include "controller/api.h"
#include "controller/job_group_manager.h"
#include "util/dprint.h"

namespace {
// The error rclone gives a job it stopped.
const QString kStopped = QStringLiteral("context canceled");

// rclone's word that the job is over: finished, or no longer known.
bool ended(const JobStatus &status)
{
    return status.finished.value_or(false) || status.error == API::kJobNotFound;
}
} // namespace

QCoro::Task<TransferCancelOutcome> cancelTransferJob(qint64 jobId, QString groupId)
{
    const auto groupEnded = [groupId] {
        const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(groupId);
        return group && group->isFinished;
    };
    if (groupEnded())
        co_return TransferCancelOutcome::alreadyEnded;
    const JobStatus before = co_await API::getJobStatus(jobId);
    if (ended(before) || groupEnded()) {
        appLogDebug(QStringLiteral("Job %1 had ended before it was to be cancelled").arg(jobId));
        co_return TransferCancelOutcome::alreadyEnded;
    }
    const bool taken = co_await API::cancelJob(jobId);
    // The job may have ended between the question and the stop: one that
    // succeeded, or failed of its own, stays as it ended. A stop that took
    // ends it with rclone's "context canceled".
    const JobStatus after = co_await API::getJobStatus(jobId);
    if (ended(after) && after.error.value_or(QString()) != kStopped) {
        appLogDebug(QStringLiteral("Job %1 had ended before its stop took").arg(jobId));
        co_return TransferCancelOutcome::alreadyEnded;
    }
    if (!taken)
        co_return TransferCancelOutcome::notTaken;
    if (const JobGroupInfoPtr group = JobGroupManager::instance().getJobGroupInfoNoWait(groupId))
        group->isCancelJob = true;
    co_return TransferCancelOutcome::stopping;
}
