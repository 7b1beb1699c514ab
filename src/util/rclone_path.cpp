/*
 * Converts between the ways a place is written: fs and path apart, one joined text, and the parts
 * of a path. A local fs is "/" or a drive root such as "C:/"; other names are taken as remotes and
 * joined with ":". Where the system rclone runs on matters, the caller's argument decides, and
 * without one the source installed through setRcloneOnWindowsSource is asked, so install it first.
 */
#include "util/rclone_path.h"

#include "util/rclone_place.h"

#include <QStandardPaths>

namespace {
std::function<bool()> &windowsSource()
{
    static std::function<bool()> source;
    return source;
}

// With neither an argument nor a source the answer is no, so POSIX rules apply.
bool windowsOr(std::optional<bool> windows)
{
    if (windows)
        return *windows;
    const auto &source = windowsSource();
    return source && source();
}

bool isDriveRootPrefix(const QString &path)
{
    return path.size() > 2 && path[1] == QLatin1Char(':') && path[2] == QLatin1Char('/');
}
}

void setRcloneOnWindowsSource(std::function<bool()> source)
{
    windowsSource() = std::move(source);
}

bool rcloneOnWindows(std::optional<bool> windows)
{
    return windowsOr(windows);
}

bool isLocalFs(const QString &name)
{
    if (name == QLatin1String("/"))
        return true;
    return name.size() == 3 && name[1] == QLatin1Char(':') && name[2] == QLatin1Char('/');
}

// "a/b/" and "a//b" both give "a". Where only the root or the current folder lies above, as for
// "/a", "a" and "", the result is empty.
QString getParentPath(const QString &path)
{
    // POSIX dirname: trailing slashes are not part of the last element.
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    QString dir;
    if (slash < 0)
        dir = QStringLiteral(".");
    else if (slash == 0)
        dir = QStringLiteral("/");
    else {
        dir = p.left(slash);
        while (dir.size() > 1 && dir.endsWith(QLatin1Char('/')))
            dir.chop(1);
    }
    if (dir == QLatin1String("/") || dir == QLatin1String("."))
        return QString();
    return dir;
}

QString convertToPosixPath(const QString &path, std::optional<bool> windows)
{
    // Elsewhere a backslash may be part of a file name, so the path is left alone.
    if (!windowsOr(windows))
        return path;
    QString p = path;
    return p.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// On Windows, "/" with "C:/Users/me" gives "C:/" and "Users/me", as the drive takes the place of
// the root. On any system, "dav" with "/x" gives "dav:/" and "x".
QPair<QString, QString> getFsPath(const QString &fs, const QString &path, std::optional<bool> windows)
{
    QString outFs = fs;
    QString outPath = path;
    const bool local = isLocalFs(fs);
    if (local && isDriveRootPrefix(path) && windowsOr(windows)) {
        outFs = path.left(3);
        outPath = path.mid(3);
    }
    if (!local && !outFs.endsWith(QLatin1Char(':')) && !outFs.endsWith(QLatin1String(":/")))
        outFs += QLatin1Char(':');
    if (outPath.startsWith(QLatin1Char('/'))) {
        outPath.remove(0, 1);
        // A remote reads "/x" otherwise than "x" (a remote of type local, an
        // sftp login): the "/" goes with the fs.
        if (!local && outFs.endsWith(QLatin1Char(':')))
            outFs += QLatin1Char('/');
    }
    return {outFs, outPath};
}

QPair<QString, bool> makeFsString(const QString &fs, const QString &path, std::optional<bool> windows)
{
    if (!isLocalFs(fs))
        return {fs + QLatin1Char(':') + path, false};
    if (windowsOr(windows)) {
        QString drive = fs;
        drive.remove(QStringLiteral(":/"));
        return {drive + QLatin1Char(':') + path, true};
    }
    if (fs == QLatin1String("/"))
        return {addLeadingSlash(path), true};
    return {path, true};
}

QPair<QString, QString> getFsAndPath(const QString &text)
{
    QString fs;
    QString path;
    const qsizetype colon = text.indexOf(QLatin1Char(':'), text.startsWith(QLatin1Char(':')) ? 1 : 0);
    // A drive ("C:") is a remote's name here: the drive root form below
    // gives its own fs.
    const RclonePlace place = RclonePlace::parse(text, false);
    // Tried before the general form, which would take "C" as a remote. In the example the colon is
    // at 1, so the fs is the first 3 characters, "C:/", and the path starts at 4.
    if (colon >= 0 && text.mid(colon, 3) == QLatin1String(":/:")) {
        // The drive root form "C:/:Users/me".
        fs = text.left(colon + 2);
        path = text.mid(colon + 3);
    } else if (text.startsWith(QLatin1String("/:"))) {
        // A folder of the local root "/": "/:/home/me".
        fs = QStringLiteral("/");
        path = text.mid(2);
    } else if (place.remote) {
        fs = place.fs;
        path = place.path;
    } else {
        // Text that names no remote serves as both fs and path; the path then still loses one
        // leading slash.
        fs = text;
        path = text;
    }
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return {fs, path};
}

QString removePrefix(const QString &prefix, const QString &path)
{
    const QString p = RclonePlace::parse(prefix).path;
    if (!path.startsWith(p))
        return path;
    // Only a whole path element counts: "docs" is no prefix of "docs2/a".
    const bool boundary = p.isEmpty() || p.endsWith(QLatin1Char('/')) || path.size() == p.size()
        || path[p.size()] == QLatin1Char('/');
    if (!boundary)
        return path;
    return removeLeadingSlash(path.mid(p.size()));
}

// A path ending in a separator gives "", and one without any gives the whole path, as `cut` is
// then -1.
QString lastPathComponent(const QString &path, std::optional<bool> windows)
{
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    if (windowsOr(windows))
        cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

QString deleteColonInString(const QString &text)
{
    return text.endsWith(QLatin1Char(':')) ? text.left(text.size() - 1) : text;
}

QString addLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
}

QString removeLeadingSlash(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
}

// Takes off one slash only, so "a//" becomes "a/" and "/" becomes "".
QString removeTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

QString getDefaultLogFolderPath()
{
    // The user's Documents folder ($HOME/Documents unless the desktop's
    // user folders name another).
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
