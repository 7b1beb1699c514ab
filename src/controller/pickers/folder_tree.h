#pragma once

#include "model/file_item.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The lazily listed folder tree of one remote or local root, as the pickers
// show it. Folders are told apart by their Path: the children map (Path to
// the listed subfolders), the loading set, the open folders and the
// selection all key on it.
//
// A remote has one top, "/" (Path ""), unless its rclone reads "X:/x" as
// another folder than "X:x" (a remote of type local, an sftp or ftp login:
// API::remoteTops). Then the tree has two: the backend's own "/" (Path "/",
// its folders "/home", ...) and the remote's top (Path "") under the name
// rclone gives that folder (its absolute path; "~" for a login's home),
// never under "/".
//
// Every listing is tagged with the tree's generation. reset() starts a new
// one, so a listing that ends after the user has moved to another remote
// stores nothing, opens nothing and leaves the new loading set alone.
// A listing that fails stores nothing either: the folder stays unlisted
// (it can be tried again) and lastError() says what failed.
class FolderTree : public QObject {
    Q_OBJECT
public:
    enum class LoadResult {
        listed, // the subfolders are now in the children map
        alreadyListed, // they were there before; nothing was fetched
        skipped, // nothing to list (no remote)
        failed, // rclone's listing failed; nothing stored
        dropped, // the tree moved on (reset or destroyed) while listing
    };

    // `requireRemote`: a folder without a remote name, or with an empty
    // remote name and an empty path, is not listed (skipped).
    explicit FolderTree(bool requireRemote, QObject *parent = nullptr);

    // Starts over with a fresh root entry for `remoteName` (none: no remote).
    void reset(std::optional<QString> remoteName);

    // The remote's top: Path "", a folder of the current remote, named "/"
    // where that is the backend's "/" too.
    FileItemPtr root() const { return _root; }
    // The tops shown, in order: the backend's "/" where it is another
    // folder than the remote's top, then the remote's top.
    QList<FileItemPtr> roots() const;
    // Asks the remote's rclone once per reset what its tops are (walkPath
    // does); topsFound() tells when the answer changed them.
    QCoro::Task<> findTops();
    // Whether rclone said; a path with a leading "/" is followed only then.
    bool topsKnown() const { return _topsKnown; }
    std::optional<QString> remoteName() const { return _root->Remote; }
    quint64 generation() const { return _generation; }

    bool isListed(const QString &path) const { return _children.contains(path); }
    bool isLoading(const QString &path) const { return _loading.contains(path); }
    bool hasLoading() const { return !_loading.isEmpty(); }
    // The listed subfolders of `path`, or none.
    QList<FileItemPtr> children(const QString &path) const { return _children.value(path); }
    bool isExpanded(const QString &path) const { return _expanded.contains(path); }
    void setExpanded(const QString &path, bool expanded);
    void toggleExpanded(const QString &path) { setExpanded(path, !isExpanded(path)); }

    // The text of the last failed listing since the last reset, or none.
    std::optional<QString> lastError() const { return _lastError; }
    std::optional<QString> lastFailedPath() const { return _lastFailedPath; }

    // Lists the subfolders of `folder` (folders only, no cache) unless they
    // are listed already, passes them through the cloud-folder injection,
    // stores them under its Path and opens it.
    QCoro::Task<LoadResult> loadChildren(FileItemPtr folder);

    // How a path text is followed from the root entry.
    struct WalkRules {
        // Empty segments are ignored altogether (else only one leading one,
        // and any later empty segment is looked up like a name).
        bool ignoreEmptySegments = true;
        // The folder reached is listed too (else only its ancestors are).
        bool listLast = true;
    };
    // Lists the top the path starts from (the backend's "/" for a path
    // with a leading "/" where that is another folder), then each segment's
    // folder in turn; the folder reached, or nullptr when a segment is
    // missing, a listing fails, the tree moves on, or the path has a
    // leading "/" on a remote whose tops are not known.
    QCoro::Task<FileItemPtr> walkPath(QString path, WalkRules rules);

    // Visible rows between `parent` (excluded) and `target`, counting
    // through open, listed folders in tree order; -1 when not visible.
    int findVisibleNodeIndex(const FileItemPtr &parent, const FileItemPtr &target) const;
    // The row of `target` below the tops (the first top's row is 0); -1
    // when not visible.
    int visibleRow(const FileItemPtr &target) const;
    // Rows shown below an open node.
    int countAllVisibleDescendants(const FileItemPtr &node) const;

    // The text shown when a listing fails.
    static QString failureText(const FileItem &folder);

Q_SIGNALS:
    void wasReset();
    // The tops changed after rclone said what they are.
    void topsFound();
    // A folder's path entered or left the loading set.
    void loadingChanged(const QString &path);
    // A folder's subfolders were stored.
    void childrenListed(const QString &path);
    void expansionChanged(const QString &path, bool expanded);
    void loadFailed(const QString &path, const QString &message);

private:
    bool _requireRemote;
    FileItemPtr _root;
    FileItemPtr _slashRoot; // the backend's "/", where it is another folder
    bool _topsAsked = false;
    bool _topsKnown = false;
    quint64 _generation = 0;
    QHash<QString, QList<FileItemPtr>> _children;
    QSet<QString> _loading;
    QSet<QString> _expanded;
    std::optional<QString> _lastError;
    std::optional<QString> _lastFailedPath;
};

// A root entry: Name "/", Path "", a folder of `remoteName`.
FileItemPtr makePickerRootEntry(std::optional<QString> remoteName);
// What the pickers call a remote's top whose Root (API::RemoteTops) is not
// the backend's "/": that Root, or "~" for a login's home, which rclone
// names "".
QString pickerTopName(const QString &root);
