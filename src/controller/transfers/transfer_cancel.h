#pragma once

#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

// What came of "Cancel Job" answered for a row of the transfer list.
enum class TransferCancelOutcome {
    stopping,     // rclone took the stop: the job ends as cancelled
    alreadyEnded, // the job had ended before the answer: nothing was stopped
    notTaken,     // rclone did not take the stop (no answer, an error)
};

// Stops the job of a transfer row the user chose to cancel. A job that has
// ended meanwhile (the question stays open while it runs) is left as it
// ended: rclone answers a stop of a finished job as if it had stopped it,
// so it is asked before the stop whether the job still runs and after it
// whether the job had succeeded anyway. Only a stop that took marks the
// group as cancelled.
QCoro::Task<TransferCancelOutcome> cancelTransferJob(qint64 jobId, QString groupId);
