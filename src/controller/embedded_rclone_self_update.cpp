/*
 * Decides whether the rclone executable may replace itself and carries that out as a coroutine:
 * refuse or end the running rclone, run its selfupdate command, start it again and refresh the
 * connection info. The same ownership and folder check answers both the refusal query and the
 * update itself.
 */
#include "controller/embedded_rclone_manager.h"

#include "controller/connection_controller.h"
#include "platform/process_launch.h"
#include "util/dprint.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

// rclone's own self-update of the embedded rclone's executable.

// Its own namespace: the sources of an area compile in batches.
namespace embedded_self_update {
// Whether rclone's self-update may replace `path`: a file of the user's own
// outside the folders a package manager keeps.
bool selfUpdatePossible(const QString &path, QString *why)
{
#ifdef Q_OS_UNIX
    const QFileInfo info(path);
    // Symlinks are resolved first, so a link in the home folder to /usr/bin/rclone is judged as
    // /usr/bin/rclone.
    const QString canonical = info.canonicalFilePath();
    if (info.ownerId() != ::geteuid()) {
        *why = QStringLiteral("the file belongs to another user");
        return false;
    }
    for (const char *folder : {"/usr/", "/bin/", "/sbin/", "/lib/", "/snap/", "/nix/"}) {
        // /usr/local/bin/rclone matches "/usr/" but is let through by the exception;
        // /usr/bin/rclone is refused.
        if (canonical.startsWith(QLatin1String(folder)) && !canonical.startsWith(QLatin1String("/usr/local/"))) {
            *why = QStringLiteral("it is managed by the system's package manager");
            return false;
        }
    }
#else
    Q_UNUSED(path);
    Q_UNUSED(why);
#endif
    return true;
}
} // namespace embedded_self_update

// An empty result means that the update may run.
QString EmbeddedRcloneManager::selfUpdateRefusal(const QString &executable)
{
    QString why;
    return embedded_self_update::selfUpdatePossible(executable, &why) ? QString() : why;
}

QCoro::Task<int> EmbeddedRcloneManager::selfUpdate(QString rclonePath)
{
    const QString exe = getRcloneExecutablePath(rclonePath);
    if (exe.isEmpty()) {
        appLogError(QStringLiteral("Rclone executable path is empty"));
        co_return -1;
    }
    QString why;
    if (!embedded_self_update::selfUpdatePossible(exe, &why)) {
        appLogError(QStringLiteral("Rclone self-update is not possible for %1: %2").arg(exe, why));
        co_return -2;
    }
    QPointer<EmbeddedRcloneManager> self(this);
    if (_port != -1) {
        co_await kill();
        co_await Clock::get().sleep(Ms(1000));
        // The manager may be destroyed during any co_await, so members are touched only after this
        // check.
        if (!self)
            co_return -3;
    }
    // The user's own file: no elevation.
    const QStringList arguments{QStringLiteral("selfupdate")};
    const std::optional<Ms> noLimit;
    const ProcessResult run = co_await runProgram(exe, arguments, noLimit);
    const int code = run.started ? run.exitCode : -2;
    if (!self)
        co_return -3;
    // Runs whatever the update's exit code was, so a failed update still brings rclone back; a
    // failed start returns -3 in place of that code.
    const RcloneStartResponse response = co_await self->_start();
    if (!self || !response.success) {
        appLogError(QStringLiteral("Failed to start rclone after self update"));
        co_return -3;
    }
    co_await ConnectionController::instance().updateInternalConnectionInfo();
    co_return code;
}
