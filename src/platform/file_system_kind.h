#pragma once

#include <QString>
#include <QStringList>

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
