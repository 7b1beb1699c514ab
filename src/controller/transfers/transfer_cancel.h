#pragma once

#include "model/job_group_info.h"

#include <QString>

#include <optional>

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
// The same for the job of `group` as the row showed it when the user asked
// (null: a group this window no longer holds): a group's name may pass to
// another rclone's job of the same id while the question is open.
QCoro::Task<TransferCancel> cancelTransferJob(JobGroupInfoPtr group, qint64 jobId);

// Sends rclone's stop for the job a chat command names by its rclone job
// id: the job of that id the monitor follows, on the connection it runs on
// (whichever is selected); without one, the job of the group "job/<id>"
// this window holds on that group's connection, else on the selected one.
// false when nothing was sent (jobs of that id run on several connections,
// or the group's connection is no longer registered) or rclone did not
// take the stop.
QCoro::Task<bool> stopJobOfItsConnection(qint64 jobId);
// The group of the job a chat command names by its rclone job id: the one
// job of that id the monitor follows (on whichever connection), else the
// group "job/<id>" this window holds; null when none, or when jobs of that
// id run on several connections.
JobGroupInfoPtr groupNamedByJobId(qint64 jobId);
// The same for the job `jobId` of `group` (null: of the selected
// connection): sent to the connection the job runs on.
QCoro::Task<bool> stopJobOfGroup(JobGroupInfoPtr group, qint64 jobId);

// Why a Retry of the row of `group` may not start its job again: the job
// still runs (the monitor follows it, or, for a row that ended with its
// outcome not known, its rclone says it runs), or whether it still runs
// cannot be told (its rclone does not answer). nullopt when the job has
// ended, or ran in an earlier start of the application.
QCoro::Task<std::optional<QString>> retryWhileRunningRefusal(JobGroupInfoPtr group);
