#pragma once

#include "controller/rclone_front.h"
#include "rclone_server.h"

#include "db/mount.h"

#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace mounttest {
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
// own.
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
        if (endpoint != QLatin1String("mount/listmounts"))
            return std::nullopt;
        return listmounts();
    };
}
} // namespace mounttest
