#include "controller/file_operation.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/job_group_manager.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/transfers/row_connection.h"
#include "controller/transfers/transfer_cancel.h"
#include "l10n/localization_scope.h"
#include "model/place.h"
#include "model/root_guard.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"
#include "util/rclone_path.h"
#include "util/rclone_place.h"

#include <QDir>
#include <QFileInfo>

#include <vector>

namespace {
QString remoteOf(const FileItemPtr &item)
{
    return item->Remote.value_or(QString());
}

// The connection whose rclone reads the explorer's places: the selected
// one, which the explorer lists through.
ConnectionInfoPtr explorerConnection()
{
    return ConnectionController::instance().selectedConnection();
}

// The place an item stands for, read once from the item (placeOf): what
// the action then judges, sends and records. A ".." that climbs above its
// top is refused, reported as the call `method` reports a refusal.
std::optional<Place> itemPlace(const FileItemPtr &item, const QString &action, const QString &method,
                               const QString &operation, QPointer<QObject> ref)
{
    RootGuard::Hit hit;
    std::optional<Place> place = placeOf(*item, explorerConnection(), &hit);
    if (!place)
        API::reportRefusal(hit, action, method, operation, ref);
    return place;
}

QCoro::Task<std::optional<CheckedPlace>> judged(PlaceGuard::Action action, Place place, QString method,
                                                QString operation, QPointer<QObject> ref)
{
    return API::checkedPlace(action, std::move(place), method, operation, ref);
}

// A local file or folder the user picked (an absolute path of this
// machine's rclone) as a place.
std::optional<Place> localPlace(const QString &localPath)
{
    return Place::parse(explorerConnection(), convertToPosixPath(localPath));
}

// `path` below `remote` judged for `action`: the checked place, or nullopt
// with the refusal reported as the call `method` reports one.
QCoro::Task<std::optional<CheckedPlace>> judgedAt(PlaceGuard::Action action, QString remote, QString path,
                                                  QString method, QString operation, QPointer<QObject> ref)
{
    return API::checkedPlaceAt(action, explorerConnection(), remote, path, method, operation, ref);
}

// The same for places given in their one-text form.
QCoro::Task<std::optional<CheckedPair>> judgedTexts(PlaceGuard::PairAction action, QString source,
                                                    QString destination, QString method, QString operation,
                                                    QPointer<QObject> ref)
{
    return API::checkedPairOfTexts(action, explorerConnection(), source, destination, method, operation, ref);
}

const QString kDeleteOperation = QStringLiteral("Delete");

QString joinPath(const QString &base, const QString &name)
{
    if (base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char(':')))
        return base + name;
    return base + QLatin1Char('/') + name;
}

QCoro::Task<> registerJob(qint64 jobId, QStringList folders, QString dst, JobGroupType type, QString src,
                          JobFetchOptions options)
{
    co_await JobStatusNotifier::instance().addJobStatusFetch(jobId, folders, dst, type, src, options);
}

// Waits for every task of a list (they run already: tasks start eagerly).
QCoro::Task<> awaitAll(std::vector<QCoro::Task<>> tasks)
{
    for (auto &t : tasks)
        co_await t;
}

// A job started: rclone's id (as the rc calls give it) and the connection
// whose rclone runs it (the connection of its checked places).
struct Started {
    qint64 jobId = -1;
    ConnectionInfoPtr connection;
};

// Starts the copy or move of one item from `from` to `to`: a folder by
// sync/copy or sync/move, a plain file by copyfile or movefile.
QCoro::Task<Started> startItemTransfer(QPointer<QObject> ref, FileItemPtr item, Place from, Place to, bool moving,
                                       JobGroupType type)
{
    using PairAction = PlaceGuard::PairAction;
    const PairAction action = item->IsDir ? (moving ? PairAction::move : PairAction::copy)
                                          : (moving ? PairAction::moveFile : PairAction::copyFile);
    const QString method = item->IsDir ? (moving ? QStringLiteral("syncMoveJob") : QStringLiteral("syncCopyJob"))
                                       : (moving ? QStringLiteral("moveFileJob") : QStringLiteral("copyFileJob"));
    const std::optional<CheckedPair> pair =
        co_await API::checkedPair(action, std::move(from), std::move(to), method, jobGroupTypeText(type), ref);
    if (!pair)
        co_return Started{};
    Started started{-1, pair->source().connection()};
    if (item->IsDir) {
        if (!moving) {
            started.jobId = co_await API::syncCopyJob(*pair, type, ref);
        } else {
            const QVariant reply = co_await API::syncMoveJob(*pair, type, ref);
            started.jobId = API::extractJobId(reply).value_or(-1);
        }
    } else if (!moving) {
        started.jobId = co_await API::copyFileJob(*pair, true, type, ref);
    } else {
        started.jobId = co_await API::moveFileJob(*pair, type, ref);
    }
    co_return started;
}

// The places of an item and of the folder it goes into, read once.
struct Transfer {
    Place from;
    Place into;
    Place to; // the item's place in that folder, under its name
};
std::optional<Transfer> transferOf(const FileItemPtr &item, const FileItemPtr &destination, bool moving,
                                   JobGroupType type, QPointer<QObject> ref)
{
    const QString action = moving ? PlaceGuard::actionText(PlaceGuard::Action::destroy)
                                  : PlaceGuard::actionText(PlaceGuard::Action::writeOnly);
    const QString method = item->IsDir ? (moving ? QStringLiteral("syncMoveJob") : QStringLiteral("syncCopyJob"))
                                       : (moving ? QStringLiteral("moveFileJob") : QStringLiteral("copyFileJob"));
    std::optional<Place> from = itemPlace(item, action, method, jobGroupTypeText(type), ref);
    std::optional<Place> into = from ? itemPlace(destination, action, method, jobGroupTypeText(type), ref) : std::nullopt;
    if (!into)
        return std::nullopt;
    Place to = into->child(item->Name);
    return Transfer{std::move(*from), std::move(*into), std::move(to)};
}

QCoro::Task<> moveOne(QPointer<QObject> ref, FileItemPtr item, FileItemPtr destination)
{
    const std::optional<Transfer> places = transferOf(item, destination, true, JobGroupType::move, ref);
    if (!places)
        co_return;
    const Started started = co_await startItemTransfer(ref, item, places->from, places->to, true, JobGroupType::move);
    const qint64 jobId = started.jobId;
    appLogDebug(QStringLiteral("moveFileItem: jobId: %1").arg(jobId));
    if (jobId > 0) {
        JobFetchOptions options;
        options.connection = started.connection;
        options.isDirectory = item->IsDir;
        if (item->IsDir) {
            const Place moved = places->from;
            const QPointer<QObject> handle = ref;
            options.onJobFinished = [moved, handle, jobId](JobGroupInfoPtr) -> QCoro::Task<> {
                appLogDebug(QStringLiteral("moveFileItem: onJobFinished: %1").arg(jobId));
                const std::optional<CheckedPlace> emptied =
                    co_await judged(PlaceGuard::Action::destroy, moved, QStringLiteral("deleteEmptyDirectoryJob"),
                                    kDeleteOperation, handle);
                if (emptied)
                    co_await API::deleteEmptyDirectoryJob(*emptied, handle);
            };
        }
        // Every move names both folders: each is reloaded once, when the
        // last move of the batch has ended.
        const QStringList folders{FileOperation::reloadKey(places->into),
                                  FileOperation::reloadKey(places->from.parent())};
        co_await registerJob(jobId, folders, places->into.text(), JobGroupType::move, places->from.text(), options);
    }
}

QCoro::Task<qint64> copyOne(QPointer<QObject> ref, FileItemPtr item, FileItemPtr destination, bool single)
{
    const std::optional<Transfer> places = transferOf(item, destination, false, JobGroupType::copy, ref);
    if (!places)
        co_return -1;
    const Started started = co_await startItemTransfer(ref, item, places->from, places->to, false, JobGroupType::copy);
    const qint64 jobId = started.jobId;
    if (jobId >= 0) {
        // A file's group names its folder (and the file by name).
        const QString srcText = item->IsDir ? places->from.text() : places->from.parent().text();
        JobFetchOptions options;
        options.connection = started.connection;
        options.isDirectory = item->IsDir;
        if (single)
            options.srcPath = item->Name;
        const QStringList folders{FileOperation::reloadKey(places->into)};
        co_await registerJob(jobId, folders, places->into.text(), JobGroupType::copy, srcText, options);
    }
    co_return jobId;
}

// Registers a delete of several chosen files of one folder and keeps their
// paths with its group for a retry (of `retryOf`, when it is one).
QCoro::Task<> registerFileListDelete(qint64 jobId, ConnectionInfoPtr connection, QString folderText,
                                     QString reloadFolder, QStringList paths, JobGroupInfoPtr retryOf = nullptr)
{
    JobFetchOptions options;
    options.connection = connection;
    options.retryOf = retryOf;
    options.deletedFilePaths = paths;
    const QStringList folders{reloadFolder};
    co_await registerJob(jobId, folders, folderText, JobGroupType::del, folderText, options);
}

std::function<QStringList()> g_remoteNames;
std::function<QString(const QString &)> g_remoteType;
std::function<QCoro::Task<QStringList>(QString)> g_pickFiles;
std::function<QCoro::Task<QString>()> g_pickFolder;
std::function<QCoro::Task<bool>(Job, QPointer<QObject>)> g_runJob;
}

std::function<QStringList()> &FileOperation::remoteNamesHook()
{
    return g_remoteNames;
}

std::function<QString(const QString &)> &FileOperation::remoteTypeHook()
{
    return g_remoteType;
}

std::function<QCoro::Task<QStringList>(QString)> &FileOperation::pickFilesHook()
{
    return g_pickFiles;
}

std::function<QCoro::Task<QString>()> &FileOperation::pickFolderHook()
{
    return g_pickFolder;
}

std::function<QCoro::Task<bool>(Job, QPointer<QObject>)> &FileOperation::runJobHook()
{
    return g_runJob;
}

QString FileOperation::reloadKey(const QString &remote, const QString &path)
{
    return remote + QLatin1Char(':') + path;
}

QString FileOperation::reloadKey(const Place &folder)
{
    return reloadKey(folder.remote(), folder.path());
}

// ---- Operations --------------------------------------------------------------------------------

namespace {
// A refusal before anything is sent: an error line, an operation-log row
// and the global alert.
void reportRefusal(QPointer<QObject> ref, JobGroupType type, const QString &logLine, const QString &text)
{
    appLogError(QStringLiteral("FileOperation: ") + logLine);
    addAPICallLog(ref, QStringLiteral("ERROR"), jobGroupTypeText(type), OperationStatus::failed, text);
    AlertNotifier::instance().showAlert(text);
}

void reportRootHit(QPointer<QObject> ref, const RootGuard::Hit &hit, JobGroupType type)
{
    reportRefusal(ref, type, RootGuard::describe(hit, jobGroupTypeText(type).toLower()), PlaceGuard::refusalText(hit));
}
} // namespace

bool FileOperation::refuseRoots(QPointer<QObject> ref, const QList<FileItemPtr> &items, JobGroupType type)
{
    const std::optional<RootGuard::Hit> hit = RootGuard::checkItems(items);
    if (hit)
        reportRootHit(ref, *hit, type);
    return bool(hit);
}

QCoro::Task<bool> FileOperation::refusePlaces(QPointer<QObject> ref, QList<FileItemPtr> items, JobGroupType type)
{
    // A tab's own root node and every root by its text first, then what
    // each item stands for: a file rclone listed is no root, so only a
    // folder is asked through (a delete of many files asks nothing more of
    // each).
    std::optional<RootGuard::Hit> hit = RootGuard::checkItems(items);
    for (const FileItemPtr &item : std::as_const(items)) {
        if (hit)
            break;
        if (!item)
            continue;
        std::optional<Place> place = placeOf(*item, explorerConnection(), &hit.emplace());
        if (!place)
            break;
        hit.reset();
        const auto action = item->IsDir ? PlaceGuard::Action::destroy : PlaceGuard::Action::destroyFile;
        hit = (co_await PlaceGuard::judge(action, std::move(*place))).hit;
    }
    if (hit)
        reportRootHit(ref, *hit, type);
    co_return bool(hit);
}

QCoro::Task<std::optional<QString>> FileOperation::renameTargetRefusal(Place from, Place to)
{
    const AppLocalizations &t = AppLocalizations::of();
    const QString shown = to.name();
    const QString fs = to.rcFs();
    const std::optional<FileItemPtr> found = co_await API::statItem(to);
    if (!found)
        co_return t.renameNameUnchecked(shown);
    if (!*found)
        co_return std::nullopt;
    // Only the case changes: on a remote that ignores case the item found
    // is the one renamed.
    if (from.name().compare(shown, Qt::CaseInsensitive) == 0 && from.parent() == to.parent()) {
        const std::optional<RemoteFsInfo> info = co_await API::getFsInfo(fs);
        if (!info || !info->features)
            co_return t.renameNameUnchecked(shown);
        if (info->features->value(QStringLiteral("CaseInsensitive"), false))
            co_return std::nullopt;
    }
    co_return t.renameNameTaken(shown);
}

QCoro::Task<> FileOperation::moveFileItems(QPointer<QObject> ref, QList<FileItemPtr> items, FileItemPtr destination)
{
    if (co_await refusePlaces(ref, items, JobGroupType::move))
        co_return;
    std::vector<QCoro::Task<>> running;
    for (const FileItemPtr &item : std::as_const(items))
        running.push_back(moveOne(ref, item, destination));
    co_await awaitAll(std::move(running));
}

QCoro::Task<qint64> FileOperation::copyFileItems(QPointer<QObject> ref, QList<FileItemPtr> items,
                                                 FileItemPtr destination)
{
    if (items.isEmpty())
        co_return -1;
    const bool single = items.size() == 1;
    std::vector<QCoro::Task<qint64>> running;
    for (const FileItemPtr &item : std::as_const(items))
        running.push_back(copyOne(ref, item, destination, single));
    qint64 last = -1;
    for (auto &t : running)
        last = co_await t;
    co_return last;
}

QCoro::Task<> FileOperation::createDirectory(QPointer<QObject> ref, FileItemPtr parent, QString name)
{
    const QString method = QStringLiteral("createDirectoryJob");
    const QString operation = jobGroupTypeText(JobGroupType::newFolder);
    const std::optional<Place> into =
        itemPlace(parent, PlaceGuard::actionText(PlaceGuard::Action::writeOnly), method, operation, ref);
    if (!into)
        co_return;
    const Place newFolder = into->child(name);
    appLogDebug(QStringLiteral("createDirectory: ") + redactedPlace(newFolder.remote()));
    appLogDebug(QStringLiteral("createDirectory: ") + newFolder.path());
    const std::optional<CheckedPlace> made =
        co_await judged(PlaceGuard::Action::writeOnly, newFolder, method, operation, ref);
    if (!made)
        co_return;
    const qint64 jobId = co_await API::createDirectoryJob(*made, JobGroupType::newFolder, ref, true);
    const QString text = newFolder.text();
    if (jobId >= 0) {
        JobFetchOptions options;
        options.connection = (*made)->connection();
        const QStringList folders{reloadKey(newFolder.parent())};
        co_await registerJob(jobId, folders, text, JobGroupType::newFolder, text, options);
    }
}

QCoro::Task<std::optional<FileOperation::JudgedDelete>> FileOperation::judgeDelete(QPointer<QObject> ref,
                                                                                  QList<FileItemPtr> items)
{
    // A selection that holds a root deletes nothing.
    if (items.isEmpty())
        co_return std::nullopt;
    std::optional<RootGuard::Hit> hit = RootGuard::checkItems(items);
    if (hit) {
        reportRootHit(ref, *hit, JobGroupType::del);
        co_return std::nullopt;
    }
    // Each item's place is read once and judged once, all side by side.
    struct Asked {
        FileItemPtr item;
        Place place;
        QCoro::Task<PlaceGuard::Judged<CheckedPlace>> judging;
    };
    std::vector<Asked> asked;
    for (const FileItemPtr &item : std::as_const(items)) {
        if (!item)
            continue;
        std::optional<Place> place = placeOf(*item, explorerConnection(), &hit.emplace());
        if (!place) {
            reportRootHit(ref, *hit, JobGroupType::del);
            co_return std::nullopt;
        }
        hit.reset();
        // A file rclone listed is no root: only a folder is asked through.
        const auto action = item->IsDir ? PlaceGuard::Action::destroy : PlaceGuard::Action::destroyFile;
        asked.push_back(Asked{item, *place, PlaceGuard::judge(action, *place)});
    }
    JudgedDelete out;
    // Plain files by folder, in the order their folders first appear.
    QList<Place> groupFolders;
    for (Asked &a : asked) {
        const PlaceGuard::Judged<CheckedPlace> judged = co_await a.judging;
        if (!hit && judged.hit)
            hit = judged.hit;
        if (hit || !judged.checked)
            continue;
        if (a.item->IsDir) {
            out.folders.append(JudgedDelete::Item{a.item, *judged.checked});
            continue;
        }
        const Place folder = a.place.parent();
        const qsizetype at = groupFolders.indexOf(folder);
        if (at < 0) {
            groupFolders.append(folder);
            out.fileGroups.append(JudgedDelete::Files{std::nullopt, {JudgedDelete::Item{a.item, *judged.checked}}});
        } else {
            out.fileGroups[at].files.append(JudgedDelete::Item{a.item, *judged.checked});
        }
    }
    if (hit) {
        reportRootHit(ref, *hit, JobGroupType::del);
        co_return std::nullopt;
    }
    // Several files go from their folder in one call, which itself stays.
    for (qsizetype i = 0; i < out.fileGroups.size(); ++i) {
        if (out.fileGroups[i].files.size() < 2)
            continue;
        const PlaceGuard::Judged<CheckedPlace> judged =
            co_await PlaceGuard::judge(PlaceGuard::Action::writeOnly, groupFolders[i]);
        if (judged.hit) {
            reportRootHit(ref, *judged.hit, JobGroupType::del);
            co_return std::nullopt;
        }
        out.fileGroups[i].folder = judged.checked;
    }
    co_return out;
}

QCoro::Task<qint64> FileOperation::deleteJudged(QPointer<QObject> ref, JudgedDelete judged)
{
    // Every request is started side by side and awaited: the result is -1
    // when any of them did not start (each failure has written its own
    // operation-log row), else the last one's job id.
    const auto deleteOne = [](QPointer<QObject> ref, JudgedDelete::Item one) -> QCoro::Task<qint64> {
        const bool folder = one.item->IsDir;
        qint64 jobId = -1;
        if (folder)
            jobId = co_await API::purgeJob(one.place, ref);
        else
            jobId = co_await API::deleteFileJob(one.place, ref);
        if (jobId > 0) {
            const QString text = one.place->text();
            JobFetchOptions options;
            options.connection = one.place->connection();
            // Recorded so that a retry deletes the item the same way.
            options.isDirectory = folder;
            const QStringList folders{reloadKey(one.place->parent())};
            co_await registerJob(jobId, folders, text, JobGroupType::del, text, options);
        }
        co_return jobId;
    };
    const auto deleteFiles = [](QPointer<QObject> ref, JudgedDelete::Files group) -> QCoro::Task<qint64> {
        QList<CheckedPlace> checked;
        QStringList paths;
        for (const JudgedDelete::Item &file : std::as_const(group.files)) {
            checked.append(file.place);
            paths.append(file.place->rcPath());
        }
        const CheckedPlace &in = *group.folder;
        const qint64 jobId = co_await API::deleteMultipleFilesJob(in, checked, ref);
        if (jobId > 0)
            co_await registerFileListDelete(jobId, in->connection(), in->text(), reloadKey(in.place()), paths);
        co_return jobId;
    };
    std::vector<QCoro::Task<qint64>> started;
    for (const JudgedDelete::Item &folder : std::as_const(judged.folders))
        started.push_back(deleteOne(ref, folder));
    for (const JudgedDelete::Files &group : std::as_const(judged.fileGroups)) {
        if (group.files.size() == 1)
            started.push_back(deleteOne(ref, group.files.first()));
        else
            started.push_back(deleteFiles(ref, group));
    }
    bool allStarted = !started.empty();
    qint64 last = -1;
    for (auto &t : started) {
        last = co_await t;
        allStarted = allStarted && last >= 0;
    }
    co_return allStarted ? last : -1;
}

QCoro::Task<qint64> FileOperation::deleteFileItems(QPointer<QObject> ref, QList<FileItemPtr> items)
{
    const std::optional<JudgedDelete> judged = co_await judgeDelete(ref, std::move(items));
    if (!judged)
        co_return -1;
    co_return co_await deleteJudged(ref, *judged);
}

QCoro::Task<qint64> FileOperation::deleteFileItem(QPointer<QObject> ref, FileItemPtr item)
{
    QList<FileItemPtr> items;
    items.append(std::move(item));
    co_return co_await deleteFileItems(ref, std::move(items));
}

std::optional<QString> FileOperation::renameRefusal(const QString &newName, std::optional<bool> windows)
{
    const bool backslash = windows ? *windows : ConnectionController::instance().isWindows();
    if (newName.isEmpty() || newName == QLatin1String(".") || newName == QLatin1String("..")
        || newName.contains(QLatin1Char('/')) || (backslash && newName.contains(QLatin1Char('\\'))))
        return QStringLiteral("\"%1\" is not a valid new name: a name cannot be empty, \".\" or \"..\", nor "
                              "contain \"/\"%2.")
            .arg(newName, backslash ? QStringLiteral(" or \"\\\"") : QString());
    return std::nullopt;
}

namespace {
void reportRenameRefusal(QPointer<QObject> ref, const QString &why)
{
    reportRefusal(ref, JobGroupType::rename, QStringLiteral("renameFileItem: ") + why, why);
}
} // namespace

QCoro::Task<> FileOperation::renameFileItem(QPointer<QObject> ref, FileItemPtr item, QString newName)
{
    // A new name that is a path would move the item elsewhere: refused
    // before any call.
    if (const std::optional<QString> refusal = renameRefusal(newName)) {
        reportRenameRefusal(ref, *refusal);
        co_return;
    }
    const QList<FileItemPtr> items{item};
    if (co_await refusePlaces(ref, items, JobGroupType::rename))
        co_return;
    const RenameCheck check = co_await checkRename(item, newName);
    if (!check.refusal.isEmpty()) {
        reportRenameRefusal(ref, check.refusal);
        co_return;
    }
    co_await startRename(ref, item, *check.from, *check.to);
}

QCoro::Task<FileOperation::RenameCheck> FileOperation::checkRename(FileItemPtr item, QString newName)
{
    RenameCheck check;
    check.name = newName;
    // A new name that is a path would move the item elsewhere: refused
    // before any call.
    if (const std::optional<QString> refusal = renameRefusal(newName)) {
        check.refusal = *refusal;
        co_return check;
    }
    // The new name in the item's own folder, "/" of its place kept.
    check.from = placeOf(*item, explorerConnection());
    check.to = check.from ? std::optional<Place>(check.from->parent().child(newName)) : std::nullopt;
    // rclone would replace an item of the new name without a word.
    if (!check.from || !check.to) {
        check.refusal = AppLocalizations::of().renameNameUnchecked(newName);
        co_return check;
    }
    if (const std::optional<QString> taken = co_await renameTargetRefusal(*check.from, *check.to))
        check.refusal = *taken;
    co_return check;
}

QCoro::Task<> FileOperation::renameChecked(QPointer<QObject> ref, FileItemPtr item, RenameCheck check)
{
    if (!check.refusal.isEmpty()) {
        reportRenameRefusal(ref, check.refusal);
        co_return;
    }
    const QList<FileItemPtr> items{item};
    if (co_await refusePlaces(ref, items, JobGroupType::rename))
        co_return;
    co_await startRename(ref, item, *check.from, *check.to);
}

QCoro::Task<> FileOperation::startRename(QPointer<QObject> ref, FileItemPtr item, Place from, Place to)
{
    const QString remote = remoteOf(item);
    const QString type = remoteTypeHook() ? remoteTypeHook()(remote) : QString();
    const bool bucketStore = type == QLatin1String("s3") || type == QLatin1String("swift");
    if (item->IsDir && bucketStore) {
        // Bucket stores keep no empty folders: the new one is made first.
        const std::optional<CheckedPlace> made =
            co_await judged(PlaceGuard::Action::writeOnly, to, QStringLiteral("createDirectoryJob"),
                            jobGroupTypeText(JobGroupType::rename), ref);
        if (!made)
            co_return;
        co_await API::createDirectoryJob(*made, JobGroupType::rename, ref, false);
    }
    const Started started = co_await startItemTransfer(ref, item, from, to, true, JobGroupType::rename);
    const qint64 jobId = started.jobId;
    if (jobId < 0)
        co_return;
    JobFetchOptions options;
    options.connection = started.connection;
    options.isDirectory = item->IsDir;
    const bool removeOld = item->IsDir && bucketStore;
    const Place old = from;
    options.onJobFinished = [removeOld, old, ref](JobGroupInfoPtr) -> QCoro::Task<> {
        if (!removeOld)
            co_return;
        const std::optional<CheckedPlace> emptied = co_await judged(
            PlaceGuard::Action::destroy, old, QStringLiteral("deleteEmptyDirectoryJob"), kDeleteOperation, ref);
        if (emptied)
            co_await API::deleteEmptyDirectoryJob(*emptied, ref);
    };
    const QStringList folders{reloadKey(from.parent())};
    co_await registerJob(jobId, folders, to.text(), JobGroupType::rename, from.text(), options);
}

QCoro::Task<> FileOperation::uploadFilesLocalRclone(QPointer<QObject> ref, FileItemPtr folder)
{
    const auto settings = SettingsController::instance().state();
    QString start = settings->defaultUploadFolder;
    if (start.isEmpty() || !QFileInfo(start).isDir())
        start.clear();
    if (!pickFilesHook())
        co_return;
    const QStringList picked = co_await pickFilesHook()(start);
    const QString method = QStringLiteral("copyFileJob");
    const QString operation = jobGroupTypeText(JobGroupType::upload);
    const std::optional<Place> into =
        picked.isEmpty() ? std::nullopt
                         : itemPlace(folder, PlaceGuard::actionText(PlaceGuard::Action::writeOnly), method, operation, ref);
    if (!into)
        co_return;
    std::vector<QCoro::Task<>> running;
    for (const QString &file : picked) {
        const QString local = convertToPosixPath(file);
        const QString name = lastPathComponent(local);
        auto one = [](QPointer<QObject> ref, QString local, QString name, Place into) -> QCoro::Task<> {
            const QString method = QStringLiteral("copyFileJob");
            const QString operation = jobGroupTypeText(JobGroupType::upload);
            const std::optional<Place> from = localPlace(local);
            if (!from)
                co_return;
            const std::optional<CheckedPair> files =
                co_await API::checkedPair(PlaceGuard::PairAction::copyFile, *from, into.child(name), method, operation, ref);
            if (!files)
                co_return;
            const qint64 jobId = co_await API::copyFileJob(*files, true, JobGroupType::upload, ref);
            if (jobId < 0 || !SettingsController::instance().state()->showUploadJobs)
                co_return;
            const QString srcText = from->parent().text();
            JobFetchOptions options;
            options.connection = files->source().connection();
            options.srcPath = name;
            const QStringList folders{reloadKey(into)};
            co_await registerJob(jobId, folders, into.text(), JobGroupType::upload, srcText, options);
        };
        running.push_back(one(ref, local, name, *into));
    }
    co_await awaitAll(std::move(running));
}

QCoro::Task<> FileOperation::downloadFilesLocalRclone(QPointer<QObject> ref, QList<FileItemPtr> items)
{
    QString target = SettingsController::instance().state()->defaultDownloadFolder;
    if (target.isEmpty() || !QFileInfo(target).isDir()) {
        if (!pickFolderHook())
            co_return;
        target = co_await pickFolderHook()();
        if (target.isEmpty())
            co_return;
    }
    target = convertToPosixPath(target);
    appLogDebug(QStringLiteral("Selected directory: ") + target);
    std::vector<QCoro::Task<>> running;
    for (const FileItemPtr &item : std::as_const(items)) {
        auto one = [](QPointer<QObject> ref, FileItemPtr item, QString target) -> QCoro::Task<> {
            const QString dstFile = joinPath(target, item->Name);
            qint64 jobId = -1;
            const QString method = item->IsDir ? QStringLiteral("syncCopyJob") : QStringLiteral("copyFileJob");
            const QString operation = jobGroupTypeText(JobGroupType::download);
            const std::optional<Place> from =
                itemPlace(item, PlaceGuard::actionText(PlaceGuard::Action::writeOnly), method, operation, ref);
            const std::optional<Place> to = localPlace(dstFile);
            if (!from || !to)
                co_return;
            const std::optional<CheckedPair> pair = co_await API::checkedPair(
                item->IsDir ? PlaceGuard::PairAction::copy : PlaceGuard::PairAction::copyFile, *from, *to, method,
                operation, ref);
            if (!pair)
                co_return;
            if (item->IsDir)
                jobId = co_await API::syncCopyJob(*pair, JobGroupType::download, ref);
            else
                jobId = co_await API::copyFileJob(*pair, true, JobGroupType::download, ref);
            if (jobId < 0 || !SettingsController::instance().state()->showDownloadJobs)
                co_return;
            const QString srcText = from->parent().text();
            JobFetchOptions options;
            options.connection = pair->source().connection();
            options.isDirectory = item->IsDir;
            const QStringList folders{QStringLiteral("/:") + target};
            co_await registerJob(jobId, folders, dstFile, JobGroupType::download, srcText, options);
        };
        running.push_back(one(ref, item, target));
    }
    co_await awaitAll(std::move(running));
}

// ---- Retry -----------------------------------------------------------------------------------------

namespace {
// The last name of a location text's path: "left:a/b" -> "b", "left:f" ->
// "f", "/tmp/x" -> "x"; "" at a root ("left:", "/"). The remote name, which
// ends at the first ":", is never part of it.
QString locationName(const QString &text)
{
    return lastPathComponent(FileOperation::splitFsPath(text).second);
}

// The exact source and destination of a retried copy or move, or nullopt
// when the group does not record them.
std::optional<QPair<QString, QString>> transferPair(const JobGroupInfo &g, bool isDirectory)
{
    // A source completed after the run already ends with the file's name.
    QString source = g.srcRemote;
    if (!g.srcPath.isEmpty() && !g.srcRemote.endsWith(QLatin1Char('/') + g.srcPath))
        source = joinPath(g.srcRemote, g.srcPath);
    const QString name = locationName(source);
    if (name.isEmpty())
        return std::nullopt;
    switch (g.jobGroupType) {
    case JobGroupType::rename:
        // Both sides name the item itself.
        return QPair<QString, QString>(source, g.dstRemote);
    case JobGroupType::download:
        // The destination names the item; the source is its folder, or the
        // item itself when the run reported no file (a file or a folder).
        if (lastPathComponent(g.dstRemote).isEmpty())
            return std::nullopt;
        if (name != lastPathComponent(g.dstRemote))
            source = joinPath(source, lastPathComponent(g.dstRemote));
        return QPair<QString, QString>(source, g.dstRemote);
    case JobGroupType::copy:
    case JobGroupType::upload:
        // A file copy's source names the file only with its name recorded
        // (or completed after the run); a folder's source is the folder.
        if (!isDirectory && g.srcPath.isEmpty() && !g.srcRemote.endsWith(QLatin1Char('/')))
            return std::nullopt;
        if (source.endsWith(QLatin1Char('/')))
            return std::nullopt;
        return QPair<QString, QString>(source, joinPath(g.dstRemote, name));
    case JobGroupType::move:
        return QPair<QString, QString>(source, joinPath(g.dstRemote, name));
    default:
        return std::nullopt;
    }
}

// The one item a group of a row stored before folders were recorded acted
// on, when the group names it unambiguously; empty otherwise. A copy that
// records no file name may have copied the folder or files of it, and a
// delete of a folder may have purged it or deleted chosen files in it.
QString storedItemOf(const JobGroupInfo &g)
{
    switch (g.jobGroupType) {
    case JobGroupType::rename:
    case JobGroupType::move:
    case JobGroupType::download:
        if (const auto pair = transferPair(g, false))
            return pair->first;
        return QString();
    case JobGroupType::copy:
    case JobGroupType::upload:
        if (g.srcPath.isEmpty())
            return QString();
        if (const auto pair = transferPair(g, false))
            return pair->first;
        return QString();
    case JobGroupType::del:
        return g.srcRemote;
    default:
        return QString();
    }
}

// Whether the item of a group stored without its folder flag is a folder,
// as rclone sees it now; nullopt (with the reason logged and shown) when
// that cannot be told safely.
QCoro::Task<std::optional<bool>> storedItemIsFolder(QPointer<QObject> ref, JobGroupInfoPtr group)
{
    const QString item = storedItemOf(*group);
    std::optional<bool> folder;
    if (!item.isEmpty()) {
        const auto [fs, path] = FileOperation::splitFsPathForApi(item);
        const std::optional<Place> place = Place::read(explorerConnection(), fs, path);
        std::optional<FileItemPtr> found;
        if (place)
            found = co_await API::statItem(*place);
        if (found && *found)
            folder = (*found)->IsDir;
    }
    // A folder is never purged on a guess.
    if (folder && *folder && group->jobGroupType == JobGroupType::del)
        folder.reset();
    if (!folder) {
        const QString shown = item.isEmpty() ? group->srcRemote : item;
        const QString refusal = AppLocalizations::of().retryStoredItemUnknown(shown);
        appLogError(QStringLiteral("retryJob: ") + refusal);
        addAPICallLog(ref, QStringLiteral("ERROR"), jobGroupTypeText(group->jobGroupType), OperationStatus::failed,
                      refusal);
        AlertNotifier::instance().showAlert(refusal);
    }
    co_return folder;
}
}

QCoro::Task<bool> FileOperation::retryJob(QPointer<QObject> ref, JobGroupInfoPtr group)
{
    appLogDebug(QStringLiteral("retryJob: jobGroupId=%1, jobManagerJobId=%2")
                    .arg(group->jobGroupIdString)
                    .arg(group->jobManagerJobId ? QString::number(*group->jobManagerJobId) : QStringLiteral("null")));
    // A job that still runs is never started a second time: two writers
    // of the same files.
    if (const std::optional<QString> running = co_await retryWhileRunningRefusal(group)) {
        RowConnection::recordRefusal(ref, jobGroupTypeText(group->jobGroupType), *running);
        co_return false;
    }
    // The row's places are read by the rclone it was made through: never
    // retried through another one. (A saved job's row runs the job, which
    // the runner judges by the job's own connection.)
    if (group->jobManagerJobId.value_or(0) <= 0) {
        if (const auto refusal = RowConnection::refusalForRow(group->connectionName)) {
            RowConnection::recordRefusal(ref, jobGroupTypeText(group->jobGroupType), *refusal);
            co_return false;
        }
    }
    if (group->jobManagerJobId.value_or(0) > 0) {
        const Job job = co_await Job::get(*group->jobManagerJobId);
        if (!job.id() || !runJobHook()) {
            appLogDebug(QStringLiteral("retryJob: Job Manager job not found: %1").arg(*group->jobManagerJobId));
            co_return false;
        }
        co_return co_await runJobHook()(job, ref);
    }
    const JobGroupType type = group->jobGroupType;
    bool isDirectory = group->isDirectory;
    const bool kindMatters = type != JobGroupType::sync && type != JobGroupType::newFolder
        && type != JobGroupType::none && group->deletedFilePaths.isEmpty();
    if (!group->isDirectoryRecorded && kindMatters) {
        const std::optional<bool> folder = co_await storedItemIsFolder(ref, group);
        if (!folder)
            co_return false;
        isDirectory = *folder;
    }
    QVariant result = qint64(-1);
    // The connection whose rclone the retry runs on (its places').
    ConnectionInfoPtr started;
    QString source = group->srcRemote;
    QString destination = group->dstRemote;
    QString recordedSrcPath;
    QStringList folders;
    switch (type) {
    case JobGroupType::copy:
    case JobGroupType::download:
    case JobGroupType::upload:
    case JobGroupType::move:
    case JobGroupType::rename: {
        const auto recorded = transferPair(*group, isDirectory);
        if (!recorded) {
            appLogDebug(QStringLiteral("retryJob: the group does not record its items: ") + group->jobGroupIdString);
            co_return false;
        }
        source = recorded->first;
        destination = recorded->second;
        const bool moving = type == JobGroupType::move || type == JobGroupType::rename;
        using PairAction = PlaceGuard::PairAction;
        const PairAction action = isDirectory ? (moving ? PairAction::move : PairAction::copy)
                                              : (moving ? PairAction::moveFile : PairAction::copyFile);
        const QString method = isDirectory ? (moving ? QStringLiteral("syncMoveJob") : QStringLiteral("syncCopyJob"))
                                           : (moving ? QStringLiteral("moveFileJob") : QStringLiteral("copyFileJob"));
        const std::optional<CheckedPair> pair =
            co_await judgedTexts(action, source, destination, method, jobGroupTypeText(type), ref);
        if (!pair)
            co_return false;
        started = pair->source().connection();
        if (isDirectory) {
            if (moving)
                result = co_await API::syncMoveJob(*pair, type, ref);
            else
                result = co_await API::syncCopyJob(*pair, type, ref);
        } else {
            if (moving)
                result = co_await API::moveFileJob(*pair, type, ref);
            else
                result = co_await API::copyFileJob(*pair, true, type, ref);
        }
        // The new group records its places as a first run does (a copy's
        // destination is the folder it copied into, a file's source its
        // folder and name), so that it can be retried in turn.
        if (type == JobGroupType::download
            || ((type == JobGroupType::copy || type == JobGroupType::upload) && !isDirectory)) {
            const auto [fs, path] = splitFsPath(source);
            if (type != JobGroupType::download)
                recordedSrcPath = lastPathComponent(path);
            source = fs + getParentPath(path);
        } else if (type == JobGroupType::copy || type == JobGroupType::upload) {
            recordedSrcPath = group->srcPath;
        }
        destination = group->dstRemote;
        folders = {destination};
        break;
    }
    case JobGroupType::del: {
        const auto [fs, path] = splitFsPathForApi(source);
        // A folder is purged again; chosen files are deleted again by the
        // same list; a file group is deleted as the one file it names
        // (rclone refuses that for a folder), never by a purge.
        if (!group->deletedFilePaths.isEmpty()) {
            // The files are judged again, as a first delete judges them.
            const QString method = QStringLiteral("deleteMultipleFilesJob");
            const std::optional<CheckedPlace> in =
                co_await judgedAt(PlaceGuard::Action::writeOnly, fs, path, method, kDeleteOperation, ref);
            if (!in)
                co_return false;
            QList<CheckedPlace> files;
            for (const QString &file : std::as_const(group->deletedFilePaths)) {
                const std::optional<CheckedPlace> checked = co_await judgedAt(
                    PlaceGuard::Action::destroyFile, (*in)->rcFs(), file, method, kDeleteOperation, ref);
                if (!checked)
                    co_return false;
                files.append(*checked);
            }
            const qint64 jobId = co_await API::deleteMultipleFilesJob(*in, files, ref);
            if (jobId < 0)
                co_return false;
            if (jobId > 0)
                co_await registerFileListDelete(jobId, (*in)->connection(), source, source, group->deletedFilePaths,
                                                group);
            co_return true;
        }
        const std::optional<CheckedPlace> place = co_await judgedAt(
            isDirectory ? PlaceGuard::Action::destroy : PlaceGuard::Action::destroyFile, fs, path,
            isDirectory ? QStringLiteral("deleteDirectoryJob") : QStringLiteral("deleteFileJob"), kDeleteOperation, ref);
        if (!place)
            co_return false;
        started = (*place)->connection();
        if (isDirectory)
            result = co_await API::purgeJob(*place, ref);
        else
            result = co_await API::deleteFileJob(*place, ref);
        folders = {source};
        destination = source;
        break;
    }
    case JobGroupType::sync: {
        const std::optional<CheckedPair> pair = co_await judgedTexts(PlaceGuard::PairAction::sync, source, destination,
                                                                     QStringLiteral("syncSyncJob"),
                                                                     jobGroupTypeText(JobGroupType::sync), ref);
        if (!pair)
            co_return false;
        started = pair->source().connection();
        result = co_await API::syncSyncJob(*pair, JobGroupType::sync, ref);
        folders = {destination};
        break;
    }
    case JobGroupType::newFolder: {
        const auto [fs, path] = splitFsPathForApi(source);
        const std::optional<CheckedPlace> made =
            co_await judgedAt(PlaceGuard::Action::writeOnly, fs, path, QStringLiteral("createDirectoryJob"),
                              jobGroupTypeText(JobGroupType::newFolder), ref);
        if (!made)
            co_return false;
        started = (*made)->connection();
        result = co_await API::createDirectoryJob(*made, JobGroupType::newFolder, ref, true);
        folders = {source};
        destination = source;
        break;
    }
    case JobGroupType::none:
        appLogDebug(QStringLiteral("retryJob: Unsupported job type: none"));
        co_return false;
    }
    const qint64 jobId = API::extractJobId(result).value_or(-1);
    if (jobId < 0)
        co_return false;
    if (jobId > 0) {
        JobFetchOptions options;
        options.connection = started;
        options.isDirectory = isDirectory;
        options.srcPath = recordedSrcPath;
        // Its row takes the Retry away from this one once it runs.
        options.retryOf = group;
        co_await registerJob(jobId, folders, destination, type, source, options);
    }
    co_return true;
}

// ---- Single-file copies ------------------------------------------------------------------------

QCoro::Task<qint64> FileOperation::copyRemoteFileToLocal(QPointer<QObject> ref, FileItemPtr remoteFile,
                                                         QString localPath)
{
    const QString method = QStringLiteral("copyFileJob");
    const QString operation = jobGroupTypeText(JobGroupType::copy);
    const std::optional<Place> from =
        itemPlace(remoteFile, PlaceGuard::actionText(PlaceGuard::Action::writeOnly), method, operation, ref);
    const std::optional<Place> to = localPlace(localPath);
    if (!from || !to)
        co_return -1;
    const std::optional<CheckedPair> files =
        co_await API::checkedPair(PlaceGuard::PairAction::copyFile, *from, *to, method, operation, ref);
    if (!files)
        co_return -1;
    co_return co_await API::copyFileJob(*files, false, JobGroupType::copy, ref);
}

QCoro::Task<bool> FileOperation::copyLocalFileToRemote(QPointer<QObject> ref, QString localPath,
                                                       FileItemPtr remoteFolder)
{
    const QString method = QStringLiteral("copyFileJob");
    const QString operation = jobGroupTypeText(JobGroupType::copy);
    const std::optional<Place> from = localPlace(localPath);
    const std::optional<Place> into =
        itemPlace(remoteFolder, PlaceGuard::actionText(PlaceGuard::Action::writeOnly), method, operation, ref);
    if (!from || !into)
        co_return false;
    const std::optional<CheckedPair> files = co_await API::checkedPair(
        PlaceGuard::PairAction::copyFile, *from, into->child(from->name()), method, operation, ref);
    if (!files)
        co_return false;
    const qint64 r = co_await API::copyFileJob(*files, false, JobGroupType::copy, ref);
    co_return r == 0;
}

// ---- Location texts ------------------------------------------------------------------------------

QPair<QString, QString> FileOperation::splitFsPath(const QString &text)
{
    if (text.startsWith(QLatin1Char('/')))
        return {QStringLiteral("/"), text.mid(1)};
    const RclonePlace place = RclonePlace::parse(text, false);
    if (!place.remote)
        return {QString(), text};
    return {place.fs + QLatin1Char(':'), place.path};
}

QPair<QString, QString> FileOperation::splitFsPathForApi(const QString &text)
{
    if (text.startsWith(QLatin1Char('/')))
        return {QStringLiteral("/"), text.mid(1)};
    const RclonePlace place = RclonePlace::parse(text, false);
    if (place.remote)
        return {place.fs, place.path};
    const QStringList remotes = remoteNamesHook() ? remoteNamesHook()() : QStringList();
    for (const QString &name : remotes) {
        // Only a whole path element: "home" does not capture "homework/x".
        if (!name.isEmpty() && text.size() > name.size() && text.startsWith(name)
            && text.at(name.size()) == QLatin1Char('/'))
            return {name, text.mid(name.size() + 1)};
    }
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash >= 1)
        return {text.left(slash), text.mid(slash + 1)};
    return {text, QString()};
}
