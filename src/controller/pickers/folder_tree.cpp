/*
 * Keeps a folder tree that is listed one folder at a time and works out which row each folder
 * takes in a view. loadChildren fills the children map, the expanded set decides which listed
 * folders are open, and the row functions read both. walkPath follows a path text by way of
 * loadChildren, and waits for findTops first when the path has a leading "/". The coroutines
 * compare the generation after a wait, since reset may have emptied the tree meanwhile.
 */
#include "controller/pickers/folder_tree.h"

#include "controller/api.h"
#include "util/dprint.h"
#include "service/explorer/local_cloud_folders.h"
#include "util/rclone_path.h"
#include "util/started_task.h"

#include <QPointer>

namespace {
// A remote's top before rclone has said whether it is the backend's "/":
// named as the remote is written, never "/".
QString unknownTopName(const std::optional<QString> &remoteName)
{
    if (!remoteName || remoteName->isEmpty() || isLocalFs(*remoteName))
        return QStringLiteral("/");
    // "disk" and "disk:" both give "disk:".
    return remoteName->endsWith(QLatin1Char(':')) ? *remoteName : *remoteName + QLatin1Char(':');
}
} // namespace

QString pickerTopName(const QString &root)
{
    return root.isEmpty() ? QStringLiteral("~") : root;
}

FileItemPtr makePickerRootEntry(std::optional<QString> remoteName)
{
    auto root = std::make_shared<FileItem>();
    root->IsDir = true;
    root->Name = QStringLiteral("/");
    root->ID = QString();
    root->Size = -1;
    root->Remote = std::move(remoteName);
    return root;
}

FolderTree::FolderTree(bool requireRemote, QObject *parent)
    : QObject(parent), _requireRemote(requireRemote), _root(makePickerRootEntry(std::nullopt))
{
}

void FolderTree::reset(std::optional<QString> remoteName)
{
    // Coroutines still waiting hold the old number and drop their result when they resume.
    ++_generation;
    // A local root has one top, its "/"; a remote's tops are asked of rclone.
    const bool local = !remoteName || remoteName->isEmpty() || isLocalFs(*remoteName);
    // For a local root the question counts as asked and answered, so findTops returns at once.
    _topsAsked = local;
    _topsKnown = local;
    _slashRoot.reset();
    // Worked out before remoteName is moved from on the next line.
    const QString name = unknownTopName(remoteName);
    _root = makePickerRootEntry(std::move(remoteName));
    _root->Name = name;
    _children.clear();
    _loading.clear();
    _expanded.clear();
    _lastError.reset();
    _lastFailedPath.reset();
    Q_EMIT wasReset();
}

void FolderTree::setExpanded(const QString &path, bool expanded)
{
    // Without a change no signal goes out, so a slot may call back with the same state without
    // causing a loop.
    if (expanded == _expanded.contains(path))
        return;
    if (expanded)
        _expanded.insert(path);
    else
        _expanded.remove(path);
    Q_EMIT expansionChanged(path, expanded);
}

QList<FileItemPtr> FolderTree::roots() const
{
    if (_slashRoot)
        return {_slashRoot, _root};
    return {_root};
}

QCoro::Task<> FolderTree::findTops()
{
    if (_topsAsked)
        co_return;
    // Set before the wait, so a second call during it returns at once instead of asking again.
    _topsAsked = true;
    const quint64 generation = _generation;
    QPointer<FolderTree> self(this);
    const std::optional<QString> remote = _root->Remote;
    const std::optional<API::RemoteTops> tops = co_await API::remoteTops(remote.value_or(QString()));
    if (!self || self->_generation != generation)
        co_return;
    // Without an answer _topsKnown stays false: the top keeps its provisional name and walkPath
    // follows no path with a leading "/".
    if (!tops) {
        appLogError(QStringLiteral("FolderTree: rclone did not say what the tops of %1 are")
                        .arg(remote.value_or(QString())));
        co_return;
    }
    _topsKnown = true;
    if (tops->slashApart) {
        _root->Name = pickerTopName(tops->root);
        _slashRoot = makePickerRootEntry(remote);
        // The remote's top has the empty Path, so "/" gives this one a key of its own in the
        // children map and the open set.
        _slashRoot->Path = QStringLiteral("/");
        _slashRoot->remoteItem = _root->remoteItem;
    } else {
        _root->Name = QStringLiteral("/");
    }
    Q_EMIT topsFound();
}

QString FolderTree::failureText(const FileItem &folder)
{
    const QString remote = folder.Remote.value_or(QString());
    QString where;
    // Remote "/" with Path "home/a" reads "/home/a"; remote "disk" or "disk:" with Path "a/b"
    // reads "disk:a/b".
    if (remote == QLatin1String("/"))
        where = QLatin1Char('/') + folder.Path;
    else
        where = (remote.endsWith(QLatin1Char(':')) ? remote : remote + QLatin1Char(':')) + folder.Path;
    return QStringLiteral("Failed to load data: ") + where;
}

QCoro::Task<FolderTree::LoadResult> FolderTree::loadChildren(FileItemPtr folder)
{
    appLogDebug(QStringLiteral("loadChildren data.Remote = ") + folder->Remote.value_or(QStringLiteral("null")));
    appLogDebug(QStringLiteral("loadChildren data.Path = ") + folder->Path);
    const QString path = folder->Path;
    // Returns before the folder is opened at the end, so one the user has closed stays closed when
    // a walk passes through it.
    if (_children.contains(path))
        co_return LoadResult::alreadyListed;
    if (_requireRemote && (!folder->Remote || (folder->Remote->isEmpty() && path.isEmpty()))) {
        appLogDebug(QStringLiteral("loadTreeChildren: remote or path is empty"));
        co_return LoadResult::skipped;
    }

    const quint64 generation = _generation;
    _loading.insert(path);
    Q_EMIT loadingChanged(path);

    QPointer<FolderTree> self(this);
    std::optional<QList<FileItemPtr>> listing = co_await API::tryFetchChildFileItems(folder, true);
    if (!self || self->_generation != generation)
        co_return LoadResult::dropped; // another remote (or none) is shown now

    _loading.remove(path);
    if (!listing) {
        _lastError = failureText(*folder);
        _lastFailedPath = path;
        Q_EMIT loadingChanged(path);
        Q_EMIT loadFailed(path, *_lastError);
        co_return LoadResult::failed;
    }
    injectLocalCloudFolders(*listing, folder);
    _children.insert(path, *listing);
    // A success clears the error only when it belongs to this same folder; the failure of another
    // folder stays readable.
    if (_lastFailedPath == path) {
        _lastError.reset();
        _lastFailedPath.reset();
    }
    // The listing is stored before the signals go out, so a slot that reads the tree finds the
    // subfolders and no longer sees the folder as loading.
    Q_EMIT loadingChanged(path);
    Q_EMIT childrenListed(path);
    setExpanded(path, true);
    co_return LoadResult::listed;
}

QCoro::Task<FileItemPtr> FolderTree::walkPath(QString path, WalkRules rules)
{
    QPointer<FolderTree> self(this);
    const quint64 generation = _generation;
    // The pointer is tested first, because the generation cannot be read from a destroyed tree.
    const auto movedOn = [&]() { return !self || self->_generation != generation; };

    // A leading "/" starts at the backend's "/" where that is another
    // folder than the remote's top (unknown, it names no folder for sure);
    // a path below the remote's top is followed while rclone is asked.
    FileItemPtr current = _root;
    if (path.startsWith(QLatin1Char('/'))) {
        co_await findTops();
        if (movedOn())
            co_return FileItemPtr();
        if (_slashRoot)
            current = _slashRoot;
        else if (!_topsKnown)
            co_return FileItemPtr();
    } else if (!_topsAsked) {
        startTask(findTops(), this, QStringLiteral("Asking for a remote's tops"), {});
    }

    // "/a//b" splits into "", "a", "", "b". Ignoring empty segments leaves "a" and "b"; otherwise
    // only the first goes, and the walk then looks for a child named "" inside "a".
    QStringList segments = path.split(QLatin1Char('/'));
    if (rules.ignoreEmptySegments)
        segments.removeAll(QString());
    else if (!segments.isEmpty() && segments.first().isEmpty())
        segments.removeFirst(); // a leading "/"

    // With listLast each folder is listed as soon as it is reached, the last one included. Without
    // it a folder is listed just before its child is looked up, so the last one is left unlisted.
    if (rules.listLast) {
        co_await loadChildren(current);
        if (movedOn())
            co_return FileItemPtr();
    }
    for (const QString &segment : segments) {
        if (!rules.listLast) {
            co_await loadChildren(current);
            if (movedOn())
                co_return FileItemPtr();
        }
        // A failed or skipped listing stores nothing, and the walk ends here.
        if (!_children.contains(current->Path)) {
            appLogDebug(QStringLiteral("children is null"));
            co_return FileItemPtr();
        }
        FileItemPtr next;
        for (const FileItemPtr &child : _children.value(current->Path)) {
            if (child->Name == segment) {
                next = child;
                break;
            }
        }
        if (!next) {
            appLogDebug(QStringLiteral("item not found: ") + segment);
            appLogDebug(QStringLiteral("currentItem is kErrorFileItem"));
            co_return FileItemPtr();
        }
        current = next;
        if (rules.listLast) {
            co_await loadChildren(current);
            if (movedOn())
                co_return FileItemPtr();
        }
    }
    co_return current;
}

int FolderTree::findVisibleNodeIndex(const FileItemPtr &parent, const FileItemPtr &target) const
{
    if (!parent || !target || !_expanded.contains(parent->Path))
        return -1;
    const auto it = _children.constFind(parent->Path);
    if (it == _children.constEnd() || it->isEmpty())
        return -1;
    // Counts from 0 in display order. With "a" open over "a/x" and "a/y", followed by "b", the
    // target "b" gets 3: one for "a", two for its subfolders. The target "a/y" gets 1 + 1 = 2.
    int counter = 0;
    for (const FileItemPtr &child : *it) {
        if (child->Path == target->Path)
            return counter;
        ++counter;
        if (!_expanded.contains(child->Path))
            continue;
        // The added "/" keeps "ab/c" from being taken for a folder below "a".
        if (target->Path.startsWith(child->Path + QLatin1Char('/'))) {
            const int inner = findVisibleNodeIndex(child, target);
            if (inner != -1)
                return counter + inner;
        } else {
            counter += countAllVisibleDescendants(child);
        }
    }
    return -1;
}

int FolderTree::visibleRow(const FileItemPtr &target) const
{
    if (!target)
        return -1;
    int row = 0;
    for (const FileItemPtr &top : roots()) {
        if (top->Path == target->Path)
            return row;
        // Below the backend's "/" lie the paths with a leading "/".
        const bool below = top->Path.isEmpty() != target->Path.startsWith(QLatin1Char('/'));
        // Holds for the top "" with a target "a/b" and for the top "/" with a target "/home". Only
        // one top can hold the target, so the answer found below it is final.
        if (below) {
            const int inner = findVisibleNodeIndex(top, target);
            // An inner index of 0 is the row right under the top, hence the 1.
            return inner < 0 ? -1 : row + 1 + inner;
        }
        // The target lies elsewhere, so this top's own row and all rows open under it are passed
        // over.
        row += 1 + countAllVisibleDescendants(top);
    }
    return -1;
}

int FolderTree::countAllVisibleDescendants(const FileItemPtr &node) const
{
    // A closed folder counts as 0 even if folders below it are still marked as open, since none of
    // them is shown.
    if (!node || !_expanded.contains(node->Path))
        return 0;
    const auto it = _children.constFind(node->Path);
    if (it == _children.constEnd())
        return 0;
    // A node with the children "a" and "b", where "a" is open with two subfolders, gives 2 + 2 =
    // 4.
    int count = int(it->size());
    for (const FileItemPtr &child : *it)
        count += countAllVisibleDescendants(child);
    return count;
}
