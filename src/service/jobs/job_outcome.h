#pragma once

#include "db/history.h"
#include "db/job.h"
#include "model/job_group_info.h"

#include <QString>
#include <QStringList>

#include <optional>

// What a finished run of a saved job comes to: the history row's outcome,
// the e-mail status and rclone's error lines in a command's JSON log.

// "HH:MM:SS" (hours may exceed 24) as whole seconds; 0 for any other text.
qint64 elapsedSecondsFromDisplay(const QString &text);

// The outcome of a finished run: "completed" when the group counted no
// errors ("dry run" for a dry run's group, with no files and bytes: nothing
// was changed); "error" for a group with errors (failureDetails: one line
// "<name> : <error>" per transferred file with an error, else "Failure
// detail: <last error>") and for a cancelled run (failureDetails
// "Cancelled"); "unknown" when the monitor had no group for the run or the
// group's outcome is unknown (rclone forgot the job before its end was seen,
// or its rclone stopped answering or was restarted first; failureDetails:
// the group's last error, the reason, when it has one). Sets status,
// failureDetails, elapsedTime, numBytes and numFiles of `row`.
void completeHistoryRow(History &row, const JobGroupInfo *group);

// The e-mail status of a finished group: unknown (its outcome is not
// known), cancelled, success (no errors), partial (errors, some but not all
// files transferred), else failed.
JobCompletionEmailStatus emailStatusOf(const JobGroupInfo &group);

// rclone's own text when it refused a command run through core/command:
// the command exited non-zero (an unknown flag or a bad value, answered with
// its usage text, or a run that failed), which rclone reports by ending its
// output with {"error": "exit status <n>", "path": "core/command", ...}.
// The text holds rclone's error lines ("Error: unknown flag: --x", "Failed to
// sync: directory not found"), without the usage text and its debug lines,
// and then the exit status. nullopt when the command ran and exited 0.
std::optional<QString> commandRefusal(const QString &output);

// The error lines of a command's JSON log: `error` is set when an object
// has "level" "error" (its "msg" is added to `details`), when an object
// does not decode (the scan stops there), or when rclone refused the command
// (commandRefusal's text is added to `details`).
struct RunResult {
    bool error = false;
    QStringList details;
};
RunResult collectRunResult(const QString &text);
