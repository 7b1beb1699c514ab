/*
 * Sorts the replies of one job's polls into running, succeeded or failed.
 */
#include "controller/compare/compare_job_poll.h"

std::optional<bool> CompareJobPoll::read(const std::optional<JobStatus> &status)
{
    const bool finished = status && status->finished.value_or(false);
    const QString error = status ? status->error.value_or(QString()) : QString();
    if (!status || (!finished && !error.isEmpty())) {
        // With a limit of 3, two failures return nullopt and the third returns false.
        if (++failuresInARow < kFailedPollLimit)
            return std::nullopt;
        return false;
    }
    failuresInARow = 0;
    if (!finished)
        return std::nullopt;
    return status->success.value_or(false) && error.isEmpty();
}
