/*
 * Decides whether a file operation would hit a root and words the refusal. A place, given as an fs
 * text plus a path, is split into local or remote, joined and normalised, then compared with "/",
 * the remote's own root and a list of local root folders. The checks return the first Hit found,
 * or nothing when the place may be acted on; describe() turns a Hit into a message. The overloads
 * without a root list obtain one from the function installed by setLocalRootsSource(), which
 * therefore has to be set before they can recognise such folders.
 */
#include "model/root_guard.h"

#include "util/rclone_flags.h"

#include "model/remote_item.h"
#include "util/rclone_path.h"
#include "util/rclone_place.h"

namespace RootGuard {

namespace {
// Holds the one shared source; returned by reference so that the setter can assign through it.
// Being a function-local static, it is constructed on first use, whatever the order of static
// initialisation.
std::function<QStringList()> &localRootsSource()
{
    static std::function<QStringList()> source;
    return source;
}

// An fs text taken apart: the local root "/" (an absolute path is its own
// base) or a remote name and the path that follows it. A drive ("C:/")
// reads as a name with the base "/": its root is found the same way.
struct Fs {
    bool local = false;
    QString name; // "/" or the remote name
    QString base;
};

Fs splitFs(const QString &fs)
{
    // An empty fs is local with an empty base, so the path alone then decides the place.
    if (fs.isEmpty() || fs.startsWith(QLatin1Char('/')))
        return {true, QStringLiteral("/"), fs};
    // A remote's name alone ("left", "left,opt=x") stands for its root; the
    // name keeps the options written after it.
    const RclonePlace place =
        RclonePlace::parse(fs.contains(QLatin1Char(':')) ? fs : fs + QLatin1Char(':'), false);
    if (!place.remote)
        return {true, QStringLiteral("/"), fs};
    return {false, place.fs, place.path};
}
} // namespace

QString placeText(const QString &fs, const QString &path)
{
    const Fs f = splitFs(fs);
    QString shown = f.base;
    if (!shown.isEmpty() && !path.isEmpty() && !shown.endsWith(QLatin1Char('/')))
        shown += QLatin1Char('/');
    // A local path loses its leading slash because the separator is already there: "/data" and
    // "/x" give "/data/x". A remote path is kept as written, since "left:/x" and "left:x" can
    // differ on some backends, such as SFTP.
    shown += f.local && !shown.isEmpty() ? removeLeadingSlash(path) : path;
    if (f.local)
        return addLeadingSlash(shown);
    return f.name + QLatin1Char(':') + shown;
}

QString quotedPlace(const QString &fs, const QString &path, bool isDir)
{
    // The slash marking a folder stands outside the quotes: "left:docs"/.
    const QString quoted = QLatin1Char('"') + placeText(fs, path) + QLatin1Char('"');
    return isDir ? quoted + QLatin1Char('/') : quoted;
}

// Without the leading slash "/home" and "home" compare equal, and a root becomes the empty string.
// Keep that apart from nullopt, which means the path could not be cleaned.
std::optional<QString> normalisedPath(const QString &path, std::optional<bool> windows)
{
    const std::optional<QString> cleaned = RclonePlace::cleanPath(path, windows);
    if (!cleaned)
        return std::nullopt;
    return removeLeadingSlash(*cleaned);
}

void setLocalRootsSource(std::function<QStringList()> source)
{
    localRootsSource() = std::move(source);
}

QStringList localRoots()
{
    // Asks the source anew on each call, so changes to the roots take effect at once. With no
    // source set the list is empty.
    return localRootsSource() ? localRootsSource()() : QStringList();
}

namespace {
// Whether the local folder `full` (normalised, without its leading "/") is
// one of `roots` or holds one; with that root (absolute).
std::optional<std::pair<Hit::Kind, QString>> localRootKind(const QString &full, const QStringList &roots)
{
    // `full` must not be empty; both callers deal with that case first. The first matching root in
    // list order wins.
    for (const QString &root : roots) {
        const std::optional<QString> r = normalisedPath(root);
        if (!r || r->isEmpty())
            continue;
        if (*r == full)
            return std::pair(Hit::Kind::root, QLatin1Char('/') + *r);
        // The added slash limits the match to whole folder names: "home" holds "home/ann", but
        // "home/an" does not. A folder below a root, such as "home/ann/docs", matches neither test
        // and passes.
        if (r->startsWith(full + QLatin1Char('/')))
            return std::pair(Hit::Kind::holdsRoot, QLatin1Char('/') + *r);
    }
    return std::nullopt;
}
} // namespace

std::optional<Hit> check(const QString &fs, const QString &path)
{
    return check(fs, path, localRoots());
}

std::optional<Hit> check(const QString &fs, const QString &path, const QStringList &roots)
{
    const Fs f = splitFs(fs);
    // Base and path are judged as one text, so "left:docs" with ".." is examined as "docs/.." and
    // not as two harmless halves.
    const std::optional<QString> full = normalisedPath(f.base + QLatin1Char('/') + path);
    const QString place = placeText(fs, path);
    if (!full)
        return Hit{Hit::Kind::leavesRoot, place, {}};
    if (full->isEmpty())
        return Hit{Hit::Kind::root, place, {}, f.local ? QStringLiteral("/") : QString()};
    // The listed roots are folders of this machine, so they say nothing about a path on a remote.
    if (!f.local)
        return std::nullopt;
    if (const auto kind = localRootKind(*full, roots))
        return Hit{kind->first, place, {}, kind->second};
    return std::nullopt;
}

std::optional<Hit> checkLocalFolders(const QString &place, const QStringList &folders, bool held)
{
    return checkLocalFolders(place, folders, localRoots(), held);
}

// `place` is only the text reported; the folders are what is tested. With `held` set, each hit is
// reported as holdsRoot, even where a folder is itself a root.
std::optional<Hit> checkLocalFolders(const QString &place, const QStringList &folders, const QStringList &roots,
                                     bool held)
{
    for (const QString &folder : folders) {
        const std::optional<QString> full = normalisedPath(folder);
        std::optional<std::pair<Hit::Kind, QString>> kind;
        // A folder that cannot be normalised counts as "/", so doubt leads to a refusal.
        if (!full || full->isEmpty())
            kind = std::pair(Hit::Kind::root, QStringLiteral("/"));
        else
            kind = localRootKind(*full, roots);
        if (kind)
            return Hit{held ? Hit::Kind::holdsRoot : kind->first, place, {}, kind->second};
    }
    return std::nullopt;
}

std::optional<Hit> checkItem(const FileItem &item)
{
    return checkItem(item, localRoots());
}

std::optional<Hit> checkItem(const FileItem &item, const QStringList &roots)
{
    const QString remote = item.Remote.value_or(QString());
    if (const std::optional<Hit> hit = check(remote, item.Path, roots))
        return hit;
    if (item.remoteItem && item.remoteItem->remoteName == remote) {
        const std::optional<QString> own = normalisedPath(item.remoteItem->path);
        // Testing `own` first keeps two paths that both fail to normalise from comparing equal as
        // nullopt.
        if (own && normalisedPath(item.Path) == own) {
            // A tab's own root node is a folder of this machine (the home
            // folder, a volume) when its remote is the local one.
            const bool local = remote.isEmpty() || remote.startsWith(QLatin1Char('/'));
            return Hit{Hit::Kind::root, placeText(remote, item.Path), {}, local ? QLatin1Char('/') + *own : QString()};
        }
    }
    return std::nullopt;
}

std::optional<Hit> checkItems(const QList<FileItemPtr> &items)
{
    for (const FileItemPtr &item : items) {
        // Null entries are skipped, and the first hit ends the search.
        if (item) {
            if (const std::optional<Hit> hit = checkItem(*item))
                return hit;
        }
    }
    return std::nullopt;
}

QString describe(const Hit &hit, const QString &action)
{
    // Logged: a place's options (credentials, perhaps) show no value.
    const QString place = redactedPlace(hit.place);
    switch (hit.kind) {
    // Passing the values to one arg() call replaces them in a single pass, so a "%1" inside a file
    // name stays as it is; chained calls would substitute into it.
    case Hit::Kind::root:
        return QStringLiteral("refusing to %1 \"%2\": it is a root").arg(action, place);
    case Hit::Kind::holdsRoot:
        return QStringLiteral("refusing to %1 \"%2\": it holds a root").arg(action, place);
    case Hit::Kind::leavesRoot:
        return QStringLiteral("refusing to %1 \"%2\": the path leads out of its root").arg(action, place);
    case Hit::Kind::unresolved:
        return QStringLiteral("refusing to %1 \"%2\": what it stands for could not be found out (%3)")
            .arg(action, place, hit.detail);
    case Hit::Kind::sameAsOther:
        return QStringLiteral("refusing to %1 \"%2\": \"%3\" is the same place").arg(action, place, redactedPlace(hit.detail));
    case Hit::Kind::overlapsOther:
        return QStringLiteral("refusing to %1 \"%2\": it overlaps \"%3\"").arg(action, place, redactedPlace(hit.detail));
    case Hit::Kind::changesPaths:
        return QStringLiteral("refusing to %1 \"%2\": rclone reads it with %3%4, which follows links or encodes "
                              "names otherwise")
            .arg(action, place, hit.detail,
                 hit.remote.isEmpty() ? QStringLiteral(" (as it was started)")
                                      : QStringLiteral(" (configuration of \"%1\")").arg(hit.remote));
    }
    return QString();
}

} // namespace RootGuard
