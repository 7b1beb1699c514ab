#include "platform/mount_holders.h"

#include "platform/mount_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Whether `path` is the mount point or lies under it (as the kernel writes
// both, in bytes).
bool under(const char *path, qsizetype length, const QByteArray &mountPoint)
{
    if (mountPoint == "/")
        return length > 0 && path[0] == '/';
    const qsizetype n = mountPoint.size();
    return length >= n && std::memcmp(path, mountPoint.constData(), size_t(n)) == 0
        && (length == n || path[n] == '/');
}

// The mark of a file removed while open, which the kernel writes after its
// path.
constexpr char kDeleted[] = " (deleted)";
constexpr qsizetype kDeletedLength = sizeof kDeleted - 1;

qsizetype withoutDeletedMark(const char *path, qsizetype length)
{
    if (length >= kDeletedLength && std::memcmp(path + length - kDeletedLength, kDeleted, kDeletedLength) == 0)
        return length - kDeletedLength;
    return length;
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

// What one process holds under the mount points: the targets of its links
// (working folder, root, program, open files) and the files it has mapped.
// Read with the system's own calls: this runs for every process of the
// machine before each unmount.
class ProcessLook {
public:
    ProcessLook(int processFolder, const QList<QByteArray> &points) : _dir(processFolder), _points(points) {}

    // Whether the link could be read.
    bool link(int dir, const char *name)
    {
        char target[4096];
        const ssize_t n = ::readlinkat(dir, name, target, sizeof target);
        if (n <= 0)
            return false;
        // Pseudo targets ("socket:[…]", "pipe:[…]") hold nothing.
        if (target[0] == '/')
            hold(target, withoutDeletedMark(target, n));
        return true;
    }

    void openFiles()
    {
        const int fds = ::openat(_dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0)
            return;
        DIR *list = ::fdopendir(fds);
        if (!list) {
            ::close(fds);
            return;
        }
        while (const dirent *e = ::readdir(list)) {
            if (e->d_name[0] != '.')
                link(fds, e->d_name);
        }
        ::closedir(list);
    }

    // Each line's path is its sixth field, which may hold spaces. Most
    // processes map nothing there: the text is searched piece by piece for
    // a mount point, and split into lines only where one is found.
    void mappedFiles()
    {
        if (!mapsName())
            return;
        const int maps = ::openat(_dir, "maps", O_RDONLY | O_CLOEXEC);
        if (maps < 0)
            return;
        QByteArray text;
        char chunk[65536];
        for (ssize_t n; (n = ::read(maps, chunk, sizeof chunk)) > 0;)
            text.append(chunk, n);
        ::close(maps);
        for (const QByteArray &line : text.split('\n')) {
            const qsizetype slash = line.indexOf(" /");
            if (slash >= 0)
                hold(line.constData() + slash + 1, withoutDeletedMark(line.constData() + slash + 1, line.size() - slash - 1));
        }
    }

    // Whether the process's maps name a mount point at all.
    bool mapsName() const
    {
        const int maps = ::openat(_dir, "maps", O_RDONLY | O_CLOEXEC);
        if (maps < 0)
            return false;
        qsizetype longest = 0;
        for (const QByteArray &point : _points)
            longest = std::max(longest, point.size());
        // A piece keeps the end of the one before: a point split between
        // two reads is found whole.
        std::vector<char> buffer(size_t(65536 + longest));
        qsizetype kept = 0;
        bool found = false;
        for (ssize_t n; !found && (n = ::read(maps, buffer.data() + kept, 65536)) > 0;) {
            const QByteArrayView text(buffer.data(), kept + n);
            found = std::any_of(_points.begin(), _points.end(), [&text](const QByteArray &p) { return text.contains(p); });
            kept = std::min<qsizetype>(longest, text.size());
            std::memmove(buffer.data(), buffer.data() + text.size() - kept, size_t(kept));
        }
        ::close(maps);
        return found;
    }

    QList<QByteArray> held() const { return _held; }

private:
    void hold(const char *path, qsizetype length)
    {
        for (const QByteArray &point : _points) {
            if (under(path, length, point)) {
                const QByteArray p(path, length);
                if (!_held.contains(p))
                    _held << p;
                return;
            }
        }
    }

    int _dir;
    const QList<QByteArray> &_points;
    QList<QByteArray> _held;
};

QList<MountHolder> holdersOfProcess(const QByteArray &procRoot, const QByteArray &entry, const QList<QByteArray> &points)
{
    QList<MountHolder> out;
    const int dir = ::open((procRoot + '/' + entry).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return out;
    ProcessLook look(dir, points);
    // A kernel thread has no program, open files or mappings; a process
    // whose program cannot be read has none that can be read either.
    if (!look.link(dir, "exe")) {
        ::close(dir);
        return out;
    }
    for (const char *link : {"cwd", "root"})
        look.link(dir, link);
    look.openFiles();
    look.mappedFiles();
    QList<QByteArray> held = look.held();
    if (!held.isEmpty()) {
        QString program;
        const int comm = ::openat(dir, "comm", O_RDONLY | O_CLOEXEC);
        if (comm >= 0) {
            char name[256];
            const ssize_t n = ::read(comm, name, sizeof name);
            if (n > 0)
                program = QString::fromUtf8(name, int(n)).trimmed();
            ::close(comm);
        }
        std::sort(held.begin(), held.end());
        const qint64 pid = entry.toLongLong();
        for (const QByteArray &path : std::as_const(held))
            out << MountHolder{pid, program, QFile::decodeName(path)};
    }
    ::close(dir);
    return out;
}
} // namespace

QThreadPool &holdersReaders()
{
    // Kept: an unmount waits for the reading, and a thread made for it
    // first would make it wait longer.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

QList<MountHolder> mountHolders(const QStringList &mountPoints, const QString &procRoot)
{
    QList<QByteArray> points;
    for (const QString &m : mountPoints) {
        if (!m.isEmpty())
            points << QFile::encodeName(kernelPath(m));
    }
    QList<MountHolder> out;
    if (points.isEmpty())
        return out;
    const QByteArray root = QFile::encodeName(procRoot);
    QList<QByteArray> processes;
    if (DIR *proc = ::opendir(root.constData())) {
        while (const dirent *e = ::readdir(proc)) {
            bool isPid = false;
            QByteArray(e->d_name).toLongLong(&isPid);
            if (isPid)
                processes << QByteArray(e->d_name);
        }
        ::closedir(proc);
    }
    // Side by side: most of the time goes to the kernel writing what each
    // process has open and mapped.
    const QList<QList<MountHolder>> each = QtConcurrent::blockingMapped(
        &holdersReaders(), processes,
        [&root, &points](const QByteArray &entry) { return holdersOfProcess(root, entry, points); });
    for (const QList<MountHolder> &found : each)
        out << found;
    std::sort(out.begin(), out.end(), [](const MountHolder &a, const MountHolder &b) {
        return a.pid != b.pid ? a.pid < b.pid : a.path < b.path;
    });
    return out;
}

QList<MountHolder> mountHolders(const QString &mountPoint, const QString &procRoot)
{
    return mountHolders(QStringList(mountPoint), procRoot);
}

QStringList mountsBelow(const QString &mountPoint)
{
    const QString point = kernelPath(mountPoint);
    QStringList out;
    for (const MountTableEntry &e : currentMountTable()) {
        const QByteArray inner = QFile::encodeName(e.mountPoint);
        if (e.mountPoint != point && under(inner.constData(), inner.size(), QFile::encodeName(point))
            && !out.contains(e.mountPoint))
            out << e.mountPoint;
    }
    return out;
}

namespace {
bool fuseMountAt(const QString &mountPoint, const QString *fs)
{
    if (mountPoint.isEmpty())
        return false;
    const QString point = kernelPath(mountPoint);
    const QList<MountTableEntry> table = currentMountTable();
    return std::any_of(table.begin(), table.end(), [&](const MountTableEntry &e) {
        return e.mountPoint == point && e.type.startsWith(QLatin1String("fuse")) && (!fs || e.source == *fs);
    });
}
} // namespace

bool isFuseMount(const QString &mountPoint)
{
    return fuseMountAt(mountPoint, nullptr);
}

bool isLocalFuseMount(const QString &mountPoint, const QString &fs)
{
    return fuseMountAt(mountPoint, &fs);
}
