/*
 * Loads rclone's mount defaults into one process-wide object; an empty reply returns early, and
 * since fromJson throws before the assignment completes, an unreadable one leaves the previous
 * value in place.
 */
#include "controller/mount/mount_controller.h"

#include "controller/api.h"
#include "util/dprint.h"

MountController &MountController::instance()
{
    static MountController defaults;
    return defaults;
}

void MountController::resetInstance()
{
    instance()._options.reset();
}

QCoro::Task<> MountController::fetchMountOptions()
{
    const QJsonObject map = co_await API::fetchMountOptions();
    if (map.isEmpty())
        co_return;
    try {
        MountController::instance()._options = MountOptions::fromJson(map);
    } catch (const RecordFormatError &e) {
        appLogError(QStringLiteral("The mount defaults of rclone cannot be read: ") + QString::fromStdString(e.what()));
    }
}
