#include "platform/mount_holders.h"

#include "platform/mount_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <unistd.h>

namespace {
// Whether `path` is the mount point or lies under it.
bool under(const QString &path, const QString &mountPoint)
{
    if (mountPoint == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == mountPoint || path.startsWith(mountPoint + QLatin1Char('/'));
}

// The target of a /proc link as the kernel writes it, without the mark of
// a file removed while open; pseudo names ("socket:[…]") hold nothing.
QString linkTarget(const QString &link)
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    QString target = QFile::decodeName(QByteArray(buffer, int(n)));
    static const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

// A mount point as the kernel writes it in /proc: its parent folder's links
// followed (the mount point itself is not looked into, as it may not answer).
QString kernelPath(const QString &mountPoint)
{
    const QFileInfo info(QDir::cleanPath(mountPoint));
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty() || info.fileName().isEmpty())
        return QDir::cleanPath(info.absoluteFilePath());
    return parent == QLatin1String("/") ? parent + info.fileName() : parent + QLatin1Char('/') + info.fileName();
}

// The file paths of a maps text (the sixth field, which may hold spaces).
QStringList mappedPaths(const QByteArray &maps)
{
    QStringList out;
    for (const QByteArray &line : maps.split('\n')) {
        const qsizetype slash = line.indexOf(" /");
        if (slash < 0)
            continue;
        QString path = QString::fromUtf8(line.mid(slash + 1));
        static const QString deleted = QStringLiteral(" (deleted)");
        if (path.endsWith(deleted))
            path.chop(deleted.size());
        if (!out.contains(path))
            out << path;
    }
    return out;
}
} // namespace

QList<MountHolder> mountHolders(const QString &mountPoint, const QString &procRoot)
{
    QList<MountHolder> out;
    if (mountPoint.isEmpty())
        return out;
    const QString point = kernelPath(mountPoint);
    const QDir proc(procRoot);
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QString dir = proc.filePath(entry);
        QStringList held;
        const auto hold = [&](const QString &path) {
            if (!path.isEmpty() && under(path, point) && !held.contains(path))
                held << path;
        };
        for (const char *link : {"cwd", "root", "exe"})
            hold(linkTarget(dir + QLatin1Char('/') + QLatin1String(link)));
        const QDir fds(dir + QStringLiteral("/fd"));
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
            hold(linkTarget(fds.filePath(fd)));
        QFile maps(dir + QStringLiteral("/maps"));
        if (maps.open(QIODevice::ReadOnly))
            for (const QString &path : mappedPaths(maps.readAll()))
                hold(path);
        if (held.isEmpty())
            continue;
        QFile comm(dir + QStringLiteral("/comm"));
        const QString program =
            comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
        std::sort(held.begin(), held.end());
        for (const QString &path : std::as_const(held))
            out << MountHolder{pid, program, path};
    }
    std::sort(out.begin(), out.end(), [](const MountHolder &a, const MountHolder &b) {
        return a.pid != b.pid ? a.pid < b.pid : a.path < b.path;
    });
    return out;
}

QStringList mountsBelow(const QString &mountPoint)
{
    const QString point = kernelPath(mountPoint);
    QStringList out;
    for (const MountTableEntry &e : currentMountTable()) {
        if (e.mountPoint != point && under(e.mountPoint, point) && !out.contains(e.mountPoint))
            out << e.mountPoint;
    }
    return out;
}

bool isLocalFuseMount(const QString &mountPoint, const QString &fs)
{
    if (mountPoint.isEmpty())
        return false;
    const QString point = kernelPath(mountPoint);
    const QList<MountTableEntry> table = currentMountTable();
    return std::any_of(table.begin(), table.end(), [&](const MountTableEntry &e) {
        return e.mountPoint == point && e.type.startsWith(QLatin1String("fuse")) && e.source == fs;
    });
}
