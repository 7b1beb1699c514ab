/*
 * Keeps the listings and expansion marks of a folder tree, both keyed by TreeKey, and flattens
 * them into rows on request. Listings are asynchronous: loadTreeChildren awaits the lister, drops
 * an overtaken answer, stores the children and calls notifyChanged, which starts reloads of dirty
 * shown folders before it emits changed. The object can be destroyed while a coroutine is
 * suspended, so coroutines that touch members after a co_await check a QPointer to it first.
 */
#include "controller/explorer/explorer_tree_state.h"

#include "controller/api_listing.h"
#include "util/dprint.h"
#include "service/explorer/local_cloud_folders.h"
#include "util/started_task.h"

#include <QPointer>

QCoro::Task<ExplorerListState::Listing> ExplorerTreeState::listFoldersWithRclone(FileItemPtr folder)
{
    QString error;
    ExplorerListState::Listing out;
    out.items = co_await fetchChildFileItemsOrFailure(folder, true, false, std::nullopt, 3, false, &error);
    // An empty error text gets a general one, so a failed listing carries a reason to show.
    if (!out.items)
        out.error = error.isEmpty() ? QStringLiteral("the folder could not be listed") : error;
    co_return out;
}

ExplorerTreeState::ExplorerTreeState(QList<FileItemPtr> rootFolders, int rootVersion, QObject *parent)
    : QObject(parent), _roots(std::move(rootFolders)), _lastRootVersion(rootVersion),
      _lister(&ExplorerTreeState::listFoldersWithRclone)
{
}

QCoro::Task<> ExplorerTreeState::start()
{
    QPointer<ExplorerTreeState> self = this;
    // Iterates over a copy, because updateRoots can replace _roots while a listing is awaited.
    const QList<FileItemPtr> roots = _roots;
    for (const FileItemPtr &root : roots) {
        // The first local root ends the loop, so neither it nor the roots after it are listed at
        // start.
        if (root->remoteItem && root->remoteItem->isLocal)
            break;
        co_await loadTreeChildren(root, true, false, false);
        if (!self)
            co_return;
    }
}

QCoro::Task<> ExplorerTreeState::loadTreeChildren(FileItemPtr item, bool expand, bool force, bool updateState)
{
    const TreeKey key = TreeKey::of(*item);
    // A cached folder returns here before expand is looked at; the expansion is set only when a
    // new listing arrives.
    if (_cache.contains(key) && !force)
        co_return;
    QPointer<ExplorerTreeState> self = this;
    // The serial and the epoch are noted before the wait, to tell afterwards whether this answer
    // still counts.
    const quint64 serial = ++_loadSerial;
    const quint64 epoch = _epoch;
    _newestLoad.insert(key, serial);
    if (updateState) {
        // A counter rather than a flag: with two loads of one folder under way, the loading sign
        // stays until both have ended.
        ++_loading[key];
        notifyChanged();
    }

    ExplorerListState::Listing listing = co_await _lister(item);
    if (!self)
        co_return;
    // Comes before the check for an overtaken answer, since a dropped load must also give back its
    // count or the folder would show as loading for good.
    if (updateState) {
        if (--_loading[key] <= 0)
            _loading.remove(key);
    }
    // If loads 4 and 5 of one folder overlap, _newestLoad holds 5 and the answer of 4 is dropped
    // whichever comes first. A refreshTreeView during the wait changes the epoch and drops the
    // answer too.
    const bool newest = _newestLoad.value(key) == serial && _epoch == epoch;
    if (!newest) {
        notifyChanged();
        co_return;
    }
    // On failure the earlier listing and the expansion marks stay as they were.
    if (!listing.items) {
        appLogError(QStringLiteral("ExplorerTreeState: Failed to load data: ") + listing.error);
        Q_EMIT loadFailed(QStringLiteral("Failed to load data: ") + listing.error);
        notifyChanged();
        co_return;
    }
    QList<FileItemPtr> children = std::move(*listing.items);
    injectLocalCloudFolders(children, item);
    const auto old = _cache.constFind(key);
    if (old != _cache.constEnd()) {
        QSet<QString> newPaths;
        for (const FileItemPtr &c : std::as_const(children))
            newPaths.insert(c->Path);
        // Folders missing from the new listing lose their cached listings and expansion marks.
        // Those still present keep theirs, so a reload does not collapse them.
        for (const FileItemPtr &gone : *old) {
            if (newPaths.contains(gone->Path))
                continue;
            const TreeKey goneKey = TreeKey::of(*gone);
            _cache.removeIf([&](Cache::iterator entry) { return goneKey.holds(entry.key()); });
            _expanded.removeIf([&](const TreeKey &k) { return goneKey.holds(k); });
        }
    }
    _cache.insert(key, children);
    if (expand)
        _expanded.insert(key);
    notifyChanged();
}

void ExplorerTreeState::reloadRequired(const QString &remote, const QString &path)
{
    QList<FileItemPtr> queue = _roots;
    // Searches breadth first through the roots and cached listings; the queue grows while it is
    // read. A folder that is not yet in a listing is not found and nothing happens.
    for (qsizetype i = 0; i < queue.size(); ++i) {
        const FileItemPtr node = queue[i];
        if (node->Remote.value_or(QString()) == remote && node->Path == path) {
            node->Dirty = true;
            notifyChanged();
            return;
        }
        queue << _cache.value(TreeKey::of(*node));
    }
}

void ExplorerTreeState::reloadDirtyShownNodes()
{
    QPointer<ExplorerTreeState> self = this;
    for (const Row &row : visibleRows()) {
        if (!row.item->Dirty)
            continue;
        // Cleared before the load starts, so that later notifications do not start it again, even
        // when the listing fails.
        row.item->Dirty = false;
        const FileItemPtr item = row.item;
        startTask(loadTreeChildren(item, false, true, false), this, QStringLiteral("Listing a folder of the tree"), {},
                  [self]() {
                      if (self)
                          self->notifyChanged();
                  });
    }
}

void ExplorerTreeState::notifyChanged()
{
    // A reload that finishes at once calls back into here. That nested call can be ignored, as the
    // outer one emits changed after the reloads were started.
    if (_notifying)
        return;
    _notifying = true;
    reloadDirtyShownNodes();
    _notifying = false;
    Q_EMIT changed();
}

// Counts the rows a node takes up, itself included: an expanded folder with two collapsed children
// gives 3. The condition has to match the one in appendRows, or computed positions drift from the
// shown rows.
int ExplorerTreeState::numberOfExpandedNodes(const FileItemPtr &node) const
{
    const TreeKey key = TreeKey::of(*node);
    const auto it = _cache.constFind(key);
    if (it == _cache.constEnd() || !_expanded.contains(key))
        return 1;
    int n = 1;
    for (const FileItemPtr &c : *it)
        n += numberOfExpandedNodes(c);
    return n;
}

// Gives the position of target among the rows below parent, counted from 0 at the first child,
// listing folders on the way down. If a is expanded with a1 and a2 and b follows it, b gets 1 + 2
// = 3. Without target below parent the result is the number of rows there, which the recursion
// uses to skip expanded siblings.
QCoro::Task<std::optional<int>> ExplorerTreeState::indexOf(FileItemPtr parent, FileItemPtr target)
{
    QPointer<ExplorerTreeState> self = this;
    co_await loadTreeChildren(parent, true, false, false);
    if (!self)
        co_return std::nullopt;
    const auto it = _cache.constFind(TreeKey::of(*parent));
    if (it == _cache.constEnd())
        co_return std::nullopt;
    const QList<FileItemPtr> children = *it;
    int extra = 0;
    for (int i = 0; i < children.size(); ++i) {
        const FileItemPtr &child = children[i];
        if (child->Path == target->Path)
            co_return i + extra;
        // The added slash keeps a folder "ab" from being taken for a descendant of "a".
        if (target->Path.startsWith(child->Path + QLatin1Char('/'))) {
            const std::optional<int> below = co_await indexOf(child, target);
            if (!below)
                co_return std::nullopt;
            // The 1 stands for the row of child itself, which the inner result leaves out.
            co_return i + 1 + extra + *below;
        }
        if (isExpanded(*child)) {
            const std::optional<int> below = co_await indexOf(child, target);
            if (!below || !self)
                co_return std::nullopt;
            extra += *below;
        }
    }
    co_return int(children.size()) + extra;
}

QCoro::Task<std::optional<int>> ExplorerTreeState::expandToFolder(FileItemPtr folder)
{
    if (_roots.isEmpty())
        co_return std::nullopt;
    // The first root is the fallback when no root has the folder's remote.
    FileItemPtr root = _roots.first();
    for (const FileItemPtr &r : std::as_const(_roots)) {
        if (r->remoteItem && folder->remoteItem && *r->remoteItem == *folder->remoteItem) {
            root = r;
            break;
        }
    }
    int index = 0;
    for (const FileItemPtr &r : std::as_const(_roots)) {
        if (r->Remote == root->Remote)
            break;
        // Roots ahead of the chosen one count with all their shown descendants.
        index += numberOfExpandedNodes(r);
    }
    if (root->Path != folder->Path) {
        const std::optional<int> below = co_await indexOf(root, folder);
        if (!below)
            co_return std::nullopt;
        index += *below;
    }
    co_return index;
}

QCoro::Task<> ExplorerTreeState::folderSelected(FileItemPtr folder)
{
    QPointer<ExplorerTreeState> self = this;
    const std::optional<int> row = co_await expandToFolder(folder);
    if (self && row)
        Q_EMIT scrollRequested(*row);
}

QCoro::Task<> ExplorerTreeState::openStartFolder(FileItemPtr folder)
{
    QPointer<ExplorerTreeState> self = this;
    const std::optional<int> row = co_await expandToFolder(folder);
    if (!self || !row)
        co_return;
    // expandToFolder opens the folders above this one; its own children are listed here, before
    // scrolling.
    co_await loadTreeChildren(folder, true, false, false);
    if (self)
        Q_EMIT scrollRequested(*row);
}

void ExplorerTreeState::updateRoots(QList<FileItemPtr> rootFolders, int rootVersion)
{
    // The version alone decides: a changed list under the same number is ignored. Cached listings
    // and expansion marks survive a change of roots.
    if (rootVersion == _lastRootVersion)
        return;
    _roots = std::move(rootFolders);
    _lastRootVersion = rootVersion;
    notifyChanged();
}

void ExplorerTreeState::refreshTreeView()
{
    QSet<QString> localRemotes;
    for (const FileItemPtr &r : std::as_const(_roots)) {
        if (r->remoteItem && r->remoteItem->isLocal)
            localRemotes.insert(r->Remote.value_or(QString()));
    }
    _cache.removeIf([&](Cache::iterator entry) { return localRemotes.contains(entry.key().remote); });
    _expanded.removeIf([&](const TreeKey &k) { return localRemotes.contains(k.remote); });
    // Listings under way belong to the roots before the refresh.
    ++_epoch;
    notifyChanged();
}

void ExplorerTreeState::appendRows(const FileItemPtr &node, int depth, QList<Row> &out) const
{
    const TreeKey key = TreeKey::of(*node);
    Row row;
    row.item = node;
    row.depth = depth;
    const auto it = _cache.constFind(key);
    const bool expanded = _expanded.contains(key);
    // Loading takes precedence over the cached state, and a leaf is a folder that was listed and
    // found empty.
    if (_loading.value(key) > 0)
        row.expander = Expander::loading;
    else if (it == _cache.constEnd())
        row.expander = Expander::unloaded;
    else if (it->isEmpty())
        row.expander = Expander::leaf;
    else
        row.expander = expanded ? Expander::expanded : Expander::collapsed;
    // Kept apart from the expander, because an expanded folder being reloaded shows as loading
    // while its old children stay visible.
    row.markedExpanded = expanded;
    out << row;
    if (expanded && it != _cache.constEnd()) {
        for (const FileItemPtr &c : *it)
            appendRows(c, depth + 1, out);
    }
}

QList<ExplorerTreeState::Row> ExplorerTreeState::visibleRows() const
{
    QList<Row> out;
    for (const FileItemPtr &r : _roots)
        appendRows(r, 0, out);
    return out;
}

void ExplorerTreeState::setSelectedFolder(FileItemPtr folder)
{
    _selectedFolder = std::move(folder);
    // Emitted directly, without notifyChanged, so a new selection starts no reloads.
    Q_EMIT changed();
}

bool ExplorerTreeState::isSelectedFolder(const FileItem &item) const
{
    // Compares keys, not pointers, so the selection survives a reload that creates new items.
    return _selectedFolder && TreeKey::of(item) == TreeKey::of(*_selectedFolder);
}

void ExplorerTreeState::pressExpander(const FileItemPtr &item)
{
    const TreeKey key = TreeKey::of(*item);
    if (_loading.value(key) > 0)
        return;
    const auto it = _cache.constFind(key);
    if (it == _cache.constEnd()) {
        startTask(loadTreeChildren(item), QStringLiteral("Listing a folder of the tree"));
        return;
    }
    if (it->isEmpty())
        return;
    // remove reports whether the mark was there, so one press collapses and the next expands. The
    // cached children stay, and expanding again needs no listing.
    if (!_expanded.remove(key))
        _expanded.insert(key);
    notifyChanged();
}

void ExplorerTreeState::tapName(const FileItemPtr &item)
{
    // Forces a new listing with the loading sign and leaves the expansion as it is. folderTapped
    // does not wait for the result.
    startTask(loadTreeChildren(item, false, true, true), QStringLiteral("Listing a folder of the tree"));
    Q_EMIT folderTapped(item);
}
