#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// One active mount of rclone (mount/listmounts).
struct MountPoint {
    QString fs;
    QString mountPoint;

    bool operator==(const MountPoint &o) const = default;
    QString toString() const;
};

// The mount block of rclone's options. The edit texts belong to a mount
// dialog and are read back when it saves.
struct MountOption {
    bool allowOther = false;
    QString volumeName;
    bool networkMode = false;
    QString volumeNameController;

    // Throws RecordFormatError (model/disk_usage.h) for a missing or mistyped value.
    static MountOption fromJson(const QJsonObject &map);
    // The values copied; the edit text made again from them.
    static MountOption copy(const MountOption &other);
};

// The VFS block of rclone's options, in rclone's units: durations in
// nanoseconds, sizes in bytes, permission bits as an integer.
struct VFSOption {
    bool readOnly = false;
    qint64 dirCacheTime = 0;
    QString cacheMode;
    qint64 cacheMaxAge = 0;
    qint64 cacheMaxSize = 0;
    qint64 dirPerms = 0;
    qint64 filePerms = 0;
    // Decimal texts of the values above, for the dialog's fields.
    QString cacheMaxAgeController;
    QString cacheMaxSizeController;
    QString dirCacheTimeController;
    QString dirPermsController;
    QString filePermsController;

    static VFSOption fromJson(const QJsonObject &map);
    static VFSOption copy(const VFSOption &other);
    // rclone's cache mode as a name: 0 "off", 1 "minimal", 2 "writes", 3
    // "full", another integer, a null or a missing value "writes"; a text as given.
    static QString cacheModeName(const QJsonValue &value);
};

// rclone's mount and VFS defaults with the mount types it offers, and the
// choices of one mount dialog.
struct MountOptions {
    MountOption mount;
    VFSOption vfs;
    QStringList mountTypes;
    QString selectedMountType;
    QStringList cacheModes = defaultCacheModes();
    QString selectedCacheMode;

    // From options/get with "mountTypes" added (fetchMountOptions). Throws
    // RecordFormatError.
    static MountOptions fromJson(const QJsonObject &map);
    static MountOptions copy(const MountOptions &other);
    static QStringList defaultCacheModes();
};
