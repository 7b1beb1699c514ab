#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Whether `folder` lies on a file system whose file locks and shared memory
// may not be seen by every program using its files: network file systems
// (NFS, SMB/CIFS, AFS, Ceph, 9P and the like) and FUSE file systems, which
// are mostly network front ends (sshfs, rclone mount, s3fs); FUSE over a
// local block device ("fuseblk", such as NTFS or exFAT drives) counts as
// local. A folder that cannot be examined counts as local.
bool isNetworkFileSystem(const QString &folder);

// The mount points of this process's mount table, as absolute paths; none
// when it cannot be read.
QStringList mountPoints();

// The folder the absolute path `path` leads to, every symbolic link on the
// way followed as the kernel follows it ("." and ".." applied, a link's
// target read from where the link lies); a part that does not exist (or
// cannot be examined) is kept as written. `root` is the folder of this
// machine that is the file system's "/" ("" for this machine's own "/";
// a program chrooted elsewhere sees its "/" there), the result is a path
// below that "/". nullopt when links lead to each other (more than 40).
std::optional<QString> followedLocalPath(const QString &path, const QString &root = QString());
