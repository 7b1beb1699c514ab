#pragma once

#include "controller/rclone_front.h"
#include "rclone_server.h"

#include "../../db/db_test_util.h"
#include "controller/mount/disk_util.h"
#include "controller/shell/tray_commands.h"
#include "db/mount.h"
#include "model/connection_info.h"
#include "platform/mount_driver.h"
#include "util/clock.h"

#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

namespace mounttest {
inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeThrough(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// rclone's write-back delay of the VFSes mounted from now on.
inline QJsonObject writeBack(Ms delay)
{
    return QJsonObject{{QStringLiteral("vfs"), QJsonObject{{QStringLiteral("WriteBack"), qint64(delay.count()) * 1'000'000}}}};
}

inline constexpr Ms kRcloneDefaultWriteBack{5000};

// The stored status of a saved mount.
inline QString statusOf(qint64 id)
{
    return awaitTask(Mount::getMount(id))->status().value_or(QString());
}

// Starts the embedded rclone (an empty config in `dir`) with the setting
// that a quit stops it; the connection to it, or null when it did not start.
// The manager held before is gone afterwards: callers ask for it again.
ConnectionInfoPtr startEmbeddedStoppedAtQuit(const QString &dir);

// Mounts the local folder `source` at `point` through `rclone` (cache mode
// "writes"); rclone's status.
int mountFolder(const ConnectionInfoPtr &rclone, const QString &source, const QString &point);

// Marks the test skipped where this machine has no FUSE (a QSKIP in a
// helper: the test function itself goes on).
inline void skipWithoutFuse()
{
    const MountDriver::Check fuse = MountDriver::linuxFuse();
    if (!fuse.installed)
        QSKIP(qPrintable(QStringLiteral("no FUSE here: ") + fuse.missing));
}

// A saved mount row of `owner` (the rclone it belongs to).
inline Mount mountRow(const QString &owner, const QString &remote, const QString &path, const QString &point,
                      const QString &status)
{
    Mount m;
    m.setRcloneInfo(owner);
    m.setRemoteName(remote);
    m.setRemotePath(path);
    m.setMountPoint(point);
    m.setMountCmdType(QStringLiteral("mount"));
    m.setStatus(status);
    return m;
}

// The tray's commands hooked up for unmounts as the application hooks them
// (without its windows), counting in `shown` each time the main window is
// brought up; until the guard returned goes.
[[nodiscard]] inline auto hookTrayUnmounts(int &shown)
{
    TrayCommands::hooks().showMainWindow = [&shown] { ++shown; };
    TrayCommands::hooks().unmountRemotes = [](QStringList points) { return DiskUtil::unmountRemotes(points, nullptr); };
    TrayCommands::hooks().unmountStranded = [](QString point) { return DiskUtil::unmountStranded(point, nullptr); };
    return qScopeGuard([] { TrayCommands::hooks() = {}; });
}

// Starts a real rclone with `extraConfig` behind a front that passes every
// call on, except mount/listmounts when `listmounts` gives an answer of its
// own; vfs/list then names the VFS of each mount that answer lists, as a
// real rclone's would.
void startBehindFront(std::unique_ptr<RcloneServer> &rclone, std::unique_ptr<RcloneFront> &front,
                      const QString &extraConfig, std::function<std::optional<FakeHttpServer::Response>()> listmounts);

// What the tests of unmounting share: a real rclone (its remote "loc" a
// local one) behind a front, selected as the application's connection, with
// a job database and a folder of each test's own.
class MountFixture {
public:
    std::unique_ptr<RcloneServer> rclone;
    std::unique_ptr<RcloneFront> front;
    std::unique_ptr<DbFolderFixture> db;
    std::unique_ptr<QTemporaryDir> dir;
    QString owner; // the selected connection's name: the saved mounts' owner

    // For initTestCase: starts both; `answer` then takes over the front's
    // calls (nullopt passes one on to rclone).
    void start(RcloneFront::Answer answer);
    // For init: a new database and folder, the front selected, the mount
    // code's hooks taken away.
    void begin();
    // For cleanup, once the test's own holds are gone: every mount of the
    // rclone ended, its write-back delay rclone's default again, the
    // database and the folder gone.
    void end();
    // For cleanupTestCase.
    void stop();

    // A new folder of the test's (its path with links resolved).
    QString folder(const QString &name) const;
    // A saved mount (not stored) of the local folder `source` at `point`,
    // status "mounted", mounted as the application mounts one; nullopt, with
    // rclone's last log lines said, when the mount failed.
    std::optional<Mount> mountSaved(const QString &source, const QString &point,
                                    const QString &cacheMode = QStringLiteral("writes"),
                                    const QString &remote = QStringLiteral("loc"));
};

// The embedded rclone, started with the setting that a quit stops it, with
// a local folder mounted through it: what the tests of the quit start from.
// Its end, however the test ended, takes the quit's hooks away, detaches
// the mount where it is still there and stops the rclone.
class EmbeddedMount {
public:
    // Starts it with an empty config in `dir` and the write-back delay
    // `delay`, and mounts `source` at `point` (cache mode "writes"); `error`
    // says what failed.
    EmbeddedMount(const QString &dir, const QString &source, const QString &point, Ms delay = kRcloneDefaultWriteBack);
    ~EmbeddedMount();
    EmbeddedMount(const EmbeddedMount &) = delete;
    EmbeddedMount &operator=(const EmbeddedMount &) = delete;

    // The connection to it; null when it did not start.
    ConnectionInfoPtr connection;
    QString error;
    // An rc call to it: its JSON answer.
    QJsonObject call(const QString &endpoint, const QJsonObject &body) const;
    // The quit closes the application through `closeApp` (true: with the
    // embedded rclone).
    void onQuitClose(std::function<QCoro::Task<>(bool killRclone)> closeApp);

private:
    QString _point;
};
} // namespace mounttest
