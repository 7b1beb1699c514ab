#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QThreadPool;

// The threads that read /proc for the holders of mounts, kept for the run.
QThreadPool &holdersReaders();

// A process that keeps a mount busy: it has a file under the mount point
// open (or mapped), or works in a folder under it. An unmount fails while
// any is left.
struct MountHolder {
    qint64 pid = 0;
    // The program's name as the system shows it (/proc/<pid>/comm).
    QString program;
    // The file or folder under the mount point that it holds.
    QString path;

    bool operator==(const MountHolder &o) const = default;
};

// The processes of this machine that hold files or folders at or under
// `mountPoint`, read from `procRoot` (/proc) as fuser or lsof read it: each
// process's open files (fd), working folder (cwd), root (root), program
// (exe) and mapped files (maps). A process that cannot be read (another
// user's, or one that ended meanwhile) is passed over. Ordered by pid, then
// path; one entry per process and path.
QList<MountHolder> mountHolders(const QString &mountPoint, const QString &procRoot = QStringLiteral("/proc"));
// The same for several mount points in one reading of /proc, on the
// threads of holdersReaders().
QList<MountHolder> mountHolders(const QStringList &mountPoints, const QString &procRoot = QStringLiteral("/proc"));

// The mount points of this machine's mount table (/proc/self/mountinfo)
// that lie below `mountPoint`: another mount inside a mount keeps it busy
// as an open file does.
QStringList mountsBelow(const QString &mountPoint);

// Whether this machine's mount table (/proc/self/mountinfo) has a FUSE
// mount at `mountPoint`, whatever its source.
bool isFuseMount(const QString &mountPoint);

// Whether this machine's mount table (/proc/self/mountinfo) has a FUSE
// mount at `mountPoint` whose source is `fs`: rclone names its mounts by
// their fs, so the mount an rclone lists is this machine's own.
bool isLocalFuseMount(const QString &mountPoint, const QString &fs);
