#include "controller/batch/batch_step_executors.h"

#include "controller/api.h"
#include "controller/batch/batch_glob.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/workflow.h"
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
    appLogError(u"Batch step "_s + stepId + u": "_s + RootGuard::describe(hit, action));
    return stepFailure(stepId, PlaceGuard::refusalText(hit));
}

// `path` below `remote` as rclone cleans it (RootGuard::cleanedPath): the
// one text the step's checks judge and its call sends. nullopt, with the
// step's failure naming the place, when a ".." leads out of the root.
std::optional<QString> cleanStepPath(const QString &stepId, const QString &remote, const QString &path,
                                     const QString &action, BatchStepResult *failure)
{
    RootGuard::Hit hit;
    const std::optional<QString> cleaned = RootGuard::cleanedPath(remote, path, &hit);
    if (!cleaned)
        *failure = placeRefused(stepId, hit, action);
    return cleaned;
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
    return SettingsController::instance().state()->showSyncJobs;
}

// The folder the explorer reloads after a job on a one-text location.
QString refreshEntry(const QPair<QString, bool> &location)
{
    return location.second ? u"/:"_s + location.first : location.first;
}

QString namesJson(const QStringList &names)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
}

// Settles a wait once: the first report counts, later ones (after the
// time limit, or a second report) are ignored.
struct JobWaitShared {
    bool settled = false;
    bool timedOut = false;
    JobGroupInfoPtr group;
    QPointer<SignalLatch> latch;

    void settle(JobGroupInfoPtr g, bool byTimeout)
    {
        if (settled)
            return;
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

QCoro::Task<> reportJobEnd(std::shared_ptr<JobWaitShared> shared, JobGroupInfoPtr group)
{
    shared->settle(std::move(group), false);
    co_return;
}

// One file of a wildcard copy: true when rclone copied it.
QCoro::Task<bool> copySingleFile(BatchJobRunner *runner, QString srcRemote, QString srcPath, QString dstRemote,
                                 QString dstPath)
{
    const QPointer<BatchJobRunner> guard(runner);
    const qint64 id = co_await API::copyFileJob(srcRemote, srcPath, dstRemote, dstPath, true, JobGroupType::copy,
                                                runner->handle());
    if (id < 0)
        co_return false;
    if (id == 0)
        co_return true;
    if (!guard)
        co_return false;
    BatchJobWatch watch;
    watch.destination = dstRemote + u':' + dstPath;
    watch.type = JobGroupType::copy;
    watch.source = srcRemote + u':' + srcPath;
    watch.visible = false;
    watch.jobName = u"Batch: copy file"_s;
    const BatchJobWaitResult waited =
        co_await BatchStepExecutors::waitForJob(runner, id, watch, runner->timeLimits().perWildcardFile);
    co_return !waited.timedOut && BatchStepExecutors::failureOf(waited.group).isEmpty();
}

// The entries of a folder, and with `recursive` those of every folder below
// it (each folder's subtree after the folder's own listing); nullopt with
// `error` set when a listing failed or the run was cancelled.
QCoro::Task<std::optional<QList<FileItemPtr>>> listForWildcard(BatchJobRunner *runner, QString fs, QString path,
                                                               bool recursive, QString *error)
{
    const QPointer<BatchJobRunner> guard(runner);
    QString remote = fs;
    if (remote.endsWith(u':'))
        remote.chop(1);
    FileItemPtr folder = FileItem::folder(remote, path);
    folder->Name = path.mid(path.lastIndexOf(u'/') + 1);
    const std::optional<QList<FileItemPtr>> listed = co_await API::tryFetchChildFileItems(folder, false);
    if (!listed) {
        *error = u"could not list "_s + fs + path;
        co_return std::nullopt;
    }
    QList<FileItemPtr> out = *listed;
    if (!recursive)
        co_return out;
    for (const FileItemPtr &entry : *listed) {
        if (!entry->IsDir)
            continue;
        if (!guard || guard->isCancelled()) {
            *error = u"Cancelled by user"_s;
            co_return std::nullopt;
        }
        const auto below = co_await listForWildcard(runner, fs, entry->Path, true, error);
        if (!below)
            co_return std::nullopt;
        out += *below;
    }
    co_return out;
}
} // namespace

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

QCoro::Task<BatchJobWaitResult> BatchStepExecutors::waitForJob(BatchJobRunner *runner, qint64 jobId,
                                                              BatchJobWatch watch, Ms limit)
{
    const QPointer<BatchJobRunner> guard(runner);
    auto shared = std::make_shared<JobWaitShared>();
    SignalLatch latch;
    shared->latch = &latch;
    runner->setCurrentJob(jobId);

    JobFetchOptions options;
    options.jobGroupVisible = watch.visible;
    options.jobName = watch.jobName;
    options.onJobFinished = [shared](JobGroupInfoPtr group) { return reportJobEnd(shared, std::move(group)); };
    const Clock::TimerId timer =
        Clock::get().callLater(limit, &latch, [shared] { shared->settle(nullptr, true); });
    // Not awaited: the monitor takes the job over.
    startTask(JobStatusNotifier::instance().addJobStatusFetch(jobId, watch.folders, watch.destination, watch.type,
                                                              watch.source, options),
              QStringLiteral("Watching a job"));

    co_await latch.wait();
    Clock::get().cancel(timer);
    shared->latch = nullptr;
    if (guard && guard->currentJobId() == jobId)
        guard->clearCurrentJob();
    BatchJobWaitResult result;
    result.timedOut = shared->timedOut;
    result.group = shared->group;
    co_return result;
}

QCoro::Task<BatchStepResult> BatchStepExecutors::executeMkdir(BatchJobRunner *runner, QString stepId, Params params)
{
    try {
        const QString remote = params.value(u"remote"_s);
        const QString path = params.value(u"path"_s);
        const QString folderName = params.value(u"folder_name"_s);
        if (remote.isEmpty() || folderName.isEmpty())
            co_return stepFailure(stepId, u"Missing required parameters: remote or folder_name"_s);
        const QPair<QString, QString> location = getFsPath(remote, path);
        const QString fs = location.first;
        BatchStepResult failure;
        const std::optional<QString> cleaned =
            cleanStepPath(stepId, remote, BatchGlob::joinPosix(location.second, folderName), u"create"_s, &failure);
        if (!cleaned)
            co_return failure;
        const QString fullPath = *cleaned;
        const qint64 id = co_await API::createDirectoryJob(fs, fullPath, JobGroupType::newFolder, runner->handle(), true);
        if (id < 0)
            co_return stepFailure(stepId, u"Failed to start mkdir job"_s);
        if (id > 0) {
            BatchJobWatch watch;
            watch.folders = {fs + fullPath};
            watch.destination = fs + fullPath;
            watch.type = JobGroupType::newFolder;
            watch.visible = showSyncJobs();
            watch.jobName = u"Batch: Create "_s + folderName;
            const BatchJobWaitResult waited = co_await waitForJob(runner, id, watch, runner->timeLimits().mkdir);
            if (waited.timedOut)
                co_return stepFailure(stepId, u"Timeout waiting for mkdir to complete"_s);
            const QString failure = failureOf(waited.group);
            if (!failure.isEmpty())
                co_return stepFailure(stepId, failure);
        }
        co_return stepSuccess(stepId, {{u"full_path"_s, fullPath},
                                       {u"folder_name"_s, folderName},
                                       {u"created_at"_s, Clock::get().now().toString(u"yyyy-MM-dd HH:mm:ss"_s)}});
    } catch (const std::exception &e) {
        co_return stepFailure(stepId, u"mkdir failed: "_s + exceptionText(e));
    }
}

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
        const std::optional<QString> from =
            cleanStepPath(stepId, srcRemote, params.value(u"src_path"_s), t.toLower() + u" from"_s, &failure);
        const std::optional<QString> to =
            from ? cleanStepPath(stepId, dstRemote, dstPath, t.toLower() + u" into"_s, &failure) : std::nullopt;
        if (!to)
            co_return failure;
        const auto source = makeFsString(srcRemote, *from);
        const auto destination = makeFsString(dstRemote, *to);
        const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
        if (const auto hit = co_await PlaceGuard::checkDestination(connection, destination.first, QString()))
            co_return placeRefused(stepId, *hit, t.toLower() + u" into"_s);
        const qint64 id = type == JobGroupType::sync
                              ? co_await API::syncSyncJob(source.first, destination.first, type, runner->handle())
                              : co_await API::syncCopyJob(source.first, destination.first, type, runner->handle());
        if (id < 0)
            co_return stepFailure(stepId, u"Failed to start "_s + t + u" job"_s);
        JobGroupInfoPtr group;
        if (id > 0) {
            BatchJobWatch watch;
            watch.folders = {refreshEntry(destination)};
            watch.destination = destination.first;
            watch.type = type;
            watch.source = source.first;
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
        co_return stepSuccess(stepId, {{u"files_transferred"_s, group ? group->transfers : 0},
                                       {u"total_size"_s, group ? group->totalBytes : 0},
                                       {u"dst_path"_s, dstPath}});
    } catch (const std::exception &e) {
        co_return stepFailure(stepId, t + u" failed: "_s + exceptionText(e));
    }
}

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
        if (BatchGlob::containsWildcard(srcPath))
            co_return co_await executeCopyFilesWithWildcard(runner, stepId, srcRemote, srcPath, dstRemote, dstPath);

        // The file's own path and the target as rclone cleans them (a
        // destination written with a "/" at its end is a folder).
        BatchStepResult failure;
        const std::optional<QString> file = cleanStepPath(stepId, srcRemote, srcPath, u"copy"_s, &failure);
        const QString fileName = file ? file->mid(file->lastIndexOf(u'/') + 1) : QString();
        const std::optional<QString> cleanedTarget =
            file ? cleanStepPath(stepId, dstRemote,
                                 BatchGlob::looksLikeFile(dstPath) ? dstPath : BatchGlob::joinPosix(dstPath, fileName),
                                 u"copy into"_s, &failure)
                 : std::nullopt;
        if (!cleanedTarget)
            co_return failure;
        const QString target = *cleanedTarget;
        const qint64 id =
            co_await API::copyFileJob(srcRemote, *file, dstRemote, target, true, JobGroupType::copy, runner->handle());
        if (id < 0)
            co_return stepFailure(stepId, u"Failed to start copy file job"_s);
        JobGroupInfoPtr group;
        if (id > 0) {
            BatchJobWatch watch;
            const auto destination = makeFsString(dstRemote, target);
            watch.folders = {refreshEntry(destination)};
            watch.destination = destination.first;
            watch.type = JobGroupType::copy;
            watch.source = srcRemote + u':' + *file;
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
        co_return stepSuccess(stepId, {{u"files_transferred"_s, 1},
                                       {u"total_size"_s, group ? group->totalBytes : 0},
                                       {u"dst_path"_s, target}});
    } catch (const std::exception &e) {
        co_return stepFailure(stepId, u"copy file failed: "_s + exceptionText(e));
    }
}

QCoro::Task<BatchStepResult> BatchStepExecutors::executeCopyFilesWithWildcard(BatchJobRunner *runner, QString stepId,
                                                                             QString srcRemote, QString srcPath,
                                                                             QString dstRemote, QString dstPath)
{
    const QPointer<BatchJobRunner> guard(runner);
    try {
        const QPair<QString, QString> split = BatchGlob::parseWildcardPath(srcPath);
        const QString pattern = split.second;
        BatchStepResult failure;
        const std::optional<QString> base = cleanStepPath(stepId, srcRemote, split.first, u"copy from"_s, &failure);
        const std::optional<QString> into =
            base ? cleanStepPath(stepId, dstRemote, dstPath, u"copy into"_s, &failure) : std::nullopt;
        if (!into)
            co_return failure;
        // The fs and the path inside it from the one cleaned text (a drive
        // letter moves into the fs).
        const QPair<QString, QString> location = getFsPath(srcRemote, *base);
        const QString fs = location.first;
        const QString basePath = location.second;
        const bool recursive = pattern.contains(u"**"_s);

        QString listError;
        const auto listed = co_await listForWildcard(runner, fs, basePath, recursive, &listError);
        if (!guard)
            co_return stepFailure(stepId, u"Cancelled by user"_s);
        if (!listed) {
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
            if (entry->IsDir)
                continue;
            QString text = entry->Name;
            if (recursive) {
                text = entry->Path.mid(basePath.size());
                if (text.startsWith(u'/'))
                    text.remove(0, 1);
            }
            if (BatchGlob::matchesWhole(expression, text))
                matches.append({entry, text});
        }

        QStringList copiedNames;
        qint64 copiedBytes = 0;
        int failed = 0;
        QString lastError;
        QSet<QString> destinations;
        for (const Match &match : std::as_const(matches)) {
            if (!guard || guard->isCancelled())
                co_return stepFailure(stepId, u"Cancelled by user"_s);
            const QString relative = recursive && !basePath.isEmpty() ? match.relative : match.entry->Name;
            const QString target = BatchGlob::joinPosix(*into, relative);
            // Two matches with one destination: the second would silently
            // replace the first.
            if (destinations.contains(target)) {
                ++failed;
                lastError = u"Failed to copy %1: another matched file was already copied to %2"_s.arg(
                    match.entry->Name, target);
                continue;
            }
            destinations.insert(target);
            const bool copied = co_await copySingleFile(runner, srcRemote, match.entry->Path, dstRemote, target);
            if (!guard)
                co_return stepFailure(stepId, u"Cancelled by user"_s);
            if (copied) {
                copiedNames.append(match.entry->Name);
                copiedBytes += qMax<qint64>(match.entry->Size, 0);
            } else {
                ++failed;
                lastError = u"Failed to copy "_s + match.entry->Name;
            }
        }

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
        const std::optional<QString> from = cleanStepPath(stepId, srcRemote, srcPath, u"move"_s, &failure);
        const std::optional<QString> to =
            from ? cleanStepPath(stepId, dstRemote, dstPath, u"move into"_s, &failure) : std::nullopt;
        if (!to)
            co_return failure;
        const auto source = makeFsString(srcRemote, *from);
        const auto destination = makeFsString(dstRemote, *to);
        // A move empties its source: never a root; nor does it write into one.
        const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
        if (const auto hit = co_await PlaceGuard::check(connection, source.first, QString()))
            co_return placeRefused(stepId, *hit, u"move"_s);
        if (const auto hit = co_await PlaceGuard::checkDestination(connection, destination.first, QString()))
            co_return placeRefused(stepId, *hit, u"move into"_s);
        // A rename never replaces what already has the new name.
        if (rename) {
            const std::optional<QString> taken =
                co_await FileOperation::renameTargetRefusal(dstRemote, *from, *to);
            if (taken)
                co_return stepFailure(stepId, *taken);
        }
        const QVariant reply =
            co_await API::syncMoveJob(source.first, destination.first, JobGroupType::move, runner->handle());
        const std::optional<qint64> id = API::extractJobId(reply);
        if (!id || *id < 0)
            co_return stepFailure(stepId, u"Failed to start move job"_s);
        if (*id > 0) {
            BatchJobWatch watch;
            watch.folders = {refreshEntry(destination)};
            watch.destination = destination.first;
            watch.type = JobGroupType::move;
            watch.source = source.first;
            watch.visible = showSyncJobs();
            watch.jobName = u"Batch: move"_s;
            const BatchJobWaitResult waited = co_await waitForJob(runner, *id, watch, runner->timeLimits().transfer);
            if (waited.timedOut)
                co_return stepFailure(stepId, u"Timeout waiting for move to complete"_s);
            const QString failure = failureOf(waited.group);
            if (!failure.isEmpty())
                co_return stepFailure(stepId, failure);
        }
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

QCoro::Task<BatchStepResult> BatchStepExecutors::executeDelete(BatchJobRunner *runner, QString stepId, Params params)
{
    try {
        const QString remote = params.value(u"remote"_s);
        const QString path = params.value(u"path"_s);
        if (remote.isEmpty() || path.isEmpty())
            co_return stepFailure(stepId, u"Missing required parameters: remote or path"_s);
        BatchStepResult failure;
        const std::optional<QString> cleaned = cleanStepPath(stepId, remote, path, u"delete"_s, &failure);
        if (!cleaned)
            co_return failure;
        const QPair<QString, QString> location = getFsPath(remote, *cleaned);
        const QString fs = location.first;
        const QString p = location.second;
        // A purge of a root would remove everything on the remote, the drive
        // or the home folder.
        const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
        if (const auto hit = co_await PlaceGuard::check(connection, fs, p))
            co_return placeRefused(stepId, *hit, u"delete"_s);
        const qint64 id = co_await API::purgeJob(fs, p, runner->handle());
        if (id < 0)
            co_return stepFailure(stepId, u"Failed to start delete job"_s);
        if (id > 0) {
            BatchJobWatch watch;
            watch.folders = {fs + p};
            watch.type = JobGroupType::del;
            watch.source = fs + p;
            watch.visible = showSyncJobs();
            watch.jobName = u"Batch: delete"_s;
            const BatchJobWaitResult waited = co_await waitForJob(runner, id, watch, runner->timeLimits().deletion);
            if (waited.timedOut)
                co_return stepFailure(stepId, u"Timeout waiting for delete to complete"_s);
            const QString failure = failureOf(waited.group);
            if (!failure.isEmpty())
                co_return stepFailure(stepId, failure, {{u"deleted_path"_s, p}, {u"is_success"_s, false}});
        }
        co_return stepSuccess(stepId, {{u"deleted_path"_s, p}, {u"is_success"_s, true}});
    } catch (const std::exception &e) {
        co_return stepFailure(stepId, u"delete failed: "_s + exceptionText(e));
    }
}

QCoro::Task<BatchStepResult> BatchStepExecutors::executeFilelist(BatchJobRunner *runner, QString stepId, Params params)
{
    Q_UNUSED(runner);
    try {
        const QString remote = params.value(u"remote"_s);
        const QString pattern = params.value(u"pattern"_s, u"*"_s);
        if (remote.isEmpty())
            co_return stepFailure(stepId, u"Missing required parameters: remote"_s);
        const QPair<QString, QString> location = getFsPath(remote, params.value(u"path"_s));
        const QString fs = location.first;
        const QString p = location.second;
        QString remoteName = fs;
        if (remoteName.endsWith(u':'))
            remoteName.chop(1);
        FileItemPtr folder = FileItem::folder(remoteName, p);
        folder->Name = p.mid(p.lastIndexOf(u'/') + 1);
        const std::optional<QList<FileItemPtr>> listed = co_await API::tryFetchChildFileItems(folder, false);
        if (!listed)
            co_return stepFailure(stepId, u"filelist failed: could not list "_s + fs + p);
        QList<FileItemPtr> kept = *listed;
        if (!pattern.isEmpty() && pattern != u"*"_s) {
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
            if (!entry->IsDir)
                size += qMax<qint64>(entry->Size, 0);
        }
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

void BatchStepExecutors::install(BatchJobRunner &runner)
{
    using Task = QCoro::Task<BatchStepResult>;
    runner.setExecutor(BatchStepType::mkdir, [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        return executeMkdir(r, s.id(), std::move(p));
    });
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
        return executeMove(r, s.id(), std::move(p), true);
    });
    runner.setExecutor(BatchStepType::del, [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        return executeDelete(r, s.id(), std::move(p));
    });
    runner.setExecutor(BatchStepType::filelist, [](BatchJobRunner *r, BatchStep s, Params p) -> Task {
        return executeFilelist(r, s.id(), std::move(p));
    });
}
