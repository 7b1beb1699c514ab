#include "controller/mount/disk_util.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/explorer/explorer_panel_state.h"
#include "util/clock.h"
#include "util/dprint.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {
const QString kMounted = QStringLiteral("mounted");
const QString kUnmounted = QStringLiteral("unmounted");
constexpr qint64 kOneHourNs = 3'600'000'000'000LL;
constexpr qint64 kOneMinuteNs = 60'000'000'000LL;

// A decimal integer text, or the fallback when absent or not one.
qint64 integerOr(const std::optional<QString> &text, qint64 fallback)
{
    if (!text)
        return fallback;
    bool ok = false;
    const qint64 n = text->trimmed().toLongLong(&ok);
    return ok ? n : fallback;
}
} // namespace

DiskUtil::Hooks &DiskUtil::hooks()
{
    static Hooks h;
    return h;
}

MountRequest DiskUtil::buildMountRequest(const Mount &mount)
{
    MountRequest r;
    const QString remote = mount.remoteName().value_or(QString());
    const QString path = mount.remotePath().value_or(QString());
    r.fs = remote + QLatin1Char(':') + path;
    r.mountOpt = QJsonObject{{QStringLiteral("VolumeName"), mount.volumeName().value_or(QString())},
                             {QStringLiteral("NetworkMode"), mount.networkMode() == 1},
                             {QStringLiteral("AllowOther"), mount.allowOther() == 1}};
    r.vfsOpt = QJsonObject{
        {QStringLiteral("CacheMode"), mount.vfsCacheMode().value_or(QStringLiteral("off"))},
        {QStringLiteral("CacheMaxSize"), integerOr(mount.vfsCacheMaxSize(), -1)},
        {QStringLiteral("CacheMaxAge"), integerOr(mount.vfsCacheMaxAge(), kOneHourNs)},
        {QStringLiteral("DirCacheTime"), integerOr(mount.vfsDirCacheTime(), kOneMinuteNs)},
        {QStringLiteral("ReadOnly"), mount.readOnly() == 1},
    };
    return r;
}

QString DiskUtil::stripOverrideMarkers(QString fs)
{
    static const QRegularExpression marker(QStringLiteral("\\{[^}]*\\}"));
    return fs.remove(marker);
}

bool DiskUtil::isRowMounted(const Mount &row, const QList<MountPoint> &active)
{
    const QString remote = row.remoteName().value_or(QString());
    const QString point = row.mountPoint().value_or(QString());
    QString path = row.remotePath().value_or(QStringLiteral("/"));
    const QString bare = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    const QString rooted = QLatin1Char('/') + bare;
    const QString withoutSlash = remote + QLatin1Char(':') + bare;
    const QString withSlash = remote + QLatin1Char(':') + rooted;
    for (const MountPoint &m : active) {
        if (m.mountPoint != point)
            continue;
        const QString fs = stripOverrideMarkers(m.fs);
        if (fs == withoutSlash || fs == withSlash)
            return true;
    }
    return false;
}

QCoro::Task<QList<Mount>> DiskUtil::configuredMounts()
{
    std::optional<QList<MountPoint>> active = co_await API::fetchMountListIfAnswered();
    if (active) {
        for (const MountPoint &extra : CMount::listAllMountPoints()) {
            const bool known = std::any_of(active->begin(), active->end(),
                                           [&](const MountPoint &m) { return m.mountPoint == extra.mountPoint; });
            if (!known)
                active->append(extra);
        }
    }
    const QList<Mount> rows = co_await Mount::getAll();
    const QString owner = ConnectionController::instance().selectedConnectionInfo();
    QList<Mount> kept;
    for (Mount row : rows) {
        if (row.rcloneInfo().value_or(QString()) != owner)
            continue;
        // Without rclone's list nothing is known: the stored status stays.
        if (active) {
            const QString status = row.status().value_or(QString());
            const qint64 id = row.id().value_or(-1);
            if (isRowMounted(row, *active)) {
                if (status != kMounted) {
                    row.setStatus(kMounted);
                    row.setLastError(std::nullopt);
                    co_await Mount::updateStatus(id, kMounted);
                }
            } else if (status == kMounted) {
                row.setStatus(kUnmounted);
                row.setLastError(std::nullopt);
                co_await Mount::updateStatus(id, kUnmounted);
            }
        }
        kept.append(row);
    }
    co_return kept;
}

QCoro::Task<bool> DiskUtil::mountRemote(Mount mount, QPointer<QObject> handle, bool showLoading)
{
    const QString remote = mount.remoteName().value_or(QString());
    const QString point = mount.mountPoint().value_or(QString());
    const QString type = mount.mountCmdType().value_or(QString());
    if (remote.isEmpty() || point.isEmpty() || type.isEmpty()) {
        appLogError(QStringLiteral("mountRemote: remote name, mount point or mount type is missing"));
        co_return false;
    }
    const MountRequest request = buildMountRequest(mount);
    const bool overlay = showLoading && hooks().showLoading && hooks().hideLoading;
    if (overlay)
        hooks().showLoading();
    const bool mounted = co_await API::mount(request.fs, point, type, request.mountOpt, request.vfsOpt, handle);
    if (overlay)
        hooks().hideLoading();
    scheduleRefresh();
    co_return mounted;
}

QCoro::Task<UnmountResult> DiskUtil::unmountRemote(QString mountPoint, QPointer<QObject> handle)
{
    UnmountResult result;
    if (mountPoint.isEmpty())
        co_return result;
    const QStringList points(mountPoint);
    result = co_await unmountRemotes(points, handle);
    co_return result;
}

QCoro::Task<UnmountResult> DiskUtil::unmountRemotes(QStringList mountPoints, QPointer<QObject> handle)
{
    mountPoints.removeAll(QString());
    UnmountResult result;
    if (mountPoints.isEmpty())
        co_return result;
    result.writes = co_await PendingWrites::waitFor(mountPoints);
    result.unmounted = true;
    for (const QString &point : std::as_const(mountPoints)) {
        const bool done = co_await API::unmount(point, handle);
        result.unmounted = result.unmounted && done;
    }
    scheduleRefresh();
    co_return result;
}

QCoro::Task<UnmountResult> DiskUtil::unmountAllRemotes(QPointer<QObject> handle)
{
    UnmountResult result;
    result.writes = co_await PendingWrites::waitFor(std::nullopt);
    result.unmounted = co_await API::unmountAllActiveMounts(handle);
    scheduleRefresh();
    co_return result;
}

QCoro::Task<PendingWritesOutcome> DiskUtil::waitForWritesOfEmbeddedRclone()
{
    PendingWritesOutcome outcome;
    const int port = EmbeddedRcloneManager::instance().port();
    if (port == -1)
        co_return outcome;
    const ConnectionInfoPtr rclone = EmbeddedRcloneManager::makeInternalConnection(port);
    outcome = co_await PendingWrites::waitFor(std::nullopt, rclone);
    if (!outcome.allWritten())
        appLogWarning(QStringLiteral("The embedded rclone ends with writes of its mounts not done: ")
                      + outcome.unwrittenText());
    co_return outcome;
}

void DiskUtil::refreshLocalTabs()
{
    ExplorerPanels::refreshLocalTabs();
}

void DiskUtil::scheduleRefresh()
{
    QObject *context = QCoreApplication::instance();
    if (!context)
        return;
    Clock::get().callLater(kRefreshDelay, context, [] {
        if (hooks().rebuildTray)
            hooks().rebuildTray();
        refreshLocalTabs();
    });
}

QString DiskUtil::detectHomeDir()
{
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (!profile.isEmpty())
        return profile;
    if (qEnvironmentVariableIsSet("HOMEDRIVE") && qEnvironmentVariableIsSet("HOMEPATH"))
        return qEnvironmentVariable("HOMEDRIVE") + qEnvironmentVariable("HOMEPATH");
    const QString user = qEnvironmentVariableIsSet("USERNAME") ? qEnvironmentVariable("USERNAME")
                                                              : QStringLiteral("User");
    return QStringLiteral("C:\\Users\\") + user;
}
