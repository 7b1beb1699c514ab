#pragma once

#include "controller/api.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/rclone_front.h"
#include "controller/shell/app_quit.h"
#include "db/preferences.h"
#include "free_ports.h"
#include "rclone_server.h"

#include "../../db/db_test_util.h"
#include "db/mount.h"
#include "platform/mount_driver.h"
#include "util/clock.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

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
inline ConnectionInfoPtr startEmbeddedStoppedAtQuit(const QString &dir)
{
    Preferences::instance().setString(QStringLiteral("tarn.usageServerAddress"), QString());
    Preferences::instance().setBool(QString::fromLatin1(AppQuit::kKillRcloneKey), true);
    EmbeddedRcloneManager::resetInstance();
    auto &manager = EmbeddedRcloneManager::instance();
    manager.setFirstPort(freePorts(1));
    const QString config = dir + QStringLiteral("/rclone.conf");
    if (!QFile(config).open(QIODevice::WriteOnly))
        return {};
    if (!QCoro::waitFor(manager.start(config, QString(), QString(), RcloneServer::executable(), false, QString())).success)
        return {};
    return EmbeddedRcloneManager::makeInternalConnection(manager.port());
}

// Mounts the local folder `source` at `point` through `rclone` (cache mode
// "writes"); rclone's status.
inline int mountFolder(const ConnectionInfoPtr &rclone, const QString &source, const QString &point)
{
    const QJsonObject mount{{QStringLiteral("fs"), source},
                            {QStringLiteral("mountPoint"), point},
                            {QStringLiteral("vfsOpt"), QJsonObject{{QStringLiteral("CacheMode"), 2}}}};
    return QCoro::waitFor(API::postTo(rclone, QStringLiteral("mount/mount"), QJsonDocument(mount).toJson())).status;
}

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

// Starts a real rclone with `extraConfig` behind a front that passes every
// call on, except mount/listmounts when `listmounts` gives an answer of its
// own; vfs/list then names the VFS of each mount that answer lists, as a
// real rclone's would.
inline void startBehindFront(std::unique_ptr<RcloneServer> &rclone, std::unique_ptr<RcloneFront> &front,
                             const QString &extraConfig,
                             std::function<std::optional<FakeHttpServer::Response>()> listmounts)
{
    RcloneServer::Options o;
    o.extraConfig = extraConfig;
    rclone = std::make_unique<RcloneServer>(o);
    QVERIFY(rclone->start());
    front = std::make_unique<RcloneFront>(*rclone);
    QVERIFY(front->listen());
    front->answer = [listmounts = std::move(listmounts)](const QString &endpoint,
                                                         const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
        if (endpoint == QLatin1String("mount/listmounts"))
            return listmounts();
        if (endpoint != QLatin1String("vfs/list"))
            return std::nullopt;
        const std::optional<FakeHttpServer::Response> mounts = listmounts();
        if (!mounts || mounts->status != 200)
            return std::nullopt;
        QJsonArray names;
        for (const QJsonValue &m : QJsonDocument::fromJson(mounts->body)["mountPoints"].toArray())
            names.append(m[QStringLiteral("Fs")]);
        return FakeHttpServer::Response::json(QJsonObject{{QStringLiteral("vfses"), names}});
    };
}
} // namespace mounttest
