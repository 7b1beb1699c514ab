/*
 * Drives the job manager and its history view: it reads jobs and batch jobs from the store, keeps
 * them in a state object with the derived rows, next runs and flag refusals, and carries out
 * duplicate, delete, run, export and import on them. An action works on a snapshot of the state or
 * on its own arguments, awaits the store, and then reads everything again through load(), which
 * rebuilds the derived parts. Store changes that can affect schedules are followed by a call to
 * the task scheduler before that read. Running and importing stop halfway at a question placed in
 * the state, and go on when the matching answer method emits its signal. Because the notifier can
 * be destroyed during an await, a QPointer to it is tested before its members are used again.
 */
#include "controller/jobs/job_manager_notifier.h"

#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "controller/file_operation.h"
#include "controller/jobs/job_manager_logic.h"
#include "controller/jobs/job_run.h"
#include "controller/jobs/task_scheduler.h"
#include "controller/rclone_flag_names.h"
#include "controller/transfers/transfer_cancel.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "service/jobs/job_util.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "util/global.h"
#include "util/signal_latch.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QStringList>

using namespace Qt::StringLiterals;
using namespace jobmanager;

// Tells "nothing selected" (nullopt, id -1) from "selected but not among the loaded jobs" (a Job
// without an id). Callers therefore have to test both the optional and the id, as duplicateIn()
// and deleteSelected() do.
std::optional<Job> JobManagerState::selectedJob() const
{
    if (selectedJobId == -1)
        return std::nullopt;
    for (const Job &j : jobs)
        if (j.id() == selectedJobId)
            return j;
    return Job();
}

// Searches allBatchJobs rather than the batch jobs of the current connection, so a selection made
// elsewhere still resolves. As with selectedJob(), an id that is not loaded gives an empty
// BatchJob and not nullopt.
std::optional<BatchJob> JobManagerState::selectedBatchJob() const
{
    if (!selectedBatchJobId)
        return std::nullopt;
    for (const BatchJob &j : allBatchJobs)
        if (j.id() == *selectedBatchJobId)
            return j;
    return BatchJob();
}

// Looks in all loaded jobs, not in rows, so the children of a collapsed parent are found too. The
// result follows the order of the ids in the parent; an id without a loaded job adds nothing.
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
    : StateWorkflow(parent)
{
    // Only the filter and the initial selection are set here; the lists stay empty until load() is
    // called.
    JobManagerState s;
    s.connectionName = std::move(connectionName);
    if (selectedJobId)
        s.selectedJobId = *selectedJobId;
    setState(std::move(s));
}

namespace {
// Derives rows from jobs, connectionName and expandedJobIds. Any update that changes one of these
// has to call it in the same step, or the list on view no longer matches the state.
void putRows(JobManagerState &s)
{
    s.rows = jobRows(s.jobs, s.connectionName, s.expandedJobIds);
}

// Rebuilds nextRuns and flagRefusals from nothing, so entries of deleted or unscheduled jobs
// disappear. It reads both jobs and batchJobs and must run after they are filled.
void putNextRuns(JobManagerState &s)
{
    s.nextRuns.clear();
    s.flagRefusals.clear();
    // One reading of the clock serves all entries, so the times shown are computed from the same
    // moment.
    const QDateTime now = Clock::get().now();
    for (const Job &j : std::as_const(s.jobs)) {
        const ScheduleFields f = scheduleFields(j.configJson());
        // An enabled schedule gets an entry even when nextRun() finds no run within its range,
        // which keeps "scheduled, but no run near" apart from "not scheduled".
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
        // Jobs and batch jobs share one map, so batch ids are mirrored to negative keys: batch job
        // 4 is stored under -5, while job 4 keeps key 4. Readers of nextRuns must use the same
        // formula.
        s.nextRuns.insert(-*b.id() - 1, nextRun(f, now));
    }
}
} // namespace

// Writes the reason to the log with an English description of the step, and shows the user the
// translated message under `title`. It uses the notifier itself, so callers check that it still
// exists first.
void JobManagerNotifier::storeFailed(const QString &title, const QString &what, const std::exception &e)
{
    const QString reason = exceptionText(e);
    appLogError(u"Job manager: "_s + what + u" failed: "_s + reason);
    fail(title, AppLocalizations::of().actionFailed(reason));
}

// Reads both lists before changing anything, so jobs and batch jobs are replaced together or not
// at all. loaded() is emitted only after a successful read that is still the newest one.
QCoro::Task<> JobManagerNotifier::load()
{
    QPointer<JobManagerNotifier> self(this);
    // Numbers the reads so that a slow one cannot overwrite a later one: if read 1 finishes after
    // read 2 has started, it finds _readSerial at 2 and drops its result, or its error, silently.
    const quint64 serial = ++_readSerial;
    QList<Job> jobs;
    QList<BatchJob> batch;
    try {
        jobs = co_await Job::getAll();
        batch = co_await BatchJob::getAll();
    } catch (const std::exception &e) {
        if (!self || serial != _readSerial)
            co_return;
        // The rows read before stay in view.
        update([](JobManagerState &s) { s.loading = false; });
        storeFailed(AppLocalizations::of().error(), u"reading the jobs"_s, e);
        co_return;
    }
    if (!self || serial != _readSerial)
        co_return;
    update([&](JobManagerState &s) {
        s.jobs = std::move(jobs);
        s.allBatchJobs = std::move(batch);
        s.batchJobs.clear();
        for (const BatchJob &b : std::as_const(s.allBatchJobs)) {
            // Without a connection name, only batch jobs whose own name is absent or empty match,
            // the same split that jobRows() makes for jobs.
            const bool matches = s.connectionName ? b.connectionName() == *s.connectionName
                                                  : b.connectionName().value_or(QString()).isEmpty();
            if (matches)
                s.batchJobs.append(b);
        }
        s.loading = false;
        // Both helpers come last because they read the lists assigned above.
        putRows(s);
        putNextRuns(s);
    });
    Q_EMIT loaded();
}

// Shows the loading mark while reading. If a newer load() overtakes this one, clearing the mark is
// left to the newer read.
QCoro::Task<> JobManagerNotifier::refresh()
{
    update([](JobManagerState &s) { s.loading = true; });
    co_await load();
}

// Lighter than load(): it replaces the jobs and their rows and leaves the batch jobs, the loading
// mark, the next runs and the flag refusals as they were.
QCoro::Task<> JobManagerNotifier::reloadJobs()
{
    QPointer<JobManagerNotifier> self(this);
    QList<Job> all;
    try {
        all = co_await Job::getAll();
    } catch (const std::exception &e) {
        if (self)
            storeFailed(AppLocalizations::of().error(), u"reading the jobs"_s, e);
        co_return;
    }
    if (!self)
        co_return;
    update([&](JobManagerState &s) {
        s.jobs = std::move(all);
        putRows(s);
    });
}

// A child row on view cannot be selected; the call then leaves the selection unchanged. Otherwise
// the batch selection is cleared, since a job and a batch job are not selected at the same time.
// Passing -1 clears both.
void JobManagerNotifier::selectJob(qint64 id)
{
    for (const Job &j : std::as_const(state()->rows))
        if (j.id().value_or(-1) == id && j.isChildJob() == u"true"_s)
            return;
    update([id](JobManagerState &s) {
        s.selectedJobId = id;
        s.selectedBatchJobId.reset();
    });
}

// The counterpart of selectJob(): setting -1 drops the job selection. The actions look at
// selectedBatchJobId first, so a leftover batch id would take precedence over a job.
void JobManagerNotifier::selectBatchJob(qint64 id)
{
    update([id](JobManagerState &s) {
        s.selectedBatchJobId = id;
        s.selectedJobId = -1;
    });
}

// Works on the jobs already loaded; the store is not read, only the rows are rebuilt.
void JobManagerNotifier::toggleExpansion(qint64 id)
{
    update([id](JobManagerState &s) {
        if (s.expandedJobIds.contains(id))
            s.expandedJobIds.removeAll(id);
        else
            s.expandedJobIds.append(id);
        putRows(s);
    });
}

void JobManagerNotifier::refreshNextRuns()
{
    update(putNextRuns);
}

QCoro::Task<> JobManagerNotifier::duplicateSelected()
{
    QPointer<JobManagerNotifier> self(this);
    const QString now = Clock::get().now().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    try {
        // The rows as they were when the user pressed Duplicate.
        const std::shared_ptr<const JobManagerState> at = state();
        if (!co_await duplicateIn(at, now))
            co_return;
    } catch (const std::exception &e) {
        if (self)
            storeFailed(AppLocalizations::of().duplicate(), u"duplicating a job"_s, e);
        co_return;
    }
    // Runs even when the notifier is gone, because the copy is already stored and may carry an
    // enabled schedule.
    TaskScheduler::instance().rescheduleTasks();
    if (self)
        co_await load();
}

// Works from `at` and `now` alone and does not read the current state, so a selection change
// during an await cannot redirect the copy. Returns false when there was nothing to copy, and lets
// store errors through to duplicateSelected().
QCoro::Task<bool> JobManagerNotifier::duplicateIn(std::shared_ptr<const JobManagerState> at, QString now)
{
    if (at->selectedBatchJobId) {
        const std::optional<BatchJob> b = at->selectedBatchJob();
        if (!b || !b->title())
            co_return false;
        // The titles of batch jobs of every connection count as taken, not just those listed for
        // this one.
        QStringList taken;
        for (const BatchJob &x : std::as_const(at->allBatchJobs))
            taken.append(x.title().value_or(QString()));
        // Filled field by field: the copy starts without the original's id, so insert() gets it as
        // a new record, and its creation time is `now`. The schedule is taken over as it stands,
        // including whether it is on.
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
        co_return true;
    }
    const std::optional<Job> job = at->selectedJob();
    if (!job || !job->id())
        co_return false;
    QStringList taken;
    for (const Job &r : std::as_const(at->rows))
        taken.append(r.title().value_or(QString()));
    // The copy goes to the connection being viewed, which matters for a child row or a job whose
    // own connection differs. Children are taken from the snapshot, so collapsed ones are copied
    // as well.
    co_await duplicateJob(*job, at->childrenOf(*job), copyName(job->title().value_or(QString()), taken),
                          at->connectionName, now);
    co_return true;
}

// Acts on the selection at the time of the call. A selected batch job is removed by id alone; a
// job needs a loaded record, because its child jobs and history are deleted with it.
QCoro::Task<> JobManagerNotifier::deleteSelected()
{
    QPointer<JobManagerNotifier> self(this);
    const std::shared_ptr<const JobManagerState> at = state();
    const std::optional<Job> job = at->selectedJob();
    if (!at->selectedBatchJobId && !(job && job->id()))
        co_return;
    try {
        if (at->selectedBatchJobId)
            co_await BatchJob::remove(*at->selectedBatchJobId);
        else
            co_await deleteJobWithHistory(*job);
    } catch (const std::exception &e) {
        // Nothing was deleted (one transaction); the selection stays.
        if (self)
            storeFailed(AppLocalizations::of().delete_(), u"deleting a job"_s, e);
        co_return;
    }
    TaskScheduler::instance().rescheduleTasks();
    if (!self)
        co_return;
    // The selection is cleared before the new read, so that the state does not keep pointing at
    // the deleted record while load() is waiting.
    update([](JobManagerState &s) {
        s.selectedBatchJobId.reset();
        s.selectedJobId = -1;
    });
    co_await load();
}

// Reads the children from the store instead of the state, so a run uses their current settings. An
// id whose record no longer exists comes back as a Job without an id and is skipped.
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
// most `limitMs` (checked every 250 ms on the application clock), or until
// `owner` is gone.
QCoro::Task<> waitUntilStopped(Job job, qint64 limitMs, QPointer<QObject> owner)
{
    // The parent's own id comes first, followed by its children: a run of any of them keeps the
    // wait going.
    QList<qint64> ids{job.id().value_or(-1)};
    ids.append(childIds(job));
    const QDateTime deadline = Clock::forLimits().now().addMSecs(limitMs);
    // The history is checked before the deadline, so at least one check is made while the owner
    // exists, even with a limit of 0. Reaching the limit ends the wait in the same way as success;
    // the caller is not told which it was.
    while (owner) {
        bool anyRunning = false;
        for (qint64 id : ids) {
            if (anyRunning)
                break;
            anyRunning = co_await History::isJobRunning(id);
        }
        if (!anyRunning || Clock::forLimits().now() >= deadline)
            break;
        co_await Clock::get().sleep(Ms(250));
    }
}

// Sends the types of the two remotes, not their names or paths. A side without a known type, such
// as one with no remote, is sent as an empty text.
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

// Puts the question and its job into the state for the view to show, then suspends until
// answerRun() emits runAnswered. If the wait ends without an answer or the notifier is gone, the
// result is cancel, so callers need no separate case for it.
QCoro::Task<JobManagerNotifier::RunAnswer> JobManagerNotifier::ask(JobManagerState::RunQuestion question, Job job)
{
    QPointer<JobManagerNotifier> self(this);
    update([&](JobManagerState &s) {
        s.runQuestion = question;
        s.runQuestionJob = job;
    });
    const std::optional<int> answer = co_await awaitSignal(this, &JobManagerNotifier::runAnswered);
    // Gone meanwhile: nothing is run.
    co_return self && answer ? RunAnswer(*answer) : RunAnswer::cancel;
}

// An answer without an open question is ignored, so a second click on a button has no effect.
void JobManagerNotifier::answerRun(RunAnswer answer)
{
    if (state()->runQuestion == JobManagerState::RunQuestion::none)
        return;
    // The question is cleared before the signal: the waiting run may ask its next question as soon
    // as it resumes, and clearing afterwards could wipe that one.
    update([](JobManagerState &s) {
        s.runQuestion = JobManagerState::RunQuestion::none;
        s.runQuestionJob.reset();
    });
    Q_EMIT runAnswered(int(answer));
}

// Goes through up to two questions, first whether to stop the runs in progress, then for a bisync
// whether to resync, and starts the job and its children after that. Returns false when cancelled
// or when the notifier disappears before the start, otherwise whether the main job started.
QCoro::Task<bool> JobManagerNotifier::run(Job job, QList<JobGroupInfoPtr> running, QPointer<QObject> ref)
{
    QPointer<JobManagerNotifier> self(this);
    if (!job.id())
        co_return false;
    if (!running.isEmpty()) {
        if (co_await ask(JobManagerState::RunQuestion::alreadyRunning, job) != RunAnswer::proceed || !self)
            co_return false;
        // The stops are started without waiting for them, so one slow group does not delay the
        // others. A null group, or one without an rclone job id, is passed on with id 0.
        for (const JobGroupInfoPtr &group : std::as_const(running)) {
            const qint64 id = group ? group->rcloneJobId().value_or(0) : 0;
            // Stopping reports its own failures; the wait below bounds it.
            startTask(stopJobOfGroup(group, id), this, u"Stopping job %1 of rclone"_s.arg(id), {});
        }
        // The runner refuses a job whose run is still "running": wait until
        // the stopped runs have left that state, within a limit.
        co_await waitUntilStopped(job, kStopWaitMs, self.data());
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
        // No id means that no history record exists, hence the first-run question; a last status
        // of "error" gives the other one. After any other status the job runs without asking and
        // without resync.
        if (!latest.id() || latest.status() == u"error"_s) {
            const auto question = latest.id() ? JobManagerState::RunQuestion::resyncFailedBefore
                                              : JobManagerState::RunQuestion::resyncFirstRun;
            const RunAnswer answer = co_await ask(question, job);
            if (!self || answer == RunAnswer::cancel)
                co_return false;
            // Answering proceed runs the bisync without resync; only withResync turns it on.
            resync = answer == RunAnswer::withResync;
        }
    } else {
        // Only jobs of other types bring their children along; for a bisync the list stays empty
        // and just the job itself runs.
        children = co_await storedChildren(job);
    }
    // From here on the notifier is not used any more, so the run continues even if the view is
    // closed.
    logRunEvent(job, !children.isEmpty());
    const bool started = co_await JobRunner::runJob(job, ref, false, resync);
    // Children are started one after another, whether or not the main job started, and their
    // results are not reported. `resync` is false here, since only a bisync sets it and a bisync
    // has no children in this list.
    for (const Job &child : std::as_const(children))
        co_await JobRunner::runJob(child, ref, false, resync);
    co_return started;
}

// Returns the parent followed by its children, whichever member was clicked: for a child the
// parent is read from the store first. The parent has to stay at index 0, because
// initialHistoryTab() treats the first entry separately. The list is empty when the job or its
// parent has no stored record.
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
    group.append(state()->childrenOf(first));
    co_return group;
}

// Writes the jobs to a local temporary file and copies that to the chosen folder. Returns the file
// name used, so typing "jobs" gives "jobs.json"; an empty text means that nothing was typed, no
// folder was given or a step failed.
QCoro::Task<QString> JobManagerNotifier::exportJobs(FileItemPtr folder, QString typedName, QPointer<QObject> ref)
{
    QPointer<JobManagerNotifier> self(this);
    const QString name = exportFileName(typedName);
    if (!folder || name.isEmpty())
        co_return QString();
    const AppLocalizations &l = AppLocalizations::of();
    // As stored now, not as last listed.
    QList<Job> jobs;
    try {
        jobs = co_await Job::getAll();
    } catch (const std::exception &e) {
        if (self)
            storeFailed(l.export_(), u"reading the jobs to export"_s, e);
        co_return QString();
    }
    const QString path = co_await exportJobsToTempFile(jobs, name);
    if (path.isEmpty()) {
        // Logged with its reason by the export.
        if (self)
            fail(l.export_(), u"Error exporting jobs"_s);
        co_return QString();
    }
    bool copied = false;
    {
        // The inner block ends the guard's life right after the copy, so the temporary file is
        // removed whether or not the copy succeeded, but not while it is still being read.
        const auto removeTemp = qScopeGuard([&path] { QFile::remove(path); });
        copied = co_await FileOperation::copyLocalFileToRemote(ref, path, folder);
    }
    const QString remote = folder->Remote.value_or(QString());
    if (!copied) {
        appLogError(u"Job manager: exporting the jobs to %1:%2 failed: the copy did not succeed"_s.arg(remote,
                                                                                                      folder->Path));
        if (self)
            fail(l.export_(), l.jobExportCopyFailed(remote, folder->Path));
        co_return QString();
    }
    co_return name;
}

// Copies the file to a local one, reads it once, shows a preview and stores it after confirmation.
// Returns true only when the jobs were stored; a refusal, a failure and a cancelled question all
// give false.
QCoro::Task<bool> JobManagerNotifier::importJobs(FileItemPtr file, QPointer<QObject> ref)
{
    QPointer<JobManagerNotifier> self(this);
    if (!file || state()->importQuestion)
        co_return false;
    const AppLocalizations &l = AppLocalizations::of();
    const QString origin = u"%1:%2"_s.arg(file->Remote.value_or(QString()), file->Path);
    // Logs the reason even when the notifier is gone; the message to the user needs it alive.
    const auto refuse = [&](const QString &why, const QString &message) {
        appLogError(u"Job manager: importing jobs from %1 failed: %2"_s.arg(origin, why));
        if (self)
            fail(l.import(), message);
    };
    // A file its listing shows too large is not copied at all.
    if (file->Size > kJobsFileLimit) {
        const QString why = u"The file is larger than %1 MB"_s.arg(kJobsFileLimit / (1024 * 1024));
        refuse(why, l.jobImportFailed(why));
        co_return false;
    }
    const QString path = QDir(Global::tempFolder()).filePath(generatedExportFileName());
    // Set before the copy starts, so that a partly written file is also removed. The path is
    // captured by value and the guard lives until the coroutine ends, through the wait for the
    // answer and the storing.
    const auto removeTemp = qScopeGuard([path] { QFile::remove(path); });
    const qint64 copied = co_await FileOperation::copyRemoteFileToLocal(ref, file, path);
    if (copied == -1) {
        refuse(u"the copy did not succeed"_s, l.jobImportErrorMsg());
        co_return false;
    }
    QByteArray content;
    try {
        // Throws JobImportError for a file it cannot accept; its message goes to both the log and
        // the user.
        content = readJobsFile(path);
    } catch (const JobImportError &e) {
        refuse(e.message(), l.jobImportFailed(e.message()));
        co_return false;
    }
    const std::optional<ImportPreview> preview = importPreview(content);
    if (!preview) {
        refuse(u"the file is not a list of jobs"_s, l.jobImportNotAList());
        co_return false;
    }
    // One question at a time: an import already asking keeps its own.
    if (!self || state()->importQuestion)
        co_return false;
    update([&](JobManagerState &s) { s.importQuestion = *preview; });
    const std::optional<bool> confirmed = co_await awaitSignal(this, &JobManagerNotifier::importAnswered);
    // Gone meanwhile, or cancelled: nothing is stored.
    if (!self || !confirmed || !*confirmed)
        co_return false;
    // What was shown is what is stored: the bytes read once above.
    co_return co_await storeImport(std::move(content), origin);
}

// Stores the bytes that were previewed and reloads the view. The scheduler is told before the
// notifier is checked, so imported schedules take effect even if the view has closed meanwhile.
QCoro::Task<bool> JobManagerNotifier::storeImport(QByteArray content, QString origin)
{
    QPointer<JobManagerNotifier> self(this);
    const AppLocalizations &l = AppLocalizations::of();
    try {
        // The leading :: is needed: inside the class, the plain name would find the member
        // importJobs() instead of the free function.
        co_await ::importJobs(std::move(content), std::move(origin));
    } catch (const JobImportError &e) {
        // Logged by the import. Custom flags that cannot be used are named
        // in the user's language.
        if (self) {
            const auto &flags = e.flagRefusal();
            fail(l.import(), flags ? l.jobImportFlagsRefused(flags->job, customFlagRefusalText(*flags))
                                   : l.jobImportFailed(e.message()));
        }
        co_return false;
    }
    TaskScheduler::instance().rescheduleTasks();
    if (self)
        co_await refresh();
    co_return true;
}

// Answers without an open question are dropped. The question is removed before the signal, so the
// state is already free for another import when the waiting one resumes.
void JobManagerNotifier::answerImport(bool confirmed)
{
    if (!state()->importQuestion)
        return;
    update([](JobManagerState &s) { s.importQuestion.reset(); });
    Q_EMIT importAnswered(confirmed);
}

JobHistoryNotifier::JobHistoryNotifier(qint64 jobId, QObject *parent) : StateWorkflow(parent), _jobId(jobId) {}

void JobHistoryNotifier::storeFailed(const QString &title, const QString &what, const std::exception &e)
{
    const QString reason = exceptionText(e);
    appLogError(u"Job history of job %1: %2 failed: %3"_s.arg(_jobId).arg(what, reason));
    fail(title, AppLocalizations::of().actionFailed(reason));
}

// Reads the runs of one job within the given bounds and replaces the whole state with them. When
// the read fails, the rows shown before stay.
QCoro::Task<> JobHistoryNotifier::reload(std::optional<QDateTime> from, std::optional<QDateTime> to)
{
    QPointer<JobHistoryNotifier> self(this);
    // The bounds are kept so that deleteRow() can read the same range again.
    _from = from;
    _to = to;
    // Changing the dates quickly starts several reads; one whose number is no longer the newest
    // drops its rows or its error.
    const quint64 serial = ++_readSerial;
    QList<History> rows;
    try {
        rows = co_await History::getHistoryOfJobWithDateRange(_jobId, from, to);
    } catch (const std::exception &e) {
        if (self && serial == _readSerial)
            storeFailed(AppLocalizations::of().error(), u"reading the runs"_s, e);
        co_return;
    }
    // Only the newest read is shown.
    if (!self || serial != _readSerial)
        co_return;
    setState(JobHistoryState{from, to, std::move(rows)});
}

// Reloads after a successful delete, with the bounds of the latest reload() call, even if those
// changed while the delete was running.
QCoro::Task<> JobHistoryNotifier::deleteRow(qint64 historyId)
{
    QPointer<JobHistoryNotifier> self(this);
    try {
        co_await History::remove(historyId);
    } catch (const std::exception &e) {
        if (self)
            storeFailed(AppLocalizations::of().delete_(), u"deleting a run"_s, e);
        co_return;
    }
    if (self)
        co_await reload(_from, _to);
}

// Deletes the runs of the job whatever date range is shown. It does not reload the rows; the
// result tells the caller whether the delete succeeded.
QCoro::Task<bool> JobHistoryNotifier::deleteAll()
{
    QPointer<JobHistoryNotifier> self(this);
    try {
        co_await History::deleteAll(_jobId);
    } catch (const std::exception &e) {
        if (self)
            storeFailed(AppLocalizations::of().deleteAll(), u"deleting every run"_s, e);
        co_return false;
    }
    co_return true;
}
