/*
 * Carries out the steps of a batch job on rclone. install() gives the runner one function per step
 * type. Steps that change something read their parameters into places, have these judged, start a
 * job with the judged value and follow it in waitForJob(); failureOf() then decides whether it
 * succeeded. Listing changes nothing and needs neither judging nor a job. A wildcard copy lists
 * first and then runs one job per matched file. Failures, exceptions included, come back as a
 * BatchStepResult with its error set.
 */
#include "controller/batch/batch_step_executors.h"

#include "controller/api.h"
#include "controller/batch/batch_glob.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/workflow.h"
#include "l10n/localization_scope.h"
#include "model/place.h"
#include "model/root_guard.h"
#include "util/rclone_filter.h"
#include "util/rclone_path.h"
#include "util/signal_latch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <exception>

using namespace Qt::StringLiterals;

namespace {
using Params = QMap<QString, QString>;

// Outputs are optional here: a step that got part of its work done can still report what it did.
BatchStepResult stepFailure(const QString &stepId, const QString &error, QVariantMap outputs = {})
{
    BatchStepResult r;
    r.stepId = stepId;
    r.success = false;
    r.error = error;
    r.outputs = std::move(outputs);
    return r;
}

// A place refused before anything is sent: the step fails with the text the
// explorer shows for it; the log line names the action.
BatchStepResult placeRefused(const QString &stepId, const RootGuard::Hit &hit, const QString &action)
{
    // Two texts for one refusal: the log gets the description with the action, the step gets the
    // text meant for the user.
    appLogError(u"Batch step "_s + stepId + u": "_s + RootGuard::describe(hit, action));
    return stepFailure(stepId, PlaceGuard::refusalText(hit));
}

// A step's place as the batch job's rclone reads it (Place): the one value
// the step's checks judge and its call sends. nullopt, with the step's
// failure naming the place, when a ".." leads out of the root.
std::optional<Place> stepPlace(BatchJobRunner *runner, const QString &stepId, const QString &remote,
                               const QString &path, const QString &action, BatchStepResult *failure)
{
    RootGuard::Hit hit;
    const std::optional<QString> owner = runner->job().connectionName();
    const ConnectionInfoPtr connection = ConnectionController::instance().connectionNamed(owner);
    // A job that names a connection must run on that one. Were the missing connection let through
    // as null, it would look the same as a job that names none.
    if (!connection && !owner.value_or(QString()).isEmpty()) {
        appLogError(u"Batch step "_s + stepId + u": its connection is not registered"_s);
        *failure = stepFailure(stepId, AppLocalizations::of().jobConnectionNotRegistered(*owner));
        return std::nullopt;
    }
    // `hit` is filled by the read and is used only when no place came back. `failure` is likewise
    // written only on the paths that return nullopt, so callers must look at it only then.
    std::optional<Place> place = Place::read(connection, remote, path, &hit);
    if (!place)
        *failure = placeRefused(stepId, hit, action);
    return place;
}

// `place` judged for `action`; nullopt, with the step's failure naming the
// place, when refused.
QCoro::Task<std::optional<CheckedPlace>> judgedPlace(QString stepId, PlaceGuard::Action action, Place place,
                                                     BatchStepResult *failure)
{
    // The place is taken by value because the coroutine suspends here. `failure` may stay a
    // pointer: it refers to the frame of the step that is awaiting this task.
    PlaceGuard::Judged<CheckedPlace> judged = co_await PlaceGuard::judge(action, std::move(place));
    if (judged.hit)
        *failure = placeRefused(stepId, *judged.hit, PlaceGuard::actionText(action));
    co_return judged.checked;
}

// The two places of a transfer judged together for `action`.
QCoro::Task<std::optional<CheckedPair>> judgedPair(QString stepId, PlaceGuard::PairAction action, Place source,
                                                   Place destination, BatchStepResult *failure)
{
    // Both places go into one call, since some refusals depend on how the two relate and cannot be
    // seen from either side alone.
    PlaceGuard::Judged<CheckedPair> judged = co_await PlaceGuard::judge(action, std::move(source), std::move(destination));
    if (judged.hit)
        *failure = placeRefused(stepId, *judged.hit, PlaceGuard::actionText(action));
    co_return judged.checked;
}

BatchStepResult stepSuccess(const QString &stepId, QVariantMap outputs)
{
    BatchStepResult r;
    r.stepId = stepId;
    r.success = true;
    r.outputs = std::move(outputs);
    return r;
}

bool showSyncJobs()
{
    // Read anew for each watch, so a change of the setting takes effect from the next step on.
    return SettingsController::instance().state()->showSyncJobs;
}

// The folder the explorer reloads after a job on a place.
QString refreshEntry(const Place &place)
{
    // Local places are marked with "/:" in front of their text; the others go by their text alone.
    return place.isLocal() ? u"/:"_s + place.text() : place.text();
}

QString namesJson(const QStringList &names)
{
    // A JSON array rather than a joined text, so names holding commas, quotes or line breaks stay
    // whole: a.txt and b,c.txt give ["a.txt","b,c.txt"].
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
}

// Settles a wait once: the first report counts, later ones (after the
// time limit, or a second report) are ignored.
struct JobWaitShared {
    // Two sides compete to set this: the monitor's report and the timer in waitForJob(). The
    // fields below hold the values of whichever came first.
    bool settled = false;
    bool timedOut = false;
    JobGroupInfoPtr group;
    // Guarded, because this state is shared with the monitor's callback and can outlive the latch,
    // which is a local of waitForJob().
    QPointer<SignalLatch> latch;

    void settle(JobGroupInfoPtr g, bool byTimeout)
    {
        if (settled)
            return;
        // Outcome and group are stored before the release is queued, so the step finds them
        // complete when it resumes.
        settled = true;
        timedOut = byTimeout;
        group = std::move(g);
        if (SignalLatch *l = latch.data()) {
            // Resume the waiting step from the event loop, not from inside
            // the monitor's callback.
            QMetaObject::invokeMethod(l, [l] { l->release(); }, Qt::QueuedConnection);
        }
    }
};

// Gives settle() the task shape that onJobFinished expects. The shared pointer is held by value,
// so a report that arrives after the wait is over still finds valid state and is ignored there.
QCoro::Task<> reportJobEnd(std::shared_ptr<JobWaitShared> shared, JobGroupInfoPtr group)
{
    shared->settle(std::move(group), false);
    co_return;
}

// One file of a wildcard copy: true when rclone copied it.
QCoro::Task<bool> copySingleFile(BatchJobRunner *runner, Place source, Place target)
{
    // The runner can be deleted during any of the waits below, so the guard is tested before the
    // runner is used again.
    const QPointer<BatchJobRunner> guard(runner);
    const std::optional<CheckedPair> files =
        co_await API::checkedPair(PlaceGuard::PairAction::copyFile, source, target, u"copyFileJob"_s,
                                  jobGroupTypeText(JobGroupType::copy), runner->handle());
    if (!files || !guard)
        co_return false;
    const qint64 id = co_await API::copyFileJob(*files, true, JobGroupType::copy, runner->handle());
    // The start calls share one reading of the id: below 0 the job did not start, 0 means there is
    // nothing to wait for and the work counts as done, above 0 is a job to follow.
    if (id < 0)
        co_return false;
    if (id == 0)
        co_return true;
    if (!guard)
        co_return false;
    BatchJobWatch watch;
    watch.destination = target.text();
    watch.connection = target.connection();
    watch.type = JobGroupType::copy;
    watch.source = source.text();
    // Kept hidden whatever the setting says, as one wildcard step can start a job for each of many
    // files. No folders are set for the watch either.
    watch.visible = false;
    watch.jobName = u"Batch: copy file"_s;
    // The limit counts for this file alone; the next file starts with a fresh one.
    const BatchJobWaitResult waited =
        co_await BatchStepExecutors::waitForJob(runner, id, watch, runner->timeLimits().perWildcardFile);
    co_return !waited.timedOut && BatchStepExecutors::failureOf(waited.group).isEmpty();
}

// The entries of a folder, and with `recursive` those of every folder below
// it (each folder's subtree after the folder's own listing); nullopt with
// `error` set when a listing failed or the run was cancelled.
QCoro::Task<std::optional<QList<FileItemPtr>>> listForWildcard(BatchJobRunner *runner, Place folder,
                                                               bool recursive, QString *error)
{
    // Guards the runner across the listing calls, which may take long on a deep tree.
    const QPointer<BatchJobRunner> guard(runner);
    const std::optional<QList<FileItemPtr>> listed = co_await API::tryFetchChildFileItems(folderItem(folder), false);
    if (!listed) {
        *error = u"could not list "_s + folder.text();
        co_return std::nullopt;
    }
    // Starts with the folder's own entries, folders included. For a.txt and sub, with b.txt inside
    // sub, the result is a.txt, sub, b.txt; the caller filters out the folders.
    QList<FileItemPtr> out = *listed;
    if (!recursive)
        co_return out;
    for (const FileItemPtr &entry : *listed) {
        if (!entry->IsDir)
            continue;
        // Tested before each subfolder, so a cancel stops the walk between two listings. The
        // wildcard step compares this exact text to tell a cancel from a failed listing, so both
        // places must change together.
        if (!guard || guard->isCancelled()) {
            *error = u"Cancelled by user"_s;
            co_return std::nullopt;
        }
        const auto below = co_await listForWildcard(runner, folder.child(entry->Name), true, error);
        // One failed subfolder gives up the whole listing. A partial list would let the step copy
        // some of the files and report that as everything.
        if (!below)
            co_return std::nullopt;
        out += *below;
    }
    co_return out;
}
} // namespace

// Returns an empty text for success and a reason otherwise. The unknown outcome is tested before
// the error count, because a count of 0 proves nothing about a job that was not followed to its
// end. With 3 errors and no message the text is "rclone reported 3 error(s)". Callers test for a
// timeout first, since a timed-out wait also has no group.
QString BatchStepExecutors::failureOf(const JobGroupInfoPtr &group)
{
    // Success needs rclone's own word: a group that ended without errors.
    if (!group)
        return u"rclone reported nothing about the job"_s;
    // Not watched to its end: whatever was counted, the outcome is unknown.
    if (group->isOutcomeUnknown)
        return group->lastError.isEmpty() ? u"rclone forgot the job before its outcome was known"_s : group->lastError;
    if (group->errors > 0)
        return group->lastError.isEmpty() ? u"rclone reported %1 error(s)"_s.arg(group->errors) : group->lastError;
    return QString();
}

// Follows a started job until it reports its end or `limit` has passed, whichever is first. Both
// ways meet in the shared state, which releases the latch once. The result carries either the
// job's group or the timeout mark; judging the group is left to failureOf().
QCoro::Task<BatchJobWaitResult> BatchStepExecutors::waitForJob(BatchJobRunner *runner, qint64 jobId,
                                                              BatchJobWatch watch, Ms limit)
{
    // The wait can outlast the runner; the guard is what allows the clean-up after it.
    const QPointer<BatchJobRunner> guard(runner);
    auto shared = std::make_shared<JobWaitShared>();
    SignalLatch latch;
    // The latch lives in this coroutine's frame while the shared state may live longer, which is
    // why the pointer is taken back after the wait.
    shared->latch = &latch;
    // Registers the job together with its own connection, so that the runner knows what is running
    // while this coroutine is suspended.
    runner->setCurrentJob(jobId, watch.connection);

    JobFetchOptions options;
    options.jobGroupVisible = watch.visible;
    options.jobName = watch.jobName;
    // Followed on the rclone the step started it on, whatever is selected
    // while it runs.
    options.connection = watch.connection;
    // Captures the shared state by value: the monitor may call this long after the wait has ended.
    options.onJobFinished = [shared](JobGroupInfoPtr group) { return reportJobEnd(shared, std::move(group)); };
    const Clock::TimerId timer =
        Clock::get().callLater(limit, &latch, [shared] { shared->settle(nullptr, true); });
    // Not awaited: the monitor takes the job over.
    startTask(JobStatusNotifier::instance().addJobStatusFetch(jobId, watch.folders, watch.destination, watch.type,
                                                              watch.source, options),
              QStringLiteral("Watching a job"));

    // A report that arrives before this line is not lost: the release is queued, so it runs from
    // the event loop, which gets its turn only once this coroutine waits.
    co_await latch.wait();
    // The timer may still be pending when the job ended in time.
    Clock::get().cancel(timer);
    shared->latch = nullptr;
    // Cleared only if the runner still holds this very job; a newer entry must not be wiped.
    if (guard && guard->currentJobId() == jobId)
        guard->clearCurrentJob();
    BatchJobWaitResult result;
    result.timedOut = shared->timedOut;
    result.group = shared->group;
    co_return result;
}

// Creates `folder_name` below `path`. An empty path is allowed and means the top of the remote, so
// only the remote and the name are required.
QCoro::Task<BatchStepResult> BatchStepExecutors::executeMkdir(BatchJobRunner *runner, QString stepId, Params params)
{
    try {
        const QString remote = params.value(u"remote"_s);
        const QString path = params.value(u"path"_s);
        const QString folderName = params.value(u"folder_name"_s);
        if (remote.isEmpty() || folderName.isEmpty())
            co_return stepFailure(stepId, u"Missing required parameters: remote or folder_name"_s);
        // Filled by the helpers below when they return no value; it means nothing otherwise.
        BatchStepResult failure;
        const std::optional<Place> place =
            stepPlace(runner, stepId, remote, BatchGlob::joinPosix(path, folderName), u"create"_s, &failure);
        if (!place)
            co_return failure;
        // What is sent to rclone is the judged value, not the place read above, so this step
        // cannot reach the API call without the check.
        const std::optional<CheckedPlace> made =
            co_await judgedPlace(stepId, PlaceGuard::Action::writeOnly, *place, &failure);
        if (!made)
            co_return failure;
        const qint64 id = co_await API::createDirectoryJob(*made, JobGroupType::newFolder, runner->handle(), true);
        if (id < 0)
            co_return stepFailure(stepId, u"Failed to start mkdir job"_s);
        // For an id of 0 there is no job to follow, and the step goes straight to its success.
        if (id > 0) {
            BatchJobWatch watch;
            watch.folders = {place->text()};
            watch.destination = place->text();
            watch.connection = place->connection();
            watch.type = JobGroupType::newFolder;
            watch.visible = showSyncJobs();
            watch.jobName = u"Batch: Create "_s + folderName;
            const BatchJobWaitResult waited = co_await waitForJob(runner, id, watch, runner->timeLimits().mkdir);
            if (waited.timedOut)
                co_return stepFailure(stepId, u"Timeout waiting for mkdir to complete"_s);
            // Inside this block the name stands for the text of failureOf() and hides the step
            // result declared above.
            const QString failure = failureOf(waited.group);
            if (!failure.isEmpty())
                co_return stepFailure(stepId, failure);
        }
        // full_path is the path as the place reads it, while folder_name is the parameter as
        // written.
        co_return stepSuccess(stepId, {{u"full_path"_s, place->path()},
                                       {u"folder_name"_s, folderName},
                                       {u"created_at"_s, Clock::get().now().toString(u"yyyy-MM-dd HH:mm:ss"_s)}});
    } catch (const std::exception &e) {
        // Turns an exception into a failed step, so that the runner gets a result with the step's
        // id and a readable text.
        co_return stepFailure(stepId, u"mkdir failed: "_s + exceptionText(e));
    }
}

// One body for both kinds of folder transfer; `type` selects the check, the rclone call and,
// through the word below, the wording. The difference matters: a sync also deletes what the
// destination has and the source lacks, a copy leaves it.
QCoro::Task<BatchStepResult> BatchStepExecutors::executeSyncOrCopyFolder(BatchJobRunner *runner, QString stepId,
                                                                        Params params, JobGroupType type)
{
    const QString t = type == JobGroupType::sync ? u"Sync"_s : u"Copy"_s;
    try {
        const QString srcRemote = params.value(u"src_remote"_s);
        const QString dstRemote = params.value(u"dst_remote"_s);
        const QString dstPath = params.value(u"dst_path"_s);
        if (srcRemote.isEmpty() || dstRemote.isEmpty())
            co_return stepFailure(stepId, u"Missing required parameters: src_remote or dst_remote"_s);
        BatchStepResult failure;
        const std::optional<Place> source =
            stepPlace(runner, stepId, srcRemote, params.value(u"src_path"_s), t.toLower() + u" from"_s, &failure);
        // Read only when the source was accepted, so a failure of the source is not overwritten by
        // one of the destination.
        const std::optional<Place> destination =
            source ? stepPlace(runner, stepId, dstRemote, dstPath, t.toLower() + u" into"_s, &failure) : std::nullopt;
        if (!destination)
            co_return failure;
        // Both sides judged together: one folder may have two names.
        const std::optional<CheckedPair> places = co_await judgedPair(
            stepId, type == JobGroupType::sync ? PlaceGuard::PairAction::sync : PlaceGuard::PairAction::copy, *source,
            *destination, &failure);
        if (!places)
            co_return failure;
        // Starts as "not started", so the test below fails the step unless a call gave an id.
        qint64 id = -1;
        if (type == JobGroupType::sync)
            id = co_await API::syncSyncJob(*places, type, runner->handle());
        else
            id = co_await API::syncCopyJob(*places, type, runner->handle());
        if (id < 0)
            co_return stepFailure(stepId, u"Failed to start "_s + t + u" job"_s);
        // Stays null when there was no job to follow; the counts in the outputs are then 0.
        JobGroupInfoPtr group;
        if (id > 0) {
            BatchJobWatch watch;
            watch.folders = {refreshEntry(*destination)};
            watch.destination = destination->text();
            watch.connection = destination->connection();
            watch.type = type;
            watch.source = source->text();
            watch.visible = showSyncJobs();
            watch.jobName = u"Batch: "_s + t;
            const BatchJobWaitResult waited = co_await waitForJob(runner, id, watch, runner->timeLimits().transfer);
            if (waited.timedOut)
                co_return stepFailure(stepId, u"Timeout waiting for "_s + t + u" to complete"_s);
            const QString failure = failureOf(waited.group);
            if (!failure.isEmpty())
                co_return stepFailure(stepId, failure);
            group = waited.group;
        }
        // dst_path is handed on as the parameter was written, not as the place reads it.
        co_return stepSuccess(stepId, {{u"files_transferred"_s, group ? group->transfers : 0},
                                       {u"total_size"_s, group ? group->totalBytes : 0},
                                       {u"dst_path"_s, dstPath}});
    } catch (const std::exception &e) {
        co_return stepFailure(stepId, t + u" failed: "_s + exceptionText(e));
    }
}

// Copies one named file, or passes over to the wildcard variant when the source path holds a
// pattern.
QCoro::Task<BatchStepResult> BatchStepExecutors::executeCopyFiles(BatchJobRunner *runner, QString stepId,
                                                                 Params params)
{
    try {
        const QString srcRemote = params.value(u"src_remote"_s);
        const QString srcPath = params.value(u"src_path"_s);
        const QString dstRemote = params.value(u"dst_remote"_s);
        const QString dstPath = params.value(u"dst_path"_s);
        if (srcRemote.isEmpty() || dstRemote.isEmpty())
            co_return stepFailure(stepId, u"Missing required parameters: src_remote or dst_remote"_s);
        // Decided on the raw text, before a place is read from it: a pattern names no single file
        // and must be split from its folder first.
        if (BatchGlob::containsWildcard(srcPath))
            co_return co_await executeCopyFilesWithWildcard(runner, stepId, srcRemote, srcPath, dstRemote, dstPath);

        // The file's own path and the target as rclone cleans them (a
        // destination written with a "/" at its end is a folder).
        BatchStepResult failure;
        const std::optional<Place> file = stepPlace(runner, stepId, srcRemote, srcPath, u"copy"_s, &failure);
        // A destination that looks like a file is the target itself, which lets the copy change
        // the name. Otherwise it is a folder and the source's name is added: docs/a.txt copied to
        // "backup/" goes to backup/a.txt. The name comes from the place already read, not from the
        // raw parameter.
        const std::optional<Place> target =
            file ? stepPlace(runner, stepId, dstRemote,
                             BatchGlob::looksLikeFile(dstPath) ? dstPath : BatchGlob::joinPosix(dstPath, file->name()),
                             u"copy into"_s, &failure)
                 : std::nullopt;
        if (!target)
            co_return failure;
        const std::optional<CheckedPair> files =
            co_await judgedPair(stepId, PlaceGuard::PairAction::copyFile, *file, *target, &failure);
        if (!files)
            co_return failure;
        const qint64 id = co_await API::copyFileJob(*files, true, JobGroupType::copy, runner->handle());
        if (id < 0)
            co_return stepFailure(stepId, u"Failed to start copy file job"_s);
        JobGroupInfoPtr group;
        // As in the other steps, an id of 0 leaves nothing to wait for; the group then stays null
        // and total_size is 0.
        if (id > 0) {
            BatchJobWatch watch;
            watch.folders = {refreshEntry(*target)};
            watch.destination = target->text();
            watch.connection = target->connection();
            watch.type = JobGroupType::copy;
            watch.source = file->text();
            watch.visible = showSyncJobs();
            watch.jobName = u"Batch: copy file"_s;
            const BatchJobWaitResult waited = co_await waitForJob(runner, id, watch, runner->timeLimits().transfer);
            if (waited.timedOut)
                co_return stepFailure(stepId, u"Timeout waiting for copy file to complete"_s);
            const QString failure = failureOf(waited.group);
            if (!failure.isEmpty())
                co_return stepFailure(stepId, failure);
            group = waited.group;
        }
        // The count is fixed at 1, since this path handles one file and is reached only when its
        // copy did not fail. dst_path is the final target with the file name, not the folder from
        // the parameter.
        co_return stepSuccess(stepId, {{u"files_transferred"_s, 1},
                                       {u"total_size"_s, group ? group->totalBytes : 0},
                                       {u"dst_path"_s, target->path()}});
    } catch (const std::exception &e) {
        co_return stepFailure(stepId, u"copy file failed: "_s + exceptionText(e));
    }
}

// Lists the folder in front of the pattern, keeps the files that match and copies them one after
// another, each as its own job. A file that fails does not stop the others, but it fails the step
// at the end. When nothing matches, the step succeeds with counts of 0.
QCoro::Task<BatchStepResult> BatchStepExecutors::executeCopyFilesWithWildcard(BatchJobRunner *runner, QString stepId,
                                                                             QString srcRemote, QString srcPath,
                                                                             QString dstRemote, QString dstPath)
{
    const QPointer<BatchJobRunner> guard(runner);
    try {
        // The first part is the folder to list, the second the pattern to match below it.
        const QPair<QString, QString> split = BatchGlob::parseWildcardPath(srcPath);
        const QString pattern = split.second;
        BatchStepResult failure;
        const std::optional<Place> base = stepPlace(runner, stepId, srcRemote, split.first, u"copy from"_s, &failure);
        const std::optional<Place> into =
            base ? stepPlace(runner, stepId, dstRemote, dstPath, u"copy into"_s, &failure) : std::nullopt;
        if (!into)
            co_return failure;
        // Only a "**" makes the step look into subfolders; without it a single listing is enough.
        const bool recursive = pattern.contains(u"**"_s);
        // An entry's path below the base, from the paths of their places.
        const QString basePath = base->path();
        const auto below = [&basePath](const FileItemPtr &entry) {
            QString text = entry->Path.mid(basePath.size());
            if (text.startsWith(u'/'))
                text.remove(0, 1);
            return text;
        };

        QString listError;
        const auto listed = co_await listForWildcard(runner, *base, recursive, &listError);
        // Tested before the list: with the runner gone the run is over, whatever the listing
        // brought.
        if (!guard)
            co_return stepFailure(stepId, u"Cancelled by user"_s);
        if (!listed) {
            // A cancel is passed on in its plain wording, without the "copyFiles failed" prefix
            // that a real listing error gets.
            if (listError == u"Cancelled by user"_s)
                co_return stepFailure(stepId, listError);
            co_return stepFailure(stepId, u"copyFiles failed: "_s + listError);
        }

        const QRegularExpression expression = BatchGlob::compile(wildcardToRegExpPattern(pattern, WildcardReach::path));
        struct Match {
            FileItemPtr entry;
            QString relative;
        };
        QList<Match> matches;
        for (const FileItemPtr &entry : *listed) {
            // Only files are copied. In a recursive listing the contents of a folder are entries
            // of their own, so nothing is lost by skipping the folder.
            if (entry->IsDir)
                continue;
            // A recursive pattern is held against the path below the base, a plain one against the
            // bare name.
            const QString text = recursive ? below(entry) : entry->Name;
            // The whole text must match, so a pattern that fits just a part of a name does not
            // select the file. The text is stored to build the target later.
            if (BatchGlob::matchesWhole(expression, text))
                matches.append({entry, text});
        }

        QStringList copiedNames;
        qint64 copiedBytes = 0;
        int failed = 0;
        QString lastError;
        // The target paths used so far in this step.
        QSet<QString> destinations;
        for (const Match &match : std::as_const(matches)) {
            // The place where a cancel takes hold between two files; those copied before it stay
            // at the destination.
            if (!guard || guard->isCancelled())
                co_return stepFailure(stepId, u"Cancelled by user"_s);
            // Below a folder the subfolders are kept: from the base docs, docs/a/x.txt goes to
            // a/x.txt in the destination. From the top of a remote only the name is kept, so
            // a/x.txt and b/x.txt would both become x.txt, and the test below counts the second as
            // failed.
            const QString relative = recursive && !base->atTop() ? match.relative : match.entry->Name;
            const Place target = into->child(relative);
            // Two matches with one destination: the second would silently
            // replace the first.
            if (destinations.contains(target.path())) {
                ++failed;
                lastError = u"Failed to copy %1: another matched file was already copied to %2"_s.arg(
                    match.entry->Name, target.path());
                continue;
            }
            // Entered before the copy, so the target stays taken even if this copy fails.
            destinations.insert(target.path());
            // The source is built again from the base and the entry's path below it, since the
            // target's relative path may have lost its subfolders.
            const bool copied = co_await copySingleFile(
                runner, base->child(below(match.entry)), target);
            if (!guard)
                co_return stepFailure(stepId, u"Cancelled by user"_s);
            if (copied) {
                copiedNames.append(match.entry->Name);
                // rclone gives a size of -1 when it is unknown; such a file adds nothing instead
                // of lowering the sum.
                copiedBytes += qMax<qint64>(match.entry->Size, 0);
            } else {
                ++failed;
                // Holds just the latest failure. The difference between matched_count and
                // files_transferred shows how many files are affected.
                lastError = u"Failed to copy "_s + match.entry->Name;
            }
        }

        // Built once for both outcomes, so a failed step also tells what did arrive: 3 matches
        // with 1 failure give matched_count 3 and files_transferred 2.
        const QVariantMap outputs{{u"files_transferred"_s, qint64(copiedNames.size())},
                                  {u"total_size"_s, copiedBytes},
                                  {u"dst_path"_s, dstPath},
                                  {u"file_list"_s, namesJson(copiedNames)},
                                  {u"matched_count"_s, qint64(matches.size())}};
        // A file that was matched and not copied fails the step: the run
        // must not go on as if every file had arrived.
        if (failed > 0)
            co_return stepFailure(stepId, lastError, outputs);
        co_return stepSuccess(stepId, outputs);
    } catch (const std::exception &e) {
        co_return stepFailure(stepId, u"copyFiles failed: "_s + exceptionText(e));
    }
}

// Serves both the move and the rename step. They differ in one point: with `rename` set, a taken
// target name is refused before anything is sent.
QCoro::Task<BatchStepResult> BatchStepExecutors::executeMove(BatchJobRunner *runner, QString stepId, Params params,
                                                             bool rename)
{
    try {
        const QString srcRemote = params.value(u"src_remote"_s);
        const QString srcPath = params.value(u"src_path"_s);
        const QString dstRemote = params.value(u"dst_remote"_s);
        const QString dstPath = params.value(u"dst_path"_s);
        if (srcRemote.isEmpty() || dstRemote.isEmpty())
            co_return stepFailure(stepId, u"Missing required parameters: src_remote or dst_remote"_s);
        // "./keep", "keep/" or "x/../keep" is "keep" to rclone: the checks,
        // the free-name check of a rename and the move take that one text.
        BatchStepResult failure;
        // The places read here are used for the checks and for the call, while the outputs at the
        // end return the paths as the step wrote them.
        const std::optional<Place> source = stepPlace(runner, stepId, srcRemote, srcPath, u"move"_s, &failure);
        const std::optional<Place> destination =
            source ? stepPlace(runner, stepId, dstRemote, dstPath, u"move into"_s, &failure) : std::nullopt;
        if (!destination)
            co_return failure;
        // A move empties its source: never a root; nor does it write into one.
        // Both sides judged together: one folder may have two names.
        const std::optional<CheckedPair> places =
            co_await judgedPair(stepId, PlaceGuard::PairAction::move, *source, *destination, &failure);
        if (!places)
            co_return failure;
        // A rename never replaces what already has the new name.
        if (rename) {
            // Asked after the judging, so a refused place is not looked up, and right before the
            // move, which keeps the time short in which the name could be taken.
            const std::optional<QString> taken = co_await FileOperation::renameTargetRefusal(*source, *destination);
            if (taken)
                co_return stepFailure(stepId, *taken);
        }
        const QVariant reply = co_await API::syncMoveJob(*places, JobGroupType::move, runner->handle());
        // This call returns a raw reply instead of an id. A reply without an id is treated like a
        // negative one: the move did not start.
        const std::optional<qint64> id = API::extractJobId(reply);
        if (!id || *id < 0)
            co_return stepFailure(stepId, u"Failed to start move job"_s);
        if (*id > 0) {
            BatchJobWatch watch;
            watch.folders = {refreshEntry(*destination)};
            watch.destination = destination->text();
            watch.connection = destination->connection();
            watch.type = JobGroupType::move;
            watch.source = source->text();
            watch.visible = showSyncJobs();
            watch.jobName = u"Batch: move"_s;
            const BatchJobWaitResult waited = co_await waitForJob(runner, *id, watch, runner->timeLimits().transfer);
            if (waited.timedOut)
                co_return stepFailure(stepId, u"Timeout waiting for move to complete"_s);
            const QString failure = failureOf(waited.group);
            if (!failure.isEmpty())
                co_return stepFailure(stepId, failure);
        }
        // Slashes at the end would leave an empty last part. "a/b//" is cut to "a/b", whose part
        // after the last slash is "b"; a plain "b" has no slash, so the search gives -1 and the
        // text is taken from position 0. A lone "/" is kept and yields an empty name.
        QString trimmed = dstPath;
        while (trimmed.endsWith(u'/') && trimmed.size() > 1)
            trimmed.chop(1);
        co_return stepSuccess(stepId, {{u"old_path"_s, srcPath},
                                       {u"new_path"_s, dstPath},
                                       {u"target_name"_s, trimmed.mid(trimmed.lastIndexOf(u'/') + 1)}});
    } catch (const std::exception &e) {
        co_return stepFailure(stepId, u"move failed: "_s + exceptionText(e));
    }
}

// Removes a folder with everything in it. Unlike the other steps it insists on a path: an empty
// one would mean the top of the remote.
QCoro::Task<BatchStepResult> BatchStepExecutors::executeDelete(BatchJobRunner *runner, QString stepId, Params params)
{
    try {
        const QString remote = params.value(u"remote"_s);
        const QString path = params.value(u"path"_s);
        if (remote.isEmpty() || path.isEmpty())
            co_return stepFailure(stepId, u"Missing required parameters: remote or path"_s);
        BatchStepResult failure;
        const std::optional<Place> place = stepPlace(runner, stepId, remote, path, u"delete"_s, &failure);
        if (!place)
            co_return failure;
        // A purge of a root would remove everything on the remote, the drive
        // or the home folder.
        const std::optional<CheckedPlace> purged =
            co_await judgedPlace(stepId, PlaceGuard::Action::destroy, *place, &failure);
        if (!purged)
            co_return failure;
        // A purge deletes the contents along with the folder and takes no account of filters, so
        // only the judged place is passed to it.
        const qint64 id = co_await API::purgeJob(*purged, runner->handle());
        if (id < 0)
            co_return stepFailure(stepId, u"Failed to start delete job"_s);
        if (id > 0) {
            BatchJobWatch watch;
            // With nothing being written, the watch gets no destination; the place appears as the
            // source and as the folder to reload.
            watch.folders = {place->text()};
            watch.connection = place->connection();
            watch.type = JobGroupType::del;
            watch.source = place->text();
            watch.visible = showSyncJobs();
            watch.jobName = u"Batch: delete"_s;
            const BatchJobWaitResult waited = co_await waitForJob(runner, id, watch, runner->timeLimits().deletion);
            if (waited.timedOut)
                co_return stepFailure(stepId, u"Timeout waiting for delete to complete"_s);
            const QString failure = failureOf(waited.group);
            // A job that ran and failed still reports its path with is_success false. The failures
            // before this point, such as a job not started or a timeout, carry no outputs.
            if (!failure.isEmpty())
                co_return stepFailure(stepId, failure, {{u"deleted_path"_s, place->path()}, {u"is_success"_s, false}});
        }
        co_return stepSuccess(stepId, {{u"deleted_path"_s, place->path()}, {u"is_success"_s, true}});
    } catch (const std::exception &e) {
        co_return stepFailure(stepId, u"delete failed: "_s + exceptionText(e));
    }
}

// Lists one folder, without its subfolders, and reports names, count and size. It starts no job,
// so there is no time limit from the runner here and nothing to cancel through it.
QCoro::Task<BatchStepResult> BatchStepExecutors::executeFilelist(BatchJobRunner *runner, QString stepId, Params params)
{
    try {
        const QString remote = params.value(u"remote"_s);
        // The default applies only when the parameter is absent. One that is present but empty is
        // treated as "*" further down and is also reported as "*".
        const QString pattern = params.value(u"pattern"_s, u"*"_s);
        if (remote.isEmpty())
            co_return stepFailure(stepId, u"Missing required parameters: remote"_s);
        BatchStepResult failure;
        const std::optional<Place> place = stepPlace(runner, stepId, remote, params.value(u"path"_s), u"list"_s, &failure);
        if (!place)
            co_return failure;
        const QString fs = place->rcFs();
        const QString p = place->rcPath();
        const std::optional<QList<FileItemPtr>> listed = co_await API::tryFetchChildFileItems(folderItem(*place), false);
        // A failed listing must fail the step; an empty list would read as an empty folder to the
        // steps after it.
        if (!listed)
            co_return stepFailure(stepId, u"filelist failed: could not list "_s + place->text());
        QList<FileItemPtr> kept = *listed;
        // "*" and an empty pattern keep everything, so no expression is built for them.
        if (!pattern.isEmpty() && pattern != u"*"_s) {
            // Matched on the name alone, as the listing has one level; files and folders are both
            // tested.
            const QRegularExpression expression = BatchGlob::compile(wildcardToRegExpPattern(pattern, WildcardReach::name));
            kept.clear();
            for (const FileItemPtr &entry : *listed) {
                if (BatchGlob::matchesWhole(expression, entry->Name))
                    kept.append(entry);
            }
        }
        QStringList names;
        qint64 size = 0;
        for (const FileItemPtr &entry : std::as_const(kept)) {
            names.append(entry->Name);
            // Folders count in file_count and file_list but not in the size: a folder and a file
            // of 10 bytes give a count of 2 and a total of 10. Negative sizes add 0.
            if (!entry->IsDir)
                size += qMax<qint64>(entry->Size, 0);
        }
        // remote and path are given in the form used for calls to rclone, which may differ from
        // the parameters as written.
        co_return stepSuccess(stepId, {{u"file_count"_s, qint64(kept.size())},
                                       {u"file_list"_s, namesJson(names)},
                                       {u"total_size"_s, size},
                                       {u"pattern"_s, pattern.isEmpty() ? u"*"_s : pattern},
                                       {u"remote"_s, fs},
                                       {u"path"_s, p}});
    } catch (const std::exception &e) {
        co_return stepFailure(stepId, u"filelist failed: "_s + exceptionText(e));
    }
}

// Has to run before the runner is started. The lambdas capture nothing and pass the id and the
// parameters by value, so each task owns its data and does not depend on the step object that was
// handed in.
void BatchStepExecutors::install(BatchJobRunner &runner)
{
    using Task = QCoro::Task<BatchStepResult>;
    runner.setExecutor(BatchStepType::mkdir, [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        return executeMkdir(r, s.id(), std::move(p));
    });
    // Shared by two step types: copy and copyFolder do the same work.
    const auto copyFolder = [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        return executeSyncOrCopyFolder(r, s.id(), std::move(p), JobGroupType::copy);
    };
    runner.setExecutor(BatchStepType::copy, copyFolder);
    runner.setExecutor(BatchStepType::copyFolder, copyFolder);
    runner.setExecutor(BatchStepType::sync, [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        return executeSyncOrCopyFolder(r, s.id(), std::move(p), JobGroupType::sync);
    });
    runner.setExecutor(BatchStepType::copyFiles, [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        return executeCopyFiles(r, s.id(), std::move(p));
    });
    runner.setExecutor(BatchStepType::move, [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        return executeMove(r, s.id(), std::move(p));
    });
    runner.setExecutor(BatchStepType::rename, [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        // The last argument turns on the check for a taken name; the move step above leaves it
        // out.
        return executeMove(r, s.id(), std::move(p), true);
    });
    runner.setExecutor(BatchStepType::del, [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        return executeDelete(r, s.id(), std::move(p));
    });
    runner.setExecutor(BatchStepType::filelist, [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        return executeFilelist(r, s.id(), std::move(p));
    });
}
