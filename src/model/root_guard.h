#pragma once

#include "model/file_item.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Keeps roots from being destroyed by accident. A root is a remote's root, a
// drive root, "/", the user's home folder and a mount point of the machine
// rclone runs on, and a tab's own root folder in the explorer. Roots can be
// listed, opened and copied from; a delete, purge, move, cut or rename of
// one, or of a folder that holds one, is refused. A path is cleaned once as
// rclone cleans it (Place); the checks judge that place and callers send it.
//
// The checks here read the text of a place. What a place stands for (the
// local folders an alias, union or combine remote or a path through a
// symbolic link reaches) is found by the controller's PlaceGuard, which
// hands those folders to checkLocalFolders.
namespace RootGuard {

// Where `path` (below an fs root) leads once empty, "." and ".." segments
// are applied ("a/.." -> "", "./b/" -> "b"); nullopt when it leads out of the
// root. Names are kept exactly as they are: no trimming, no case folding.
// "\" separates only on a Windows connection. (RclonePlace::cleanPath: the
// one cleaning of a path, rclone's.)
std::optional<QString> normalisedPath(const QString &path, std::optional<bool> windows = std::nullopt);

// The folders of the machine the selected rclone runs on that count as
// roots besides "/" (the home folder, mount points), as absolute paths. The
// connection layer sets the source; without one there are none.
void setLocalRootsSource(std::function<QStringList()> source);
// What the source gives now.
QStringList localRoots();

struct Hit {
    enum class Kind {
        root,       // the place is a root
        holdsRoot,  // the place is a folder that holds a root
        leavesRoot, // the path leads out of its fs root
        unresolved, // what the place stands for could not be found out
        changesPaths, // rclone follows links or reads names otherwise there
        sameAsOther, // the two places of an action reach one place (detail: the other)
        overlapsOther, // one of the two places of an action lies in the other (detail: the other)
    };
    Kind kind = Kind::root;
    // The location as the user sees it: "remote:path" or "/abs/path".
    QString place;
    // Why an unresolved place could not be followed; for changesPaths the
    // option that makes rclone read the place otherwise ("copy_links = true").
    QString detail;
    // The local folder that is the root ("/", the home folder, a mount
    // point) or, for holdsRoot, the one the place holds; empty for a
    // remote's own root.
    QString rootFolder = QString();
    // For changesPaths: the remote whose configuration sets the option;
    // empty when the rclone in use was started so.
    QString remote = QString();
};

// Whether a destructive action on `path` below `fs` would destroy a root.
// `fs` is a remote name with or without ":" (and with or without a path
// after it), "/", a drive root "C:/", or an absolute local path.
std::optional<Hit> check(const QString &fs, const QString &path);
// The same with the roots besides "/" of the machine judged for given.
std::optional<Hit> check(const QString &fs, const QString &path, const QStringList &localRoots);

// The same for an explorer item; a folder at its own root item's path (a
// tab's root node, such as the Local Disk home node) is a root too.
std::optional<Hit> checkItem(const FileItem &item);
std::optional<Hit> checkItem(const FileItem &item, const QStringList &localRoots);
// The first item of `items` that is a root or holds one.
std::optional<Hit> checkItems(const QList<FileItemPtr> &items);

// Whether a place (named `place`) that stands for the local `folders` of
// the machine of the selected rclone (absolute, symbolic links followed) is
// a root or holds one: "/", the home folder, a mount point or a folder that
// holds one of them. With `held` the place holds those folders rather than
// being them (a combine remote's root holds its upstreams).
std::optional<Hit> checkLocalFolders(const QString &place, const QStringList &folders, bool held = false);
// The same with the roots besides "/" of the machine judged for given.
std::optional<Hit> checkLocalFolders(const QString &place, const QStringList &folders, const QStringList &localRoots,
                                     bool held = false);

// The location as a user reads it: "remote:path", or "/abs/path" for a
// local one; the names exactly as given.
QString placeText(const QString &fs, const QString &path);
// The same as a confirmation names it: in quotation marks, so that blanks at
// the ends of a name show, and a folder with a "/" after them.
QString quotedPlace(const QString &fs, const QString &path, bool isDir);

// An English description of a hit for the logs and the operation log.
QString describe(const Hit &hit, const QString &action);

} // namespace RootGuard
