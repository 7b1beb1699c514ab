/*
 * Runs saved jobs and batch jobs on their cron schedules. A start reads the stored schedules of
 * the selected connection and adds one cron task per usable schedule; a task holds only an id, so
 * the job is read and checked again when it fires. The main window also watches the schedules of
 * other connections and, after a delay, records runs that did not happen. Starts and rebuilds
 * share _cron, _starting, _started and _restartPending: a rebuild replaces the cron object, and
 * one that arrives during a start is put off until that start ends.
 */
#include "controller/jobs/task_scheduler.h"

#include "controller/connection_controller.h"
#include "controller/jobs/job_run.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/workflow.h"
#include "db/batch_job_history.h"
#include "db/batch_run_lock.h"
#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "util/global.h"
#include "util/dprint.h"
#include "service/jobs/job_util.h"

namespace {
// Made by the first instance() call and dropped by resetInstance().
TaskScheduler *g_scheduler = nullptr;

QString failureText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// The display name of the selected connection, nullopt without one.
std::optional<QString> selectedConnectionName()
{
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (!selected)
        return std::nullopt;
    return selected->displayName;
}

// Compares two optionals, so a job without a connection name counts as owned exactly when no
// connection is selected.
bool ownedBySelected(const std::optional<QString> &connectionName)
{
    return connectionName == selectedConnectionName();
}

// A hook that is set replaces the JobRunner call completely, for main jobs and children alike.
QCoro::Task<bool> startDueJob(Job job)
{
    if (const auto &starter = TaskScheduler::jobStarterHook())
        co_return co_await starter(job);
    co_return co_await JobRunner::runJob(job, GlobalWidgetRef::get(), true);
}

QString logTime()
{
    return Clock::get().now().toString(QStringLiteral("HH:mm:ss"));
}

// Declared ahead because both task functions below hand over to it, while its body needs the
// recording functions defined after them.
QCoro::Task<> dueElsewhere(qint64 id, bool batchJob, QDateTime firedAt);

// One fire of a saved job's task: the job as it is stored now, then its
// children, each started after the previous one was started or refused.
QCoro::Task<> runJobTask(qint64 jobId)
{
    // Taken before the first co_await, so a slow database read cannot move the fire into a later
    // minute.
    const QDateTime firedAt = Clock::get().now();
    bool started = false;
    const Job job = co_await Job::get(jobId);
    QString why;
    if (!job.id()) {
        why = QStringLiteral("it no longer exists");
    } else if (job.isChildJob() == QLatin1String("true") || !ownedBySelected(job.connectionName())) {
        // This branch also takes child rows, but only a main job is passed on to the skip check.
        why = QStringLiteral("it does not belong to the selected connection");
        // Another connection was chosen after the tasks were built (they
        // are built again once its remotes are read): the main window
        // watches this run as one of another connection's.
        if (job.isChildJob() != QLatin1String("true") && Global::isMainWindow())
            co_await dueElsewhere(jobId, false, firedAt);
    } else {
        QString error;
        // A schedule that cannot be loaded ends in the same reason as one switched off; the error
        // text is not logged here.
        const auto schedule = TaskScheduler::loadSchedule(job, &error);
        if (!schedule || !schedule->enableScheduling)
            why = QStringLiteral("it is no longer scheduled");
    }
    // A skipped fire still emits jobTaskDone, with false, so listeners learn that it ended.
    if (!why.isEmpty()) {
        appLogInfo(QStringLiteral("Scheduled job %1 skipped: %2").arg(jobId).arg(why));
        Q_EMIT TaskScheduler::instance().jobTaskDone(jobId, false);
        co_return;
    }
    appLogInfo(QStringLiteral("Task running for job: ") + job.title().value_or(QString()));
    try {
        // Read before anything is started: if this throws, neither the job nor a child runs.
        const QList<Job> children = co_await Job::getChildJobs(job);
        // Only the main job's answer is reported. If it returns false the children are still
        // started; if it throws they are not. A child that throws ends the loop but leaves
        // `started` as the main job set it.
        started = co_await startDueJob(job);
        for (const Job &child : children)
            co_await startDueJob(child);
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Scheduled job %1 failed: %2").arg(jobId).arg(failureText(e)));
    }
    Q_EMIT TaskScheduler::instance().jobTaskDone(jobId, started);
}

// The whole minute `time` lies in.
QDateTime minuteOf(const QDateTime &time)
{
    // Dropping seconds and milliseconds turns 14:05:37 into 14:05:00, the value the history is
    // compared with.
    QDateTime minute = time;
    minute.setTime(QTime(time.time().hour(), time.time().minute()));
    return minute;
}

// Why a due run of a job of `connection` did not run.
QString skipReason(const std::optional<QString> &connection)
{
    return AppLocalizations::of().scheduledRunSkipped(connection.value_or(QString()));
}

// A job of another connection came due at `minute`: once another window
// has had time to start it, the run is recorded as skipped unless the
// job's history covers that minute.
QCoro::Task<> recordSkippedJobRun(qint64 jobId, QDateTime minute)
{
    // Read again because the job may have been deleted or its schedule switched off during the
    // wait; either way nothing is recorded.
    const Job job = co_await Job::get(jobId);
    if (!job.id() || job.isChildJob() == QLatin1String("true"))
        co_return;
    const auto schedule = TaskScheduler::loadSchedule(job);
    if (!schedule || !schedule->enableScheduling)
        co_return;
    // Recorded (and logged) as a refused scheduled run.
    if (co_await JobRunner::recordSkippedRun(job, minute, skipReason(job.connectionName())))
        Q_EMIT TaskScheduler::instance().dueRunSkipped(jobId, false);
}

// Looks through all stored batch jobs, so the caller can still see a job of another connection and
// tell it from a deleted one.
QCoro::Task<std::optional<BatchJob>> readBatchJob(qint64 id)
{
    const QList<BatchJob> all = co_await BatchJob::getAll();
    for (const BatchJob &b : all) {
        if (b.id() == id)
            co_return b;
    }
    co_return std::nullopt;
}

// The batch end messages of a run (a title left empty reads "Batch Job").
QCoro::Task<> sendBatchEndMessages(BatchRunReport report)
{
    const auto send = TaskScheduler::batchHooks().sendCompletionNotifications;
    if (!send)
        co_return;
    if (report.batchJobName.isEmpty())
        report.batchJobName = QStringLiteral("Batch Job");
    // A failed send is logged and goes no further, so the caller still reaches its closing signal.
    try {
        co_await send(report);
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Batch job end messages failed: ") + failureText(e));
    }
}

// One fire of a batch job: check, claim, execute, write the history row, stamp the job, release
// the claim, send the messages, then signal. The order matters: the row and the stamp are written
// while the claim is held, and the messages go out after it is released, so a slow send does not
// block another run.
QCoro::Task<> runBatchTask(qint64 batchJobId)
{
    const QDateTime firedAt = Clock::get().now();
    // Copied once, so the claim, the run and the release use the same set of hooks even if they
    // are replaced while the run is waiting.
    const BatchSchedulingHooks hooks = TaskScheduler::batchHooks();
    const std::optional<BatchJob> found = co_await readBatchJob(batchJobId);
    // Without an execute hook there is nothing to run, so the fire is skipped like one of a job
    // that is gone or no longer scheduled.
    if (!found || found->scheduleEnabled() != 1 || !ownedBySelected(found->connectionName()) || !hooks.execute) {
        appLogInfo(QStringLiteral("Scheduled batch job %1 skipped").arg(batchJobId));
        // As for a saved job of a connection no longer selected.
        if (found && !ownedBySelected(found->connectionName()) && Global::isMainWindow())
            co_await dueElsewhere(batchJobId, true, firedAt);
        co_return;
    }
    BatchJob job = *found;
    const QString title = job.title().value_or(QString());
    // The claim is optional: with no claimRun hook the run goes ahead unclaimed.
    if (hooks.claimRun) {
        bool claimed = false;
        try {
            claimed = co_await hooks.claimRun(batchJobId);
        } catch (const std::exception &e) {
            // `claimed` is still false here, so a claim that throws is treated like a refused one
            // and the batch does not run.
            appLogError(QStringLiteral("Batch job %1 cannot be claimed: %2").arg(title, failureText(e)));
        }
        if (!claimed) {
            appLogInfo(QStringLiteral("Scheduled batch job %1 skipped: it is already running").arg(title));
            Q_EMIT TaskScheduler::instance().batchTaskDone(batchJobId, false);
            co_return;
        }
    }
    appLogInfo(QStringLiteral("Batch job running: ") + title);
    const QDateTime start = Clock::get().now();
    // Shared between this coroutine and the event callback, so a copy of the callback kept by the
    // executor still points at live data.
    auto log = std::make_shared<QStringList>();
    auto completed = std::make_shared<int>(0);
    auto failedStep = std::make_shared<QString>();
    auto errorMessage = std::make_shared<QString>();
    // Collects what the history row and the report need. For three steps where the second fails,
    // the counter ends at 1 and failedStep holds the second step's id. A later batchFailed event
    // overwrites the step and the error with its own.
    auto onEvent = [log, completed, failedStep, errorMessage](const BatchRunEvent &e) {
        const QString t = QLatin1Char('[') + logTime() + QStringLiteral("] ");
        switch (e.kind) {
        case BatchRunEvent::stepStarted:
            *log << t + QStringLiteral("▶ Starting step: ") + e.stepId;
            break;
        case BatchRunEvent::stepCompleted:
            ++*completed;
            *log << t + QStringLiteral("✓ Completed step: ") + e.stepId;
            break;
        case BatchRunEvent::stepFailed:
            *failedStep = e.stepId;
            *errorMessage = e.error;
            *log << t + QStringLiteral("✗ Failed step: ") + e.stepId << t + QStringLiteral("  Error: ") + e.error;
            break;
        case BatchRunEvent::batchFailed:
            *failedStep = e.stepId;
            *errorMessage = e.error;
            *log << t + QStringLiteral("═══ Batch job failed at step %1 ═══").arg(e.stepId);
            break;
        case BatchRunEvent::batchCompleted:
            *log << t + QStringLiteral("═══ Batch job completed successfully ═══");
            break;
        }
    };
    // Stays false when execute throws, so the run is then recorded as failed.
    bool success = false;
    try {
        success = co_await hooks.execute(job, onEvent);
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Batch job %1 failed: %2").arg(title, failureText(e)));
        // An error already reported by an event is kept, since it belongs to a step; the exception
        // text only fills the gap.
        if (errorMessage->isEmpty())
            *errorMessage = failureText(e);
    }
    const QDateTime end = Clock::get().now();
    const int totalSteps = int(job.steps().steps.size());
    BatchJobHistory row;
    row.setBatchJobId(batchJobId);
    row.setStartTime(dbLocalIsoText(start));
    row.setEndTime(dbLocalIsoText(end));
    // Whole seconds: 10:00:00 to 10:01:30 gives 90.
    row.setElapsedTime(start.secsTo(end));
    row.setStatus(success ? QStringLiteral("success") : QStringLiteral("failed"));
    row.setStepsCompleted(*completed);
    row.setTotalSteps(totalSteps);
    // The failed step and the error are set only when there is one, so a clean run leaves both
    // columns unset.
    if (!failedStep->isEmpty())
        row.setFailedStepId(*failedStep);
    if (!errorMessage->isEmpty())
        row.setErrorMessage(*errorMessage);
    row.setExecutionLog(log->join(QLatin1Char('\n')));
    co_await BatchJobHistory::insert(row);
    try {
        // A fresh object with only the id and the stamp. Passing `job` instead would hand over
        // fields read before the run, which may have been edited since.
        BatchJob stamp;
        stamp.setId(batchJobId);
        stamp.setLastExecution(end.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        co_await BatchJob::update(stamp);
    } catch (const std::exception &e) {
        appLogError(QStringLiteral("Cannot stamp batch job %1: %2").arg(batchJobId).arg(failureText(e)));
    }
    // A failed release is only logged, so the messages and the closing signal still follow.
    if (hooks.releaseRun) {
        try {
            co_await hooks.releaseRun(batchJobId);
        } catch (const std::exception &e) {
            appLogError(QStringLiteral("Batch job %1 cannot be released: %2").arg(batchJobId).arg(failureText(e)));
        }
    }
    BatchRunReport report;
    report.batchJobName = title;
    report.startTime = start;
    report.endTime = end;
    report.failedStepId = *failedStep;
    report.executionLog = *log;
    report.stepsCompleted = *completed;
    report.success = success;
    report.totalSteps = totalSteps;
    co_await sendBatchEndMessages(report);
    // Emitted last, after the history row is stored and the messages were tried, so a listener
    // that reloads the history finds this run.
    Q_EMIT TaskScheduler::instance().batchTaskDone(batchJobId, success);
}

// The batch job's twin of recordSkippedJobRun: a failed run row with the
// reason and the batch end messages.
QCoro::Task<> recordSkippedBatchRun(qint64 batchJobId, QDateTime minute)
{
    const std::optional<BatchJob> job = co_await readBatchJob(batchJobId);
    // The schedule may have been switched off during the wait; then no run was missed.
    if (!job || job->scheduleEnabled() != 1)
        co_return;
    // Running in another window (started then, or still running from before).
    if (co_await BatchRunLock::holder(batchJobId))
        co_return;
    const QString reason = skipReason(job->connectionName());
    const QString title = job->title().value_or(QString());
    const int totalSteps = int(job->steps().steps.size());
    const QString logLine = QLatin1Char('[') + minute.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("] ") + reason;
    BatchJobHistory row;
    row.setBatchJobId(batchJobId);
    // Start and end are both the due minute and the elapsed time is 0, because nothing ran; the
    // row stands at the time the run was due, not when the check was made.
    row.setStartTime(dbLocalIsoText(minute));
    row.setEndTime(dbLocalIsoText(minute));
    row.setElapsedTime(0);
    row.setStatus(QStringLiteral("failed"));
    row.setStepsCompleted(0);
    row.setTotalSteps(totalSteps);
    row.setErrorMessage(reason);
    row.setExecutionLog(logLine);
    // False means no row was added, so there is no log line, no message and no signal for this
    // minute either.
    if (!co_await BatchJobHistory::insertUnlessMinuteCovered(row, minute))
        co_return;
    appLogError(QStringLiteral("Scheduled batch job %1 did not run at %2: %3")
                    .arg(title, minute.toString(QStringLiteral("HH:mm")), reason));
    BatchRunReport report;
    report.batchJobName = title;
    report.startTime = minute;
    report.endTime = minute;
    report.executionLog = {logLine};
    report.totalSteps = totalSteps;
    co_await sendBatchEndMessages(report);
    Q_EMIT TaskScheduler::instance().dueRunSkipped(batchJobId, true);
}

// A watched task came due at `firedAt`: its skip check runs kSkipCheckDelay
// after the start of that minute, on the scheduler (a rebuild of the tasks
// does not drop a check already waiting).
QCoro::Task<> dueElsewhere(qint64 id, bool batchJob, QDateTime firedAt)
{
    const QDateTime minute = minuteOf(firedAt);
    // Counted from the start of the minute, not from now. If kSkipCheckDelay were 90 s, a call at
    // 14:05:02 would wait -2000 + 90000 = 88000 ms. When the moment has already passed the sum is
    // negative and the check is due at once.
    const qint64 wait = std::max<qint64>(0, Clock::get().now().msecsTo(minute) + TaskScheduler::kSkipCheckDelay.count());
    // Only the timer is set here; callers that await this function do not wait for the check
    // itself.
    Clock::get().callLater(Ms(wait), &TaskScheduler::instance(), [id, batchJob, minute] {
        startTask(batchJob ? recordSkippedBatchRun(id, minute) : recordSkippedJobRun(id, minute),
                  &TaskScheduler::instance(), QStringLiteral("Recording a scheduled run that did not run"), {});
    });
    // Makes this function a coroutine although it awaits nothing, so it can be awaited and
    // returned as a cron task like the others.
    co_return;
}
} // namespace

TaskScheduler &TaskScheduler::instance()
{
    if (!g_scheduler)
        g_scheduler = new TaskScheduler;
    return *g_scheduler;
}

// The pointer is emptied before the delete runs, so the object being destroyed can no longer be
// reached through it; the next instance() call makes a new one.
void TaskScheduler::resetInstance()
{
    delete std::exchange(g_scheduler, nullptr);
}

TaskScheduler::TaskScheduler() : _cron(new CronScheduler(this))
{
    // Imported jobs may bring or change schedules, so the tasks are built again from the store.
    connect(&JobStoreEvents::instance(), &JobStoreEvents::jobsImported, this, [this] { rescheduleTasks(); });
}

// _cron is a child object and is destroyed only after this body, so it can still be closed here.
TaskScheduler::~TaskScheduler()
{
    if (_cron)
        _cron->close();
}

// Static rather than a member, so the hooks outlive resetInstance(). The reference lets the caller
// assign them.
BatchSchedulingHooks &TaskScheduler::batchHooks()
{
    static BatchSchedulingHooks hooks;
    return hooks;
}

TaskScheduler::JobStarter &TaskScheduler::jobStarterHook()
{
    static JobStarter starter;
    return starter;
}

// The jobs that get a task of their own. Child rows are left out because runJobTask starts them
// after their main job; a task for them too would run them twice.
QCoro::Task<QList<Job>> TaskScheduler::readJobs()
{
    const QList<Job> all = co_await Job::getAll();
    const std::optional<QString> owner = selectedConnectionName();
    QList<Job> out;
    for (const Job &job : all) {
        if (job.isChildJob() != QLatin1String("true") && job.connectionName() == owner)
            out.append(job);
    }
    co_return out;
}

std::optional<TaskSchedule> TaskScheduler::loadSchedule(const Job &job, QString *error)
{
    return TaskSchedule::fromConfigJson(job.configJson(), error);
}

// Builds the schedule from the batch job's columns, where a saved job keeps it in its
// configuration JSON. Unset columns become empty strings, and it is left to cron() to accept or
// refuse them. A switched-off schedule gives nullopt, which callers pass over without an error.
std::optional<TaskSchedule> TaskScheduler::loadBatchJobSchedule(const BatchJob &job)
{
    if (job.scheduleEnabled() != 1)
        return std::nullopt;
    TaskSchedule s;
    s.enableScheduling = true;
    s.minutes = job.scheduleMinutes().value_or(QString());
    s.hours = job.scheduleHours().value_or(QString());
    s.daysOfWeek = job.scheduleDaysOfWeek().value_or(QString());
    s.daysOfMonth = job.scheduleDaysOfMonth().value_or(QString());
    s.months = job.scheduleMonths().value_or(QString());
    return s;
}

// Builds all tasks once. A second call during a start, or after a finished one, returns at once;
// only rescheduleTasks() clears _started to allow another.
QCoro::Task<> TaskScheduler::startScheduler()
{
    if (_starting) {
        appLogInfo(QStringLiteral("Scheduler start already in progress, skipping."));
        co_return;
    }
    if (_started) {
        appLogInfo(QStringLiteral("Scheduler already running, skipping."));
        co_return;
    }
    // The scheduler can be deleted while this coroutine waits, so `self` is checked before its
    // flags are touched again.
    QPointer<TaskScheduler> self(this);
    _starting = true;
    appLogInfo(QStringLiteral("Starting scheduler..."));
    // The tasks go to the scheduler of this start; a rebuild meanwhile
    // closes it, and runs one more start when this one ends.
    QPointer<CronScheduler> cron = _cron;
    QStringList skipped;
    int ownTasks = 0;
    try {
        const QList<Job> jobs = co_await readJobs();
        for (const Job &job : jobs) {
            const QString title = job.title().value_or(QString());
            QString error;
            const auto schedule = loadSchedule(job, &error);
            std::optional<CronSchedule> cronSchedule;
            // cron() is asked only for enabled schedules. A switched-off schedule without a read
            // error therefore leaves both `error` and cronSchedule empty and is passed over
            // silently below.
            if (schedule && schedule->enableScheduling)
                cronSchedule = schedule->cron(&error);
            // Covers both a configuration that cannot be read and cron fields that cannot be used;
            // the title and reason are kept for the one alert at the end.
            if (!error.isEmpty()) {
                appLogError(QStringLiteral("Job \"%1\" is not scheduled: %2").arg(title, error));
                skipped << QStringLiteral("\"%1\": %2").arg(title, error);
                continue;
            }
            if (!cronSchedule || !job.id())
                continue;
            appLogDebug(QStringLiteral("Cron schedule: ") + cronSchedule->expression());
            const qint64 id = *job.id();
            // The task captures the id alone, so an edit made after this point is seen when it
            // fires. `cron` is null once a rebuild has deleted the object.
            if (cron)
                cron->addTask(*cronSchedule, [id] { return runJobTask(id); }, title);
        }
        co_await scheduleBatchJobs(cron, &skipped);
        // Counted before the watching tasks are added, so schedulerStarted reports only jobs this
        // window would run itself.
        ownTasks = cron ? cron->taskCount() : 0;
        // Limited to the main window, so that several windows do not each record the same missed
        // run.
        if (Global::isMainWindow())
            co_await watchOtherConnections(cron);
    } catch (...) {
        // Without this reset a failed start would make later ones return as already in progress.
        if (self)
            _starting = false;
        throw;
    }
    if (!self)
        co_return;
    _starting = false;
    _started = true;
    // One alert for saved and batch jobs together. Watched jobs of other connections are not in
    // it.
    if (!skipped.isEmpty())
        AlertNotifier::instance().showAlert(QStringLiteral("These schedules could not be read; their jobs do not run "
                                                           "on a schedule until they are corrected:\n")
                                            + skipped.join(QLatin1Char('\n')));
    Q_EMIT schedulerStarted(ownTasks);
    // A rebuild asked for during this start replaced _cron, so the tasks just added belong to the
    // old one. The flag is cleared first, then the rebuild runs with _starting already false and
    // can begin a new start.
    if (_restartPending) {
        _restartPending = false;
        rescheduleTasks();
    }
}

// Adds the batch jobs of the selected connection; unusable schedules are appended to the caller's
// list. It works on the `cron` passed in rather than on _cron, which a rebuild may replace during
// the database read.
QCoro::Task<> TaskScheduler::scheduleBatchJobs(QPointer<CronScheduler> cron, QStringList *skipped)
{
    const std::optional<QString> owner = selectedConnectionName();
    if (!owner)
        co_return;
    // Without a runner each fire would only be skipped, so no tasks are made.
    if (!batchHooks().execute) {
        appLogDebug(QStringLiteral("Batch jobs are not scheduled: no batch runner"));
        co_return;
    }
    const QList<BatchJob> batchJobs = co_await BatchJob::getByConnectionName(*owner);
    for (const BatchJob &job : batchJobs) {
        const auto schedule = loadBatchJobSchedule(job);
        if (!schedule || !job.id())
            continue;
        const QString title = job.title().value_or(QString());
        QString error;
        const auto cronSchedule = schedule->cron(&error);
        if (!cronSchedule) {
            appLogError(QStringLiteral("Batch job \"%1\" is not scheduled: %2").arg(title, error));
            *skipped << QStringLiteral("\"%1\": %2").arg(title, error);
            continue;
        }
        appLogDebug(QStringLiteral("Batch job cron schedule: %1 for %2").arg(cronSchedule->expression(), title));
        const qint64 id = *job.id();
        if (cron)
            cron->addTask(*cronSchedule, [id] { return runBatchTask(id); }, title);
    }
}

// Adds tasks that start nothing: when one fires, dueElsewhere only arranges a later check whether
// the run took place. Jobs of the selected connection are left out, since they have real tasks
// already.
QCoro::Task<> TaskScheduler::watchOtherConnections(QPointer<CronScheduler> cron)
{
    const std::optional<QString> owner = selectedConnectionName();
    const QList<Job> jobs = co_await Job::getAll();
    for (const Job &job : jobs) {
        if (job.isChildJob() == QLatin1String("true") || job.connectionName() == owner || !job.id())
            continue;
        // No error is asked for: an unreadable schedule of another connection is passed over
        // without a log line.
        const auto schedule = loadSchedule(job);
        const auto cronSchedule = schedule && schedule->enableScheduling ? schedule->cron() : std::nullopt;
        const qint64 id = *job.id();
        // The clock is read inside the lambda, at the fire, and not when the task is added.
        if (cronSchedule && cron)
            cron->addTask(
                *cronSchedule, [id] { return dueElsewhere(id, false, Clock::get().now()); },
                job.title().value_or(QString()));
    }
    // The same condition as for this connection's own batch jobs: with no runner here, theirs are
    // not watched either.
    if (!batchHooks().execute)
        co_return;
    const QList<BatchJob> batchJobs = co_await BatchJob::getAll();
    for (const BatchJob &job : batchJobs) {
        if (job.connectionName() == owner || !job.id())
            continue;
        const auto schedule = loadBatchJobSchedule(job);
        const auto cronSchedule = schedule ? schedule->cron() : std::nullopt;
        const qint64 id = *job.id();
        if (cronSchedule && cron)
            cron->addTask(
                *cronSchedule, [id] { return dueElsewhere(id, true, Clock::get().now()); },
                job.title().value_or(QString()));
    }
}

void TaskScheduler::startAndReport()
{
    // The failure is logged; the next rebuild tries again.
    startTask(startScheduler(), this, QStringLiteral("Starting the scheduler"), {});
}

void TaskScheduler::startInBackground()
{
    startAndReport();
}

// Drops all tasks and builds them again from the store. Several calls during one start lead to a
// single further start, because they only set the same flag.
void TaskScheduler::rescheduleTasks()
{
    appLogInfo(QStringLiteral("Rescheduling all tasks..."));
    if (_cron) {
        _cron->close();
        // Deleted later rather than at once, so a call that comes from one of its own tasks does
        // not destroy the object under running code.
        _cron->deleteLater();
    }
    _cron = new CronScheduler(this);
    // Must be cleared before the new start, which would otherwise return as already running and
    // leave the new cron object empty.
    _started = false;
    // The running start still holds the old cron object, and a second start would be refused, so
    // the request is left for its end.
    if (_starting) {
        _restartPending = true;
        return;
    }
    startAndReport();
}
