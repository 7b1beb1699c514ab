#pragma once

#include "controller/jobs/job_manager_logic.h"
#include "db/job.h"
#include "util/ansi_parser.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include <qcoro6/qcoro/qcorotask.h>

// The dry run of a job and its child jobs, without widgets: each job's run
// plan (JobRunPlan, the one its real run is made from) is previewed in
// turn, the main job first; a delete, rename or new-folder job as the
// sentence of what it would do, a copy, move, sync or bisync job by rclone
// with its dry-run switch. The first job that cannot be previewed (its run
// would be refused, rclone's call failed or ran out of time, rclone logged
// an error or refused the command) ends the preview with what to show.
class JobDryRun : public QObject {
    Q_OBJECT
public:
    // Longest wait for one job's dry run before it counts as failed.
    static constexpr qint64 kRunLimitMs = 30 * 60 * 1000;

    // One previewed job.
    struct Entry {
        // The plan's destination fs text (the block's heading).
        QString destination;
        // Delete, rename, new folder: what the run would do; else empty.
        QString sentence;
        // Copy, move, sync, bisync: what rclone's dry run listed.
        jobmanager::DryRunResult result;
    };
    // Replaced as a whole on every change.
    struct State {
        enum class Phase { running, done, failed, cancelled };
        Phase phase = Phase::running;
        QList<Entry> entries; // complete once `done`
        // Why the preview failed, as coloured text (`failed`).
        QList<AnsiSpan> failure;
    };

    // `ref`: the screen whose operation log gets the rows of the calls.
    // `dark`: the colours of the texts shown.
    JobDryRun(Job job, QList<Job> childJobs, QPointer<QObject> ref, bool dark, QObject *parent = nullptr);

    const State &state() const { return *_state; }
    // Previews the jobs one after the other; ends with the phase done,
    // failed or cancelled.
    QCoro::Task<> run();
    // Stops the preview at once: an rclone call already sent is not
    // aborted, its output is dropped, and no further job is started.
    void cancel();

Q_SIGNALS:
    void changed();
    // One job's rclone call ended (or ran out of time).
    void callDone();

private:
    void setState(State next);
    void fail(QList<AnsiSpan> spans);
    QCoro::Task<bool> previewOne(Job job);

    Job _job;
    QList<Job> _childJobs;
    QPointer<QObject> _ref;
    bool _dark = false;
    std::shared_ptr<const State> _state = std::make_shared<State>();
    QList<Entry> _entries;
};
