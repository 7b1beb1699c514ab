#pragma once

#include "db/job.h"
#include "db/batch_job.h"
#include "service/jobs/cron_scheduler.h"
#include "service/jobs/schedule_util.h"
#include "util/clock.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// One event of a batch run, as the batch runner reports it.
struct BatchRunEvent {
    enum Kind { stepStarted, stepCompleted, stepFailed, batchFailed, batchCompleted };
    Kind kind = stepStarted;
    QString stepId;
    QString error;
};

// What the end of a scheduled batch run reports to the messaging services.
struct BatchRunReport {
    QString batchJobName; // the title, "Batch Job" without one
    bool cancelled = false;
    QDateTime startTime;
    QDateTime endTime;
    QString failedStepId;
    QStringList executionLog;
    int stepsCompleted = 0;
    bool success = false;
    int totalSteps = 0;
};

// How the scheduler runs batch jobs: the batch subsystem fills these once at
// start. Without `execute` no batch job is scheduled.
struct BatchSchedulingHooks {
    // Runs the batch job's steps in order, reporting every event; true when
    // every step succeeded.
    std::function<QCoro::Task<bool>(BatchJob job, std::function<void(const BatchRunEvent &)> onEvent)> execute;
    // Sends the batch end messages (chat services and e-mail as enabled).
    std::function<QCoro::Task<>(BatchRunReport report)> sendCompletionNotifications;
    // Claims the batch job's run for this process before it starts: false
    // while it runs elsewhere (another window), and the fire is skipped.
    // Unset: every fire runs.
    std::function<QCoro::Task<bool>(qint64 batchJobId)> claimRun;
    // Gives a claimed run back once its history row is written.
    std::function<QCoro::Task<>(qint64 batchJobId)> releaseRun;
};

// Starts the saved jobs and batch jobs of this window's selected connection
// on their schedules (one per window process). Nothing is stored: every
// start reads the jobs again, and a due time that passes while no process
// runs is lost.
//
// A job whose schedule cannot be read is skipped with an error line (and
// one alert per start naming every such job); the others are scheduled.
// When a task fires it reads its job again by id and skips it when it is
// gone, no longer scheduled or owned by another connection than the one now
// selected. A rebuild requested while a start is reading runs once that
// start ends. The scheduler rebuilds itself after an import.
//
// A due run that no window starts leaves a trace all the same: the main
// window's scheduler also watches the scheduled jobs and batch jobs of every
// other connection, and so a task of its own whose job belongs to another
// connection by the time it fires (a connection chosen before the tasks were
// built again). When one comes due, it waits kSkipCheckDelay (time for
// a window that has that connection selected to start the run and write its
// row) and then records the run as skipped, with the reason and the failure
// notices of a refused run, unless the job's history covers that minute: a
// run or refusal written by another window, or this skip recorded before.
// Only the main window records, and the check and the row are one
// transaction, so a skip is recorded once and never for a run that started.
class TaskScheduler : public QObject {
    Q_OBJECT
public:
    static TaskScheduler &instance();
    // Closes and drops the process's scheduler (tests).
    static void resetInstance();

    // Registers one task per scheduled saved job and batch job of the
    // selected connection. Skipped (with an info line) while a start runs
    // or once one has completed. A failure to read the jobs clears the
    // starting state and is passed on.
    QCoro::Task<> startScheduler();
    // Drops every task and starts again (not awaited).
    void rescheduleTasks();
    // startScheduler() without waiting; a failure is only logged (the start
    // of the application and the rebuilds).
    void startInBackground();

    // The saved jobs of the selected connection that are not child jobs
    // (with no connection selected: those without a connection name).
    static QCoro::Task<QList<Job>> readJobs();
    // A job's schedule; nullopt without configuration text, and nullopt
    // with `error` set for a configuration that does not read.
    static std::optional<TaskSchedule> loadSchedule(const Job &job, QString *error = nullptr);
    // A batch job's schedule; nullopt unless its scheduling is on.
    static std::optional<TaskSchedule> loadBatchJobSchedule(const BatchJob &job);

    // How long after a due minute a run of another connection's job that
    // left no row in the history counts as skipped.
    static constexpr Ms kSkipCheckDelay{2 * 60 * 1000};

    static BatchSchedulingHooks &batchHooks();
    // What starts a due job (tests put a recorder here); unset: the job
    // runner, as a scheduled run.
    using JobStarter = std::function<QCoro::Task<bool>(Job job)>;
    static JobStarter &jobStarterHook();

    bool isStarting() const { return _starting; }
    bool isStarted() const { return _started; }
    CronScheduler *cronScheduler() const { return _cron; }

Q_SIGNALS:
    // A start registered its tasks (count of the jobs and batch jobs of this
    // window's connection; the watches over other connections not counted).
    void schedulerStarted(int taskCount);
    // A job task fired: whether the job was run (false: skipped or refused).
    void jobTaskDone(qint64 jobId, bool started);
    // A batch task ended (after its history row).
    void batchTaskDone(qint64 batchJobId, bool success);
    // A due run of another connection's job (or batch job) that did not run
    // was recorded, with its notices.
    void dueRunSkipped(qint64 id, bool batchJob);

private:
    TaskScheduler();
    ~TaskScheduler() override;
    static QCoro::Task<> scheduleBatchJobs(QPointer<CronScheduler> cron, QStringList *skipped);
    // The main window's watch over the scheduled jobs of other connections.
    static QCoro::Task<> watchOtherConnections(QPointer<CronScheduler> cron);
    // startScheduler() with nobody awaiting it; a failure is logged.
    void startAndReport();

    QPointer<CronScheduler> _cron;
    bool _starting = false;
    bool _started = false;
    bool _restartPending = false;
};
