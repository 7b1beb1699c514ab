#pragma once

#include "db/history.h"
#include "db/job.h"
#include "model/job_group_info.h"

#include <QString>
#include <QStringList>

// What a finished run of a saved job comes to: the history row's outcome,
// the e-mail status and rclone's error lines in a command's JSON log.

// "HH:MM:SS" (hours may exceed 24) as whole seconds; 0 for any other text.
qint64 elapsedSecondsFromDisplay(const QString &text);

// The outcome of a finished run: "completed" when the group counted no
// errors; "error" for a group with errors (failureDetails: one line
// "<name> : <error>" per transferred file with an error, else "Failure
// detail: <last error>") and for a cancelled run (failureDetails
// "Cancelled"); "unknown" when the monitor had no group for the run or the
// group's outcome is unknown (rclone forgot the job before its end was seen,
// or another connection was chosen while it ran; failureDetails: the
// group's last error, the reason, when it has one). Sets status,
// failureDetails, elapsedTime, numBytes and numFiles of `row`.
void completeHistoryRow(History &row, const JobGroupInfo *group);

// The e-mail status of a finished group: unknown (its outcome is not
// known), cancelled, success (no errors), partial (errors, some but not all
// files transferred), else failed.
JobCompletionEmailStatus emailStatusOf(const JobGroupInfo &group);

// The error lines of a command's JSON log: `error` is set when an object
// has "level" "error" (its "msg" is added to `details`) or when an object
// does not decode (the scan stops there).
struct RunResult {
    bool error = false;
    QStringList details;
};
RunResult collectRunResult(const QString &text);
