#pragma once

#include "controller/batch/batch_job_runner.h"
#include "controller/jobs/task_scheduler.h"

#include <qcoro6/qcoro/qcorotask.h>

// Scheduled batch runs: fills TaskScheduler::batchHooks() with the batch
// runner, the completion messages and the cross-process run lock.
class BatchScheduling {
public:
    static void install();
    // Runs a batch job with every step executor, acting for the process's
    // global handle, and reports each event; true when every step
    // succeeded. The events reach `onEvent` in order before it returns.
    static QCoro::Task<bool> execute(BatchJob job, std::function<void(const BatchRunEvent &)> onEvent);
    // The time limits of scheduled runs (tests shorten them).
    static BatchTimeLimits &timeLimits();
};
