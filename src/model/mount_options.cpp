/*
 * Turns rclone's option reply into typed mount and VFS values and prepares copies for editing.
 * MountOptions::fromJson demands the "mount" and "vfs" maps, hands each to its own reader and then
 * takes the list of mount types; a missing or mistyped required value leaves by RecordFormatError,
 * so no half-read record is returned. The copy functions carry the values over and write the edit
 * texts anew from them, so text typed into the source does not reach the copy.
 */
#include "model/mount_options.h"

#include "model/disk_usage.h"

#include <QJsonArray>

namespace {
bool requiredFlag(const QJsonObject &map, const char *key)
{
    const QJsonValue v = map.value(QLatin1String(key));
    // toBool() alone would turn a missing key or a text into false, so the type is tested first.
    if (!v.isBool())
        throw RecordFormatError(QStringLiteral("\"%1\" is missing or not a flag").arg(QLatin1String(key)));
    return v.toBool();
}

qint64 requiredInteger(const QJsonObject &map, const char *key)
{
    const auto n = jsonInteger(map.value(QLatin1String(key)));
    if (!n)
        throw RecordFormatError(QStringLiteral("\"%1\" is missing or not an integer").arg(QLatin1String(key)));
    return *n;
}

QJsonObject requiredMap(const QJsonObject &map, const char *key)
{
    const QJsonValue v = map.value(QLatin1String(key));
    if (!v.isObject())
        throw RecordFormatError(QStringLiteral("\"%1\" is missing or not a map").arg(QLatin1String(key)));
    return v.toObject();
}
}

QString MountPoint::toString() const
{
    return QStringLiteral("MountPoint(fs: ") + fs + QStringLiteral(", mountPoint: ") + mountPoint
        + QStringLiteral(")");
}

MountOption MountOption::fromJson(const QJsonObject &map)
{
    MountOption o;
    o.allowOther = requiredFlag(map, "AllowOther");
    const QJsonValue volume = map.value(QStringLiteral("VolumeName"));
    if (!volume.isString())
        throw RecordFormatError(QStringLiteral("\"VolumeName\" is missing or not a text"));
    o.volumeName = volume.toString();
    // Unlike "AllowOther", a missing or mistyped value counts as false here instead of failing the
    // read.
    o.networkMode = map.value(QStringLiteral("NetworkMode")).toBool(false);
    o.volumeNameController = o.volumeName;
    return o;
}

MountOption MountOption::copy(const MountOption &other)
{
    MountOption o = other;
    o.volumeNameController = o.volumeName;
    return o;
}

QString VFSOption::cacheModeName(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (const auto n = jsonInteger(value)) {
        static const QStringList names = MountOptions::defaultCacheModes();
        // The range is tested on the 64-bit value before the cast to int, so a huge number cannot
        // wrap into a valid index; 4 or -1 reaches the fallback below.
        if (*n >= 0 && *n < names.size())
            return names.at(static_cast<int>(*n));
    }
    return QStringLiteral("writes");
}

VFSOption VFSOption::fromJson(const QJsonObject &map)
{
    VFSOption o;
    o.readOnly = requiredFlag(map, "ReadOnly");
    o.dirCacheTime = requiredInteger(map, "DirCacheTime");
    o.cacheMode = cacheModeName(map.value(QStringLiteral("CacheMode")));
    o.cacheMaxAge = requiredInteger(map, "CacheMaxAge");
    o.cacheMaxSize = requiredInteger(map, "CacheMaxSize");
    o.dirPerms = requiredInteger(map, "DirPerms");
    o.filePerms = requiredInteger(map, "FilePerms");
    // copy() fills the edit texts from the numbers just read, in decimal: permission bits of octal
    // 777 become "511".
    return copy(o);
}

VFSOption VFSOption::copy(const VFSOption &other)
{
    VFSOption o = other;
    o.cacheMaxAgeController = QString::number(o.cacheMaxAge);
    o.cacheMaxSizeController = QString::number(o.cacheMaxSize);
    o.dirCacheTimeController = QString::number(o.dirCacheTime);
    o.dirPermsController = QString::number(o.dirPerms);
    o.filePermsController = QString::number(o.filePerms);
    return o;
}

QStringList MountOptions::defaultCacheModes()
{
    return {QStringLiteral("off"), QStringLiteral("minimal"), QStringLiteral("writes"), QStringLiteral("full")};
}

MountOptions MountOptions::fromJson(const QJsonObject &map)
{
    MountOptions o;
    o.mount = MountOption::fromJson(requiredMap(map, "mount"));
    o.vfs = VFSOption::fromJson(requiredMap(map, "vfs"));
    const QJsonValue types = map.value(QStringLiteral("mountTypes"));
    if (!types.isArray())
        throw RecordFormatError(QStringLiteral("\"mountTypes\" is missing or not a list"));
    for (const QJsonValue &t : types.toArray()) {
        if (!t.isString())
            throw RecordFormatError(QStringLiteral("a mount type is not a text"));
        o.mountTypes.append(t.toString());
    }
    return o;
}

MountOptions MountOptions::copy(const MountOptions &other)
{
    // Starts from a fresh object, so the selected mount type and cache mode of `other` are dropped
    // and cacheModes holds the defaults again.
    MountOptions o;
    o.mount = MountOption::copy(other.mount);
    o.vfs = VFSOption::copy(other.vfs);
    o.mountTypes = other.mountTypes;
    return o;
}
