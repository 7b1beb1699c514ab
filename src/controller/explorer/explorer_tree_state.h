#pragma once

#include "controller/explorer/explorer_list_state.h"
#include "model/file_item.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// A folder of the tree by its remote (or local root) and its path. Two
// remotes never share entries, whatever their names and paths spell when
// written one after the other.
struct TreeKey {
    QString remote;
    QString path;
    bool operator==(const TreeKey &o) const = default;
    static TreeKey of(const FileItem &item) { return {item.Remote.value_or(QString()), item.Path}; }
    // `other` is this folder or lies below it (on "/" boundaries).
    bool holds(const TreeKey &other) const
    {
        return other.remote == remote
            && (other.path == path || path.isEmpty() || other.path.startsWith(path + QLatin1Char('/')));
    }
};
inline size_t qHash(const TreeKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.remote, k.path);
}

// The state of one tab's folder tree: the tab's root folders, a cache of the
// subfolders listed so far, which folders are expanded and which are
// loading. Folders are listed lazily (when opened, clicked, marked for
// reload or on the way to a folder being shown). A failed listing keeps
// what the cache held and is reported; it is never stored as a folder
// without subfolders. A reply that a newer load of the same folder (or a
// refresh of the tree) overtook is dropped.
class ExplorerTreeState : public QObject {
    Q_OBJECT
public:
    using Lister = ExplorerListState::Lister;
    // rclone's listing of a folder's subfolders (three attempts, no cache).
    static QCoro::Task<ExplorerListState::Listing> listFoldersWithRclone(FileItemPtr folder);

    enum class Expander {
        loading,   // a spinner
        unloaded,  // a chevron that loads and expands
        leaf,      // loaded without subfolders: nothing to press
        collapsed, // loaded, children hidden
        expanded,  // loaded, children shown
    };
    struct Row {
        FileItemPtr item;
        int depth = 0;
        Expander expander = Expander::unloaded;
        // An unloaded node that still counts as expanded (its chevron points down).
        bool markedExpanded = false;
    };

    ExplorerTreeState(QList<FileItemPtr> rootFolders, int rootVersion, QObject *parent = nullptr);

    void setLister(Lister lister) { _lister = std::move(lister); }

    const QList<FileItemPtr> &rootFolders() const { return _roots; }
    int lastRootVersion() const { return _lastRootVersion; }

    // The first load: each root in order, up to the first local one, is
    // listed and expanded. Ends when done.
    QCoro::Task<> start();

    // Lists a folder's subfolders into the cache when forced or not cached
    // yet; with `expand` the folder is expanded; with `updateState` it shows
    // as loading meanwhile. Ends when done.
    QCoro::Task<> loadTreeChildren(FileItemPtr item, bool expand = true, bool force = false,
                                   bool updateState = true);

    // Marks the first loaded node (breadth first) of that remote and path
    // for a reload; a marked node that is shown reloads at once, one that is
    // hidden when it next shows.
    void reloadRequired(const QString &remote, const QString &path);

    // Opens the tree down to `folder` and returns the row it should be
    // scrolled to (the row just above the folder's), or nothing when the way
    // could not be listed.
    QCoro::Task<std::optional<int>> expandToFolder(FileItemPtr folder);
    // After the tab body showed a folder: expandToFolder, then scrollRequested.
    QCoro::Task<> folderSelected(FileItemPtr folder);
    // The folder a tab opens on below its root's own folder (the home folder
    // below a drive): opened in place, under its real parents, and expanded.
    QCoro::Task<> openStartFolder(FileItemPtr folder);
    // Rows between parent's row and target's (see expandToFolder); nothing
    // when a folder on the way could not be listed.
    QCoro::Task<std::optional<int>> indexOf(FileItemPtr parent, FileItemPtr target);
    int numberOfExpandedNodes(const FileItemPtr &node) const;

    // The tab body made its root folders anew: taken over when the version changed.
    void updateRoots(QList<FileItemPtr> rootFolders, int rootVersion);
    // Forgets every listing under local roots (their drives or volumes changed).
    void refreshTreeView();

    // The rows shown, top to bottom.
    QList<Row> visibleRows() const;
    bool hasEntry(const FileItem &item) const { return _cache.contains(TreeKey::of(item)); }
    QList<FileItemPtr> cachedChildren(const FileItem &item) const { return _cache.value(TreeKey::of(item)); }
    bool isExpanded(const FileItem &item) const { return _expanded.contains(TreeKey::of(item)); }
    bool isLoading(const FileItem &item) const { return _loading.value(TreeKey::of(item)) > 0; }
    int cacheSize() const { return int(_cache.size()); }

    // The tab's shown folder, highlighted.
    void setSelectedFolder(FileItemPtr folder);
    FileItemPtr selectedFolder() const { return _selectedFolder; }
    bool isSelectedFolder(const FileItem &item) const;

    // A press on a node's expander (see Expander).
    void pressExpander(const FileItemPtr &item);
    // A click on a node's name: lists it again (without expanding) and
    // reports the folder as chosen.
    void tapName(const FileItemPtr &item);

Q_SIGNALS:
    // Rows, expanders or highlights changed.
    void changed();
    void loadFailed(const QString &message);
    // The user chose a folder in the tree.
    void folderTapped(FileItemPtr folder);
    // The view should bring this row to the top.
    void scrollRequested(int row);

private:
    void appendRows(const FileItemPtr &node, int depth, QList<Row> &out) const;
    void notifyChanged();
    void reloadDirtyShownNodes();

    QList<FileItemPtr> _roots;
    int _lastRootVersion;
    Lister _lister;
    using Cache = QHash<TreeKey, QList<FileItemPtr>>;
    Cache _cache;
    QSet<TreeKey> _expanded;
    QHash<TreeKey, int> _loading;
    QHash<TreeKey, quint64> _newestLoad;
    quint64 _loadSerial = 0;
    quint64 _epoch = 0;
    FileItemPtr _selectedFolder;
    bool _notifying = false;
};
