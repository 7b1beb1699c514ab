/*
 * Checks for the user-space file system driver on each platform by looking for its traces (a
 * registry key, a library or folder, a helper program and a device), without trying a mount. The
 * checks return their findings at once, while the unmount is a coroutine that runs the helper and
 * turns each way it can fail into a message.
 */
#include "platform/mount_driver.h"

#include "platform/process_launch.h"
#include "util/dprint.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace MountDriver {

bool isWinFSPInstalled(const std::function<bool(const QString &key)> &keyExists)
{
    // An empty std::function throws when called, so it is tested first.
    if (keyExists && keyExists(kWinFspLauncherKey))
        return true;
    appLogDebug(QStringLiteral("Error checking WinFSP installation: the key HKEY_LOCAL_MACHINE\\") + kWinFspLauncherKey
                + QStringLiteral(" cannot be opened"));
    return false;
}

bool isMacFuseInstalled(const QString &libFolder, const QString &fuseTFolder)
{
    const QDir lib(libFolder);
    if (lib.exists() && lib.isReadable()) {
        for (const QFileInfo &e : lib.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            const QString path = e.filePath();
            if (path.contains(QLatin1String("libosxfuse")) && path.endsWith(QLatin1String(".dylib")))
                return true;
        }
    } else {
        appLogDebug(QStringLiteral("Error checking macfuse installation: cannot list ") + libFolder);
    }
    if (QFileInfo(fuseTFolder).isDir())
        return true;
    return false;
}

Check linuxFuse(const QString &searchPath, const QString &device)
{
    QStringList dirs;
    // An empty list makes findExecutable() search the process's own PATH.
    if (!searchPath.isEmpty())
        dirs = searchPath.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString helper = QStandardPaths::findExecutable(QStringLiteral("fusermount3"), dirs);
    Check c;
    QStringList missing;
    if (helper.isEmpty())
        missing << QStringLiteral("the program fusermount3 (package fuse3)");
    // Both parts are checked before answering, so one message can name everything that is missing.
    // Only the device's existence is tested, not whether this user may open it.
    if (!QFileInfo::exists(device))
        missing << QStringLiteral("the device ") + device;
    c.installed = missing.isEmpty();
    if (!c.installed)
        c.missing = QStringLiteral("FUSE is not available: ") + missing.join(QStringLiteral(" and "))
            + QStringLiteral(" is missing.");
    return c;
}

// The mount point is taken by value because the coroutine may be suspended after the caller's
// string is gone.
QCoro::Task<QString> unmountFuse(QString mountPoint)
{
    const QString helper = QStandardPaths::findExecutable(QStringLiteral("fusermount3"));
    if (helper.isEmpty())
        co_return QStringLiteral("the program fusermount3 (package fuse3) is missing");
    // The point is one argument, never an option. An unmount needs nothing
    // of rclone; a helper that hangs is ended.
    const QStringList arguments{QStringLiteral("-u"), QStringLiteral("--"), mountPoint};
    const ProcessResult run = co_await runProgram(helper, arguments, std::chrono::seconds(30));
    if (!run.started)
        co_return run.error;
    // Checked ahead of the exit code, so a run that hit the limit is reported as a timeout
    // whatever code it left.
    if (run.timedOut)
        co_return QStringLiteral("fusermount3 did not end within 30 seconds");
    if (run.exitCode == 0)
        co_return QString();
    // The helper's own error text is preferred; the exit code is reported only when it printed
    // none.
    const QString said = run.err.trimmed();
    co_return said.isEmpty() ? QStringLiteral("fusermount3 ended with %1").arg(run.exitCode) : said;
}

} // namespace MountDriver
