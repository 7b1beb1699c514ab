#pragma once

#include "model/job_status.h"

#include <optional>

// The status polls of one job the comparison started (a copy or a delete).
// A poll that failed (no status, or an unfinished status with an error,
// which a running job never has: a proxy's 502, a busy server) is tried
// again; kFailedPollLimit of them in a row end the job without success.
struct CompareJobPoll {
    static constexpr int kFailedPollLimit = 3;
    int failuresInARow = 0;

    // What one poll says: nullopt while the job runs (or a failed poll is
    // to be tried again), else whether the job succeeded.
    std::optional<bool> read(const std::optional<JobStatus> &status);
};
