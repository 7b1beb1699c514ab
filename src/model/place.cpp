/*
 * Resolves a remote and a path, or one typed text, into a place, and writes it out in the forms
 * rclone's calls take. parse() splits the text and hands the pieces to read(), which decides
 * between local and remote, puts a path written inside the remote before the given one and cleans
 * the result. The output forms are computed on demand from the stored connection, remote and path,
 * while child(), parent() and atRcPath() leave this place alone and return changed copies.
 */
#include "model/place.h"

#include "util/rclone_path.h"
#include "util/rclone_place.h"

namespace {
bool onWindows(const ConnectionInfoPtr &c)
{
    return c ? c->os() == QLatin1String("windows") : rcloneOnWindows();
}

QString joined(const QString &base, const QString &path)
{
    // An empty base gets no slash, because "x" and "/x" can be different folders on a remote. "/"
    // with "x" gives "/x", "a" with "b" gives "a/b".
    if (base.isEmpty() || base == QLatin1String("/"))
        return base + path;
    if (path.isEmpty())
        return base;
    return base.endsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path;
}
} // namespace

std::optional<Place> Place::read(ConnectionInfoPtr connection, const QString &remote, const QString &path,
                                 RootGuard::Hit *refusal)
{
    // Worked out before `connection` is moved into the place; afterwards the parameter no longer
    // holds it.
    const bool windows = onWindows(connection);
    Place p;
    p._connection = std::move(connection);
    QString below = path;
    if (remote.isEmpty() || remote.startsWith(QLatin1Char('/')) || isLocalFs(remote)) {
        p._local = true;
        p._remote = isLocalFs(remote) ? remote : QStringLiteral("/");
        // An absolute folder given as the fs is the start of the path.
        if (!remote.isEmpty() && !isLocalFs(remote))
            below = joined(remote, path);
    } else {
        // A remote's name alone ("left", "left,opt=x", ":local") stands for
        // its top; a path written after its ":" comes before `path`.
        RclonePlace written = RclonePlace::parse(remote, windows);
        // A bare name such as "left" has no ":" to mark it as a remote, so it is parsed again as
        // "left:". The second reading counts only if it yields a remote; otherwise the first one
        // stands.
        if (!written.remote || !written.readable()) {
            const RclonePlace named = RclonePlace::parse(remote + QLatin1Char(':'), windows);
            if (named.remote)
                written = named;
        }
        if (written.remote) {
            p._local = false;
            p._remote = written.fs;
            below = joined(written.path, path);
        } else {
            p._local = true;
            p._remote = QStringLiteral("/");
            below = joined(remote, path);
        }
    }
    // Cleaned only after joining, so a ".." in `path` may step back over a folder written in the
    // remote: "left:a" with "../b" is judged as "a/../b".
    std::optional<QString> cleaned = RclonePlace::cleanPath(below, windows);
    if (!cleaned) {
        if (refusal)
            *refusal = RootGuard::Hit{RootGuard::Hit::Kind::leavesRoot, RootGuard::placeText(remote, path), {}};
        return std::nullopt;
    }
    // Below a local root the path has no leading "/": the root is its top.
    if (p._local)
        cleaned = removeLeadingSlash(*cleaned);
    p._path = *cleaned;
    return p;
}

std::optional<Place> Place::parse(ConnectionInfoPtr connection, const QString &text, RootGuard::Hit *refusal)
{
    const bool windows = onWindows(connection);
    const RclonePlace place = RclonePlace::parse(text, windows);
    if (place.remote)
        return read(std::move(connection), place.fs, place.path, refusal);
    const QString posix = convertToPosixPath(text, windows);
    // Splits a drive path after its third character: "C:/x" becomes the root "C:/" and the path
    // "x". The size test keeps at(2) within the text.
    if (windows && posix.size() > 2 && posix.at(1) == QLatin1Char(':') && posix.at(2) == QLatin1Char('/'))
        return read(std::move(connection), posix.left(3), posix.mid(3), refusal);
    return read(std::move(connection), QStringLiteral("/"), text, refusal);
}

bool Place::windows() const
{
    return onWindows(_connection);
}

QString Place::text() const
{
    if (_local)
        return makeFsString(_remote, _path, windows()).first;
    return _remote + QLatin1Char(':') + _path;
}

QString Place::rcFs() const
{
    if (_local)
        return getFsPath(_remote, _path, windows()).first;
    // The leading "/" goes into the fs because rcPath() strips it; the two results belong
    // together.
    return _remote + (_path.startsWith(QLatin1Char('/')) ? QStringLiteral(":/") : QStringLiteral(":"));
}

QString Place::rcPath() const
{
    if (_local)
        return getFsPath(_remote, _path, windows()).second;
    return removeLeadingSlash(_path);
}

QString Place::shown() const
{
    return RootGuard::placeText(_local ? _remote : _remote + QLatin1Char(':'), _path);
}

Place Place::child(const QString &name) const
{
    Place p = *this;
    p._path = joined(_path, name);
    if (const std::optional<QString> cleaned = RclonePlace::cleanPath(p._path, windows()))
        p._path = _local ? removeLeadingSlash(*cleaned) : *cleaned;
    return p;
}

Place Place::atRcPath(const QString &rcPath) const
{
    // `rcPath` counts from the fs, not from this place, so it replaces the old path instead of
    // being added to it.
    Place p = *this;
    if (_local && !windows()) {
        p._path = rcPath;
    } else if (_local) {
        // A drive the fs took from the path goes back before it.
        const QString fs = rcFs();
        // An fs equal to the root took nothing from the path. Otherwise an fs of "C:/" and an
        // rcPath of "x" give "C:/x".
        p._path = fs == _remote ? rcPath : joined(fs, rcPath);
    } else {
        p._path = _path.startsWith(QLatin1Char('/')) ? QLatin1Char('/') + rcPath : rcPath;
    }
    return p;
}

Place Place::parent() const
{
    Place p = *this;
    const qsizetype slash = _path.lastIndexOf(QLatin1Char('/'));
    // "a/b" gives "a" and "a" gives "", but "/a" keeps its "/", since dropping it would change
    // which top the remote path starts from.
    p._path = slash < 0 ? QString() : slash == 0 ? _path.left(1) : _path.left(slash);
    return p;
}

QString Place::name() const
{
    // Without a slash lastIndexOf() returns -1, so mid(0) takes the whole path.
    return _path.mid(_path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool Place::operator==(const Place &o) const
{
    // Connections match as the same pointer, two null ones included, or by value; both are tested
    // for null before being dereferenced.
    const bool sameConnection =
        _connection == o._connection || (_connection && o._connection && *_connection == *o._connection);
    return sameConnection && _remote == o._remote && _path == o._path && _local == o._local;
}

std::optional<Place> placeOf(const FileItem &item, const ConnectionInfoPtr &otherwise, RootGuard::Hit *refusal)
{
    return Place::read(item.connection ? item.connection : otherwise, item.Remote.value_or(QString()), item.Path,
                       refusal);
}

FileItemPtr folderItem(const Place &place)
{
    auto item = std::make_shared<FileItem>();
    item->ID = QString();
    item->IsDir = true;
    item->Size = -1;
    item->Remote = place.remote();
    item->Path = place.path();
    item->Name = place.name();
    item->connection = place.connection();
    return item;
}
