#pragma once

#include "db/db_record.h"

#include <QList>

#include <qcoro6/qcoro/qcorotask.h>

// One saved mount: a row of table "mounts". Its operations never pass a
// statement error on (a failure to open the database still reaches the
// caller): reads give an empty result, insert gives -1, writes are dropped.
class Mount : public DbRecord {
public:
    Mount();
    static const QList<DbField> &columns();

    TARN_DB_FIELD(qint64, id, setId)
    TARN_DB_FIELD(QString, rcloneInfo, setRcloneInfo)
    TARN_DB_FIELD(QString, remoteName, setRemoteName)
    TARN_DB_FIELD(QString, remotePath, setRemotePath)
    TARN_DB_FIELD(QString, mountPoint, setMountPoint)
    TARN_DB_FIELD(QString, mountCmdType, setMountCmdType)
    TARN_DB_FIELD(QString, volumeName, setVolumeName)
    TARN_DB_FIELD(qint64, networkMode, setNetworkMode)
    TARN_DB_FIELD(qint64, allowOther, setAllowOther)
    TARN_DB_FIELD(qint64, allowNonEmpty, setAllowNonEmpty)
    TARN_DB_FIELD(QString, vfsCacheMode, setVfsCacheMode)
    TARN_DB_FIELD(QString, vfsCacheMaxSize, setVfsCacheMaxSize)
    TARN_DB_FIELD(QString, vfsCacheMaxAge, setVfsCacheMaxAge)
    TARN_DB_FIELD(QString, vfsDirCacheTime, setVfsDirCacheTime)
    TARN_DB_FIELD(qint64, readOnly, setReadOnly)
    TARN_DB_FIELD(QString, vfsFilePerms, setVfsFilePerms)
    TARN_DB_FIELD(QString, vfsDirPerms, setVfsDirPerms)
    TARN_DB_FIELD(QString, status, setStatus)
    TARN_DB_FIELD(QString, lastError, setLastError)
    TARN_DB_FIELD(qint64, autoMount, setAutoMount)

    static QCoro::Task<QList<Mount>> getAll();
    static QCoro::Task<std::optional<Mount>> getMount(qint64 id);
    static QCoro::Task<std::optional<Mount>> findByMountConfig(QString rcloneInfo, QString remoteName,
                                                               QString remotePath, QString mountPoint);
    // A new row (any id of `mount` is ignored); stores "configured" as the
    // status when none is set; the new row's id or -1.
    static QCoro::Task<qint64> insert(Mount mount);
    // Whether a row was changed / removed (false on a statement error too).
    static QCoro::Task<bool> update(Mount mount);
    static QCoro::Task<bool> remove(qint64 id);
    // Sets the status; the details, when given, become lastError; without
    // them lastError is cleared unless the status is "error".
    static QCoro::Task<> updateStatus(qint64 id, QString status, std::optional<QString> errorDetails = std::nullopt);

    QString toString() const;
};
