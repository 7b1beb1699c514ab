#pragma once

#include "controller/jobs/job_run_plan.h"
#include "db/job.h"
#include "model/job_group_info.h"
#include "util/clock.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// Runs saved jobs: makes one `Job`'s run plan (JobRunPlan) and takes it to
// rclone, as one asynchronous rclone job with its history row, handed to
// the job monitor (when rclone reports it finished, the row is completed,
// the job stamped and the completion notices sent: desktop, e-mail, chat),
// or as the dry run of the same plan (the preview, and the check after a
// short bisync run).
//
// Start guard: a job with an id runs at most once at a time, across window
// processes. The id is held in this process while its start is checked, and
// the check for a "running" history row and the insert of the run's own
// "running" row are one transaction, made before the rc call. A start that
// rclone does not accept removes its row again.
class JobRunner : public QObject {
    Q_OBJECT
public:
    static JobRunner &instance();

    // Starts a saved job. false (and nothing sent) for no job, a job without
    // a title, a job already running (the notice "Job "<title>" is already
    // running" goes to the snack bar), a type other than 3 to 9, or a job
    // whose run plan is refused (missing fields, an unreadable
    // configuration, a limit or custom flag rclone must not get, a place
    // that stands for a root or cannot be followed, a rename onto a name in
    // use). A refused run is a failed run: a history row with the reason,
    // the failure notices the settings ask for and, for a start that is not
    // scheduled, the refusal through refusalHook.
    // true as soon as the rc request has been sent, before rclone answers:
    // whether rclone accepted the job shows in the history and the signals.
    // `ref` is the calling screen (operation-log rows), or GlobalWidgetRef.
    static QCoro::Task<bool> runJob(std::optional<Job> job, QPointer<QObject> ref, bool scheduledRun = false,
                                    bool withResync = false);

    // Records a scheduled run that came due and was not started (`reason`
    // says why) like a refused scheduled run: a history row that starts at
    // `dueMinute` and the failure notices the settings ask for. Nothing is
    // recorded when the job's history already covers that minute (a run
    // started in another window, or this skip recorded before); true when
    // it was recorded.
    static QCoro::Task<bool> recordSkippedRun(Job job, QDateTime dueMinute, QString reason);

    // The dry run of `plan` through rclone's core/command: rclone's output;
    // nullopt for a plan without a command (delete, rename, new folder) or
    // when the call failed (the operation log of `ref` says why, and so
    // does `failure` when given). `waitForFirstByte`: no time limit until
    // rclone starts answering.
    static QCoro::Task<std::optional<QString>> dryRunOutput(CheckedRunPlan plan, QPointer<QObject> ref,
                                                            bool waitForFirstByte, QString *failure = nullptr);

    // The snack bar of the main page (text, duration); unset before it exists.
    static std::function<void(const QString &text, Ms duration)> &snackBarHook();
    // Shows why a start made by hand was refused (title naming the job,
    // the reason); unset before the main page exists.
    static std::function<void(const QString &title, const QString &reason)> &refusalHook();

    // A bisync run that ended in less than this is checked again with a dry run.
    static constexpr qint64 kRecheckBelowSeconds = 5;
    static constexpr Ms kNoticeDelay{1000};

Q_SIGNALS:
    // rclone accepted the run: its rclone job id and history row.
    void runAccepted(qint64 jobId, qint64 rcloneJobId, qint64 historyId);
    // rclone did not accept the sent request; the run's row is gone.
    void runNotAccepted(qint64 jobId);
    // The run was refused before anything was sent; its history row (-1
    // when it could not be stored) holds the reason.
    void runRefused(qint64 jobId, qint64 historyId, const QString &reason);
    // The completion handling of an accepted run has ended.
    void runCompleted(qint64 jobId, qint64 historyId);
    // The dry-run check of a fast bisync run ended (`error`: it found errors).
    void recheckDone(qint64 jobId, qint64 historyId, bool error);

private:
    JobRunner() = default;
    QSet<qint64> _starting;
};
