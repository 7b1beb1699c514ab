#pragma once

#include "controller/jobs/job_manager_logic.h"
#include "controller/workflow.h"
#include "db/job.h"
#include "util/ansi_parser.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include <qcoro6/qcoro/qcorotask.h>

// One job previewed by JobDryRun.
struct JobDryRunEntry {
    // The plan's destination fs text (the block's heading).
    QString destination;
    // Delete, rename, new folder: what the run would do; else empty.
    QString sentence;
    // Copy, move, sync, bisync: what rclone's dry run listed.
    jobmanager::DryRunResult result;
};

// What the dry run shows.
struct JobDryRunState {
    enum class Phase { running, done, failed, cancelled };
    Phase phase = Phase::running;
    QList<JobDryRunEntry> entries; // complete once `done`
    // Why the preview failed (`failed`), as coloured text: a failed preview
    // is shown in rclone's own words and colours, so it stays in the state
    // rather than going through failed().
    QList<AnsiSpan> failure;
};

// The dry run of a job and its child jobs, without widgets (see
// controller/workflow.h): each job's run plan (JobRunPlan, the one its real
// run is made from) is previewed in turn, the main job first; a delete,
// rename or new-folder job as the sentence of what it would do, a copy,
// move, sync or bisync job by rclone with its dry-run switch. The first job
// that cannot be previewed (its run would be refused, rclone's call failed
// or ran out of time, rclone logged an error or refused the command, the
// store failed) ends the preview with what to show.
class JobDryRun : public StateWorkflow<JobDryRunState> {
    Q_OBJECT
public:
    using State = JobDryRunState;
    using Entry = JobDryRunEntry;

    // Longest wait for one job's dry run before it counts as failed.
    static constexpr qint64 kRunLimitMs = 30 * 60 * 1000;

    // `ref`: the screen whose operation log gets the rows of the calls.
    // `dark`: the colours of the texts shown.
    JobDryRun(Job job, QList<Job> childJobs, QPointer<QObject> ref, bool dark, QObject *parent = nullptr);

    // Previews the jobs one after the other; ends with the phase done,
    // failed or cancelled.
    QCoro::Task<> run();
    // Stops the preview at once: an rclone call already sent is not
    // aborted, its output is dropped, and no further job is started.
    void cancel();

Q_SIGNALS:
    // One job's rclone call ended (or ran out of time).
    void callDone();

private:
    // Ends a running preview as failed, showing `spans`.
    void failWith(QList<AnsiSpan> spans);
    QCoro::Task<bool> previewOne(Job job);

    Job _job;
    QList<Job> _childJobs;
    QPointer<QObject> _ref;
    bool _dark = false;
    QList<Entry> _entries;
};
