#pragma once

#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// Keeps two runs of one batch job apart, across the window processes that
// share the job database: a run claims the job's row in table
// "batch_run_lock" before it starts and gives it back when it ends. A claim
// left by a process that has gone (or by an earlier process whose number
// this one now has) is taken over.
class BatchRunLock {
public:
    // True when this process now holds the batch job's run; false while
    // any live process holds it (this one included).
    static QCoro::Task<bool> acquire(qint64 batchJobId);
    // Gives back a run this process holds; other processes' claims stay.
    static QCoro::Task<> release(qint64 batchJobId);
    // The process that holds the batch job's run, nullopt when none does
    // (stale claims count as none).
    static QCoro::Task<std::optional<qint64>> holder(qint64 batchJobId);

    // This process's claim mark: "<process id>:<random>".
    static QString ownerToken();
};
