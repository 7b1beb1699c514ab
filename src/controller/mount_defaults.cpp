/*
 * Fetches rclone's mount options through the API and keeps them in one instance shared by the
 * whole program.
 */
#include "controller/mount_defaults.h"

#include "controller/api.h"
#include "util/dprint.h"

MountDefaults &MountDefaults::instance()
{
    static MountDefaults defaults;
    return defaults;
}

void MountDefaults::resetInstance()
{
    instance()._options.reset();
}

QCoro::Task<> MountDefaults::load()
{
    const QJsonObject map = co_await API::fetchMountOptions();
    if (map.isEmpty())
        co_return;
    try {
        // The assignment happens only after fromJson has returned, so a throw leaves the earlier
        // options whole.
        MountDefaults::instance()._options = MountOptions::fromJson(map);
    } catch (const RecordFormatError &e) {
        appLogError(QStringLiteral("The mount defaults of rclone cannot be read: ") + QString::fromStdString(e.what()));
    }
}
