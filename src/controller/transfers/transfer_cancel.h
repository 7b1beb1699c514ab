#pragma once

#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

// What came of "Cancel Job" answered for a row of the transfer list.
enum class TransferCancelOutcome {
    stopping,     // rclone took the stop: the job ends as cancelled
    alreadyEnded, // the job had ended before the answer: nothing was stopped
    notTaken,     // rclone answered and did not take the stop (an error)
    unreachable,  // the job's rclone did not answer: nothing was stopped
    noConnection, // the job's connection is no longer registered: nothing was sent
};

struct TransferCancel {
    TransferCancelOutcome outcome = TransferCancelOutcome::notTaken;
    // The connection the job runs through (asked, or not found), and why
    // its rclone could not be reached.
    QString connectionName;
    QString reason;
};

// Stops the job of a transfer row the user chose to cancel, on the rclone
// of the connection the job was started through (not whichever connection
// is selected now: another rclone may run a job of the same id). The stop
// is sent first. A job that has ended meanwhile (the question stays open
// while it runs) is left as it ended: rclone answers a stop of a finished
// job as if it had stopped it, so it is asked after the stop how the job
// ended. Only a stop that took marks the group as cancelled.
QCoro::Task<TransferCancel> cancelTransferJob(qint64 jobId, QString groupId);

// Sends rclone's stop for the job a chat command or a batch names by its rclone job
// id: to the connection of the group "job/<id>" this window holds (a job
// of another connection keeps its id there), else to the selected one.
// false when nothing was sent (the group's connection is no longer
// registered) or rclone did not take the stop.
QCoro::Task<bool> stopJobOfItsConnection(qint64 jobId);
