#pragma once

#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

#include <functional>

// Whether this machine has the user-space file system driver that rclone
// mounts need. The places looked at are parameters so that each check can
// run against a prepared folder.
namespace MountDriver {

struct Check {
    bool installed = false;
    // What is missing, for the user (empty when installed).
    QString missing;
};

// Windows: the launcher service of the driver is registered. `keyExists`
// answers whether a key below HKEY_LOCAL_MACHINE can be opened; this build
// has no registry, so without one the answer is no.
bool isWinFSPInstalled(const std::function<bool(const QString &key)> &keyExists = {});
inline const QString kWinFspLauncherKey = QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\WinFsp.Launcher");

// macOS: a libosxfuse*.dylib in `libFolder`, else the folder `fuseTFolder`.
bool isMacFuseInstalled(const QString &libFolder = QStringLiteral("/usr/local/lib"),
                        const QString &fuseTFolder = QStringLiteral("/Library/Application Support/fuse-t"));

// Linux: the fusermount3 helper on `searchPath` (a PATH-style list; the
// process's PATH when empty) and the device `device`.
Check linuxFuse(const QString &searchPath = QString(), const QString &device = QStringLiteral("/dev/fuse"));

// Linux: unmounts the FUSE mount at `mountPoint` with fusermount3, as the
// user who mounted it may. "" once unmounted, else what went wrong.
QCoro::Task<QString> unmountFuse(QString mountPoint);

} // namespace MountDriver
