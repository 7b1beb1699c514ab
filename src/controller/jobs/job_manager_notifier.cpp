#include "controller/jobs/job_manager_notifier.h"

#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "controller/jobs/job_manager_logic.h"
#include "controller/jobs/job_run.h"
#include "controller/jobs/task_scheduler.h"
#include "service/analytics/usage_data_collector.h"
#include "service/jobs/job_util.h"
#include "util/clock.h"
#include "util/dprint.h"

#include <QJsonObject>
#include <QPointer>
#include <QStringList>

#include <QCoro/QCoroSignal>

using namespace Qt::StringLiterals;
using namespace jobmanager;

std::optional<Job> JobManagerState::selectedJob() const
{
    if (selectedJobId == -1)
        return std::nullopt;
    for (const Job &j : jobs)
        if (j.id() == selectedJobId)
            return j;
    return Job();
}

std::optional<BatchJob> JobManagerState::selectedBatchJob() const
{
    if (!selectedBatchJobId)
        return std::nullopt;
    for (const BatchJob &j : allBatchJobs)
        if (j.id() == *selectedBatchJobId)
            return j;
    return BatchJob();
}

QList<Job> JobManagerState::childrenOf(const Job &job) const
{
    QList<Job> out;
    for (qint64 id : childIds(job))
        for (const Job &j : jobs)
            if (j.id() == id)
                out.append(j);
    return out;
}

JobManagerNotifier::JobManagerNotifier(std::optional<QString> connectionName, std::optional<qint64> selectedJobId,
                                       QObject *parent)
    : QObject(parent)
{
    _state.connectionName = std::move(connectionName);
    if (selectedJobId)
        _state.selectedJobId = *selectedJobId;
}

void JobManagerNotifier::setState(JobManagerState next)
{
    _state = std::move(next);
    Q_EMIT changed();
}

JobManagerState JobManagerNotifier::withRows(JobManagerState s) const
{
    s.rows = jobRows(s.jobs, s.connectionName, s.expandedJobIds);
    return s;
}

QCoro::Task<> JobManagerNotifier::load()
{
    QPointer<JobManagerNotifier> self(this);
    const quint64 serial = ++_readSerial;
    QList<Job> jobs;
    QList<BatchJob> batch;
    try {
        jobs = co_await Job::getAll();
        batch = co_await BatchJob::getAll();
    } catch (const std::exception &e) {
        appLogError(u"Job manager: reading the jobs failed: "_s + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self || serial != _readSerial)
        co_return;
    JobManagerState s = _state;
    s.jobs = std::move(jobs);
    s.allBatchJobs = std::move(batch);
    s.batchJobs.clear();
    for (const BatchJob &b : std::as_const(s.allBatchJobs)) {
        const bool matches = s.connectionName ? b.connectionName() == *s.connectionName
                                              : b.connectionName().value_or(QString()).isEmpty();
        if (matches)
            s.batchJobs.append(b);
    }
    s.loading = false;
    _state = withRows(std::move(s));
    refreshNextRuns();
    Q_EMIT loaded();
}

QCoro::Task<> JobManagerNotifier::refresh()
{
    JobManagerState s = _state;
    s.loading = true;
    setState(std::move(s));
    co_await load();
}

QCoro::Task<> JobManagerNotifier::reloadJobs()
{
    QPointer<JobManagerNotifier> self(this);
    QList<Job> all = co_await Job::getAll();
    if (!self)
        co_return;
    JobManagerState s = _state;
    s.jobs = std::move(all);
    setState(withRows(std::move(s)));
}

void JobManagerNotifier::selectJob(qint64 id)
{
    for (const Job &j : std::as_const(_state.rows))
        if (j.id().value_or(-1) == id && j.isChildJob() == u"true"_s)
            return;
    JobManagerState s = _state;
    s.selectedJobId = id;
    s.selectedBatchJobId.reset();
    setState(std::move(s));
}

void JobManagerNotifier::selectBatchJob(qint64 id)
{
    JobManagerState s = _state;
    s.selectedBatchJobId = id;
    s.selectedJobId = -1;
    setState(std::move(s));
}

void JobManagerNotifier::toggleExpansion(qint64 id)
{
    JobManagerState s = _state;
    if (s.expandedJobIds.contains(id))
        s.expandedJobIds.removeAll(id);
    else
        s.expandedJobIds.append(id);
    setState(withRows(std::move(s)));
}

void JobManagerNotifier::refreshNextRuns()
{
    JobManagerState s = _state;
    s.nextRuns.clear();
    s.flagRefusals.clear();
    const QDateTime now = Clock::get().now();
    for (const Job &j : std::as_const(s.jobs)) {
        const ScheduleFields f = scheduleFields(j.configJson());
        if (f.enabled && j.id())
            s.nextRuns.insert(*j.id(), nextRun(f, now));
        // Read again with the next runs: what rclone knows of its flags may
        // have been learned since.
        if (const std::optional<QString> why = customFlagsStopRuns(j); why && j.id())
            s.flagRefusals.insert(*j.id(), *why);
    }
    for (const BatchJob &b : std::as_const(s.batchJobs)) {
        if (b.scheduleEnabled() != 1 || !b.id())
            continue;
        ScheduleFields f;
        f.minutes = b.scheduleMinutes().value_or(QString());
        f.hours = b.scheduleHours().value_or(QString());
        f.daysOfWeek = b.scheduleDaysOfWeek().value_or(QString());
        f.daysOfMonth = b.scheduleDaysOfMonth().value_or(QString());
        f.months = b.scheduleMonths().value_or(QString());
        s.nextRuns.insert(-*b.id() - 1, nextRun(f, now));
    }
    setState(std::move(s));
}

QCoro::Task<> JobManagerNotifier::duplicateSelected()
{
    QPointer<JobManagerNotifier> self(this);
    const QString now = Clock::get().now().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    if (_state.selectedBatchJobId) {
        const std::optional<BatchJob> b = _state.selectedBatchJob();
        if (!b || !b->title())
            co_return;
        QStringList taken;
        for (const BatchJob &x : std::as_const(_state.allBatchJobs))
            taken.append(x.title().value_or(QString()));
        BatchJob copy;
        copy.setTitle(copyName(*b->title(), taken));
        copy.setStepsJson(b->stepsJson());
        copy.setCreated(now);
        copy.setConnectionName(b->connectionName());
        copy.setScheduleEnabled(b->scheduleEnabled());
        copy.setScheduleMinutes(b->scheduleMinutes());
        copy.setScheduleHours(b->scheduleHours());
        copy.setScheduleDaysOfWeek(b->scheduleDaysOfWeek());
        copy.setScheduleDaysOfMonth(b->scheduleDaysOfMonth());
        copy.setScheduleMonths(b->scheduleMonths());
        co_await BatchJob::insert(copy);
    } else {
        const std::optional<Job> job = _state.selectedJob();
        if (!job || !job->id())
            co_return;
        QStringList taken;
        for (const Job &r : std::as_const(_state.rows))
            taken.append(r.title().value_or(QString()));
        co_await duplicateJob(*job, _state.childrenOf(*job), copyName(job->title().value_or(QString()), taken),
                              _state.connectionName, now);
    }
    TaskScheduler::instance().rescheduleTasks();
    if (self)
        co_await load();
}

QCoro::Task<> JobManagerNotifier::deleteSelected()
{
    QPointer<JobManagerNotifier> self(this);
    if (_state.selectedBatchJobId) {
        co_await BatchJob::remove(*_state.selectedBatchJobId);
        if (!self)
            co_return;
        JobManagerState s = _state;
        s.selectedBatchJobId.reset();
        setState(std::move(s));
    } else if (const std::optional<Job> job = _state.selectedJob(); job && job->id()) {
        co_await deleteJobWithHistory(*job);
        if (!self)
            co_return;
        JobManagerState s = _state;
        s.selectedJobId = -1;
        setState(std::move(s));
    } else {
        co_return;
    }
    TaskScheduler::instance().rescheduleTasks();
    co_await load();
}

QCoro::Task<QList<Job>> JobManagerNotifier::storedChildren(Job job)
{
    QList<Job> children;
    for (qint64 id : childIds(job)) {
        Job c = co_await Job::get(id);
        if (c.id())
            children.append(c);
    }
    co_return children;
}

namespace {
// Waits until no run of `job` or its children is "running" any more, at
// most `limitMs` (checked every 250 ms on the application clock).
QCoro::Task<> waitUntilStopped(Job job, qint64 limitMs)
{
    QList<qint64> ids{job.id().value_or(-1)};
    ids.append(childIds(job));
    const QDateTime deadline = Clock::get().now().addMSecs(limitMs);
    for (;;) {
        bool anyRunning = false;
        for (qint64 id : ids)
            anyRunning = anyRunning || co_await History::isJobRunning(id);
        if (!anyRunning || Clock::get().now() >= deadline)
            break;
        co_await Clock::get().sleep(Ms(250));
    }
}

void logRunEvent(const Job &job, bool withChildren)
{
    const FetchRemoteList &remotes = FetchRemoteList::instance();
    UsageDataCollector::instance().logEvent(
        u"on_run_sync"_s,
        QJsonObject{{u"src"_s, remotes.getRemoteType(job.srcRemote().value_or(QString())).value_or(QString())},
                    {u"dst"_s, remotes.getRemoteType(job.dstRemote().value_or(QString())).value_or(QString())},
                    {u"1_to_n"_s, withChildren}});
}
} // namespace

QCoro::Task<JobManagerNotifier::RunAnswer> JobManagerNotifier::ask(JobManagerState::RunQuestion question, Job job)
{
    QPointer<JobManagerNotifier> self(this);
    JobManagerState s = _state;
    s.runQuestion = question;
    s.runQuestionJob = job;
    setState(std::move(s));
    const int answer = co_await qCoro(this, &JobManagerNotifier::runAnswered);
    co_return self ? RunAnswer(answer) : RunAnswer::cancel;
}

void JobManagerNotifier::answerRun(RunAnswer answer)
{
    if (_state.runQuestion == JobManagerState::RunQuestion::none)
        return;
    JobManagerState s = _state;
    s.runQuestion = JobManagerState::RunQuestion::none;
    s.runQuestionJob.reset();
    setState(std::move(s));
    Q_EMIT runAnswered(int(answer));
}

QCoro::Task<bool> JobManagerNotifier::run(Job job, QList<qint64> runningRcloneJobIds, QPointer<QObject> ref)
{
    QPointer<JobManagerNotifier> self(this);
    if (!job.id())
        co_return false;
    if (!runningRcloneJobIds.isEmpty()) {
        if (co_await ask(JobManagerState::RunQuestion::alreadyRunning, job) != RunAnswer::proceed || !self)
            co_return false;
        for (qint64 id : std::as_const(runningRcloneJobIds))
            QCoro::connect(API::cancelJob(id), this, [](bool) {});
        // The runner refuses a job whose run is still "running": wait until
        // the stopped runs have left that state, within a limit.
        co_await waitUntilStopped(job, kStopWaitMs);
        if (!self)
            co_return false;
    }
    bool resync = false;
    QList<Job> children;
    if (job.type() == Job::bisyncType) {
        // A bisync that never ran, or whose last run failed, may need resync.
        const History latest = co_await History::getLatestHistoryOfJob(*job.id());
        if (!self)
            co_return false;
        if (!latest.id() || latest.status() == u"error"_s) {
            const auto question = latest.id() ? JobManagerState::RunQuestion::resyncFailedBefore
                                              : JobManagerState::RunQuestion::resyncFirstRun;
            const RunAnswer answer = co_await ask(question, job);
            if (!self || answer == RunAnswer::cancel)
                co_return false;
            resync = answer == RunAnswer::withResync;
        }
    } else {
        children = co_await storedChildren(job);
    }
    logRunEvent(job, !children.isEmpty());
    const bool started = co_await JobRunner::runJob(job, ref, false, resync);
    for (const Job &child : std::as_const(children))
        co_await JobRunner::runJob(child, ref, false, resync);
    co_return started;
}

QCoro::Task<QList<Job>> JobManagerNotifier::historyGroup(Job job)
{
    QPointer<JobManagerNotifier> self(this);
    Job first = job;
    if (job.isChildJob() == u"true"_s && job.parentId() && !job.parentId()->isEmpty()) {
        first = co_await Job::get(job.parentId()->toLongLong());
        if (!self)
            co_return {};
    }
    if (!first.id())
        co_return {};
    QList<Job> group{first};
    group.append(_state.childrenOf(first));
    co_return group;
}

QCoro::Task<QString> JobManagerNotifier::exportToTempFile(QString fileName)
{
    co_return co_await exportJobsToTempFile(_state.jobs, fileName);
}

QCoro::Task<> JobManagerNotifier::importFile(QString path)
{
    co_await importJobsFromFile(path);
    TaskScheduler::instance().rescheduleTasks();
}

JobHistoryNotifier::JobHistoryNotifier(qint64 jobId, QObject *parent) : QObject(parent), _jobId(jobId) {}

QCoro::Task<> JobHistoryNotifier::reload(std::optional<QDateTime> from, std::optional<QDateTime> to)
{
    QPointer<JobHistoryNotifier> self(this);
    _from = from;
    _to = to;
    const quint64 serial = ++_readSerial;
    QList<History> rows = co_await History::getHistoryOfJobWithDateRange(_jobId, from, to);
    // Only the newest read is shown.
    if (!self || serial != _readSerial)
        co_return;
    _state = JobHistoryState{from, to, std::move(rows)};
    Q_EMIT changed();
}

QCoro::Task<> JobHistoryNotifier::deleteRow(qint64 historyId)
{
    QPointer<JobHistoryNotifier> self(this);
    co_await History::remove(historyId);
    if (self)
        co_await reload(_from, _to);
}

QCoro::Task<> JobHistoryNotifier::deleteAll(qint64 jobId)
{
    co_await History::deleteAll(jobId);
}
