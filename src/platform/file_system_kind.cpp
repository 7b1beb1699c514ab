/*
 * Answers questions about where a local path really lies. isNetworkFileSystem() goes by the type
 * number statfs gives and asks the mount table only for FUSE, where one number covers many file
 * systems. followedLocalPath() resolves links by hand, so that absolute targets stay under `root`.
 */
#include "platform/file_system_kind.h"

#include "platform/mount_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {
// statfs f_type values of network file systems (linux/magic.h and the
// file systems' own sources).
constexpr unsigned long kNetworkMagics[] = {
    0x6969UL,     // NFS
    0x517BUL,     // SMB
    0xFF534D42UL, // CIFS
    0xFE534D42UL, // SMB2
    0x5346414FUL, // AFS (OpenAFS)
    0x6B414653UL, // AFS (kAFS)
    0x00C36400UL, // Ceph
    0x01021997UL, // 9P
    0x73757245UL, // Coda
    0x564CUL,     // NCP
    0x47504653UL, // GPFS
    0x0BD00BD0UL, // Lustre
    0x7461636FUL, // OCFS2
    0x01161970UL, // GFS2
};
constexpr unsigned long kFuseMagic = 0x65735546UL;

// The type of the mount that holds `path` ("fuse.sshfs", "fuseblk", ...),
// from the longest matching mount point.
QString mountTypeOf(const QString &path)
{
    QString best;
    QString type;
    for (const MountTableEntry &entry : currentMountTable()) {
        const QString &point = entry.mountPoint;
        // The added slash keeps /mnt/a from holding /mnt/ab; the root needs its own test, as "//"
        // would match nothing.
        const bool holds = point == QLatin1String("/") || path == point || path.startsWith(point + QLatin1Char('/'));
        // With >=, the later of two entries for the same mount point wins.
        if (holds && point.size() >= best.size()) {
            best = point;
            type = entry.type;
        }
    }
    return type;
}
}

QStringList mountPoints()
{
    QStringList out;
    for (const auto &entry : currentMountTable())
        out.append(entry.mountPoint);
    return out;
}

bool isNetworkFileSystem(const QString &folder)
{
    QString path = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty())
        path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    struct statfs fs {};
    if (statfs(QFile::encodeName(path).constData(), &fs) != 0)
        return false;
    // Cut to 32 bits because f_type may be signed: 0xFF534D42 could otherwise be widened with
    // leading ones and match nothing.
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    for (const unsigned long magic : kNetworkMagics) {
        if (type == magic)
            return true;
    }
    // fuseblk is FUSE on a block device and so local; every other FUSE type, an unknown one
    // included, counts as network.
    if (type == kFuseMagic)
        return mountTypeOf(path) != QLatin1String("fuseblk");
    return false;
}

std::optional<QString> followedLocalPath(const QString &path, const QString &root)
{
    constexpr int kMaxLinks = 40;
    QStringList todo = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList done;
    int links = 0;
    // Once a part is missing, the rest is only joined by name, without asking the disk.
    bool missing = false;
    while (!todo.isEmpty()) {
        const QString part = todo.takeFirst();
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // ".." at the top stays there, so the path cannot climb above `root`.
            if (!done.isEmpty())
                done.removeLast();
            continue;
        }
        done.append(part);
        if (missing)
            continue;
        const QByteArray host = QFile::encodeName(root + QLatin1Char('/') + done.join(QLatin1Char('/')));
        struct stat st {};
        if (::lstat(host.constData(), &st) != 0) {
            missing = true;
            continue;
        }
        if (!S_ISLNK(st.st_mode))
            continue;
        if (++links > kMaxLinks)
            return std::nullopt;
        QByteArray target(4096, Qt::Uninitialized);
        const ssize_t n = ::readlink(host.constData(), target.data(), size_t(target.size()));
        if (n <= 0 || n >= target.size()) {
            missing = true;
            continue;
        }
        target.truncate(n);
        done.removeLast();
        if (target.startsWith('/'))
            done.clear();
        todo = QFile::decodeName(target).split(QLatin1Char('/'), Qt::SkipEmptyParts) + todo;
    }
    return QLatin1Char('/') + done.join(QLatin1Char('/'));
}
