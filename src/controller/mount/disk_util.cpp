#include "controller/mount/disk_util.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/explorer/explorer_panel_state.h"
#include "l10n/localization_scope.h"
#include "platform/mount_driver.h"
#include "util/clock.h"
#include "util/dprint.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

#include <algorithm>

namespace {
const QString kMounted = QStringLiteral("mounted");
const QString kUnmounted = QStringLiteral("unmounted");
const QString kError = QStringLiteral("error");
constexpr qint64 kOneHourNs = 3'600'000'000'000LL;
constexpr qint64 kOneMinuteNs = 60'000'000'000LL;

// The most holders one text names; the rest are counted.
constexpr qsizetype kHoldersShown = 20;
void logUnwrittenOfEmbeddedRclone(const PendingWritesOutcome &outcome)
{
    if (!outcome.allWritten())
        appLogWarning(QStringLiteral("The embedded rclone ends with writes of its mounts not done: ")
                      + outcome.unwrittenText());
}

// The mount rclone lists at `point`, if any.
const MountPoint *listedAt(const QList<MountPoint> &live, const QString &point)
{
    for (const MountPoint &m : live) {
        if (m.mountPoint == point)
            return &m;
    }
    return nullptr;
}

// After the unmount of `point` failed: what rclone tells of it now.
// `writes` is the last look at its VFS before the unmount: a VFS that
// answered then and that rclone no longer finds by the same name, while
// the mount is still listed, was shut.
QCoro::Task<UnmountAftermath> aftermath(QString point, PendingWritesOutcome writes)
{
    UnmountAftermath a;
    a.mountPoint = point;
    QString failure;
    const std::optional<QList<MountPoint>> live = co_await API::fetchMountListIfAnswered({}, &failure);
    if (!live) {
        a.reason = QStringLiteral("mount/listmounts: ") + failure;
    } else if (const MountPoint *mount = listedAt(*live, point); !mount) {
        a.state = UnmountAftermath::State::unmounted;
    } else {
        const QString fs = mount->fs;
        const API::VfsUploads vfs = co_await API::fetchVfsUploads(fs);
        if (vfs.pending) {
            a.state = UnmountAftermath::State::writing;
        } else if (vfs.noVfs && writes.answered.contains(fs)) {
            a.state = UnmountAftermath::State::stranded;
            const PendingWritesOutcome::Cache cache = writes.answered.value(fs);
            a.cachePath = cache.path;
            // The records are this machine's when the mount is: rclone
            // serves it from here.
            if (isLocalFuseMount(point, fs)) {
                // Named: g++ 12 destroys the temporaries of an awaited
                // expression twice.
                QFuture<std::optional<int>> counting = QtConcurrent::run(&PendingWrites::countUnwritten, cache.metaPath);
                a.files = co_await counting;
            }
        } else {
            a.reason = vfs.unknownReason;
        }
    }
    appLogWarning(QStringLiteral("The unmount of %1 failed; afterwards: %2").arg(point, a.text()));
    co_return a;
}
} // namespace

const QString DiskUtil::kStrandedError = QStringLiteral("Still mounted, but rclone no longer writes through it");

QString UnmountAftermath::text() const
{
    const AppLocalizations &t = AppLocalizations::of();
    switch (state) {
    case State::writing:
        return t.unmountFailedStillWriting(mountPoint);
    case State::stranded:
        return files ? t.unmountFailedStranded(mountPoint, t.nFiles(*files), cachePath)
                     : t.unmountFailedStrandedUncounted(mountPoint, cachePath);
    case State::unmounted:
        return t.unmountFailedButUnmounted(mountPoint);
    case State::notKnown:
        break;
    }
    return t.unmountFailedNotKnown(mountPoint, reason);
}

QString UnmountResult::problemText() const
{
    if (succeeded())
        return {};
    if (!holders.isEmpty())
        return AppLocalizations::of().mountHeldOpen(mountHolderLines(holders));
    if (!unmounted) {
        QStringList parts;
        // Where rclone reported a failure but the mounts are gone, what did
        // not reach its place is told first, as after an unmount.
        const bool gone = !failures.isEmpty()
                          && std::all_of(failures.cbegin(), failures.cend(), [](const UnmountAftermath &a) {
                                 return a.state == UnmountAftermath::State::unmounted;
                             });
        if (gone && !writes.allWritten())
            parts << writes.unwrittenText();
        for (const UnmountAftermath &a : failures)
            parts << a.text();
        return parts.isEmpty() ? AppLocalizations::of().unmountFailed() : parts.join(QStringLiteral("\n\n"));
    }
    return writes.unwrittenText();
}

QString mountHolderLines(const QList<MountHolder> &holders)
{
    const AppLocalizations &t = AppLocalizations::of();
    QStringList lines;
    for (qsizetype i = 0; i < holders.size() && i < kHoldersShown; ++i) {
        const MountHolder &h = holders.at(i);
        lines << (h.pid == 0 ? t.mountNestedLine(h.path) : t.mountHolderLine(h.path, h.program, QString::number(h.pid)));
    }
    if (holders.size() > kHoldersShown)
        lines << t.mountHoldersMore(int(holders.size() - kHoldersShown));
    return lines.join(QLatin1Char('\n'));
}

namespace {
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

namespace {
// The mount rclone lists for the row: its remote and folder at its mount
// point.
const MountPoint *rowMount(const Mount &row, const QList<MountPoint> &active)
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
        const QString fs = DiskUtil::stripOverrideMarkers(m.fs);
        if (fs == withoutSlash || fs == withSlash)
            return &m;
    }
    return nullptr;
}
} // namespace

bool DiskUtil::isRowMounted(const Mount &row, const QList<MountPoint> &active)
{
    return rowMount(row, active) != nullptr;
}

QCoro::Task<QList<Mount>> DiskUtil::configuredMounts()
{
    // rclone's mounts and the VFSes behind them, asked side by side while
    // the saved rows are read: a mount whose VFS is gone no longer writes
    // what is written through it. Without an answer, a listed mount counts
    // as mounted.
    QCoro::Task<std::optional<QList<MountPoint>>> listing = API::fetchMountListIfAnswered();
    QCoro::Task<std::optional<QStringList>> naming = API::fetchVfsNames();
    QCoro::Task<QList<Mount>> reading = Mount::getAll();
    std::optional<QList<MountPoint>> active = co_await listing;
    std::optional<QStringList> vfses = co_await naming;
    const QList<Mount> rows = co_await reading;
    if (active) {
        for (const MountPoint &extra : CMount::listAllMountPoints()) {
            const bool known = std::any_of(active->begin(), active->end(),
                                           [&](const MountPoint &m) { return m.mountPoint == extra.mountPoint; });
            if (!known)
                active->append(extra);
        }
    }
    const QString owner = ConnectionController::instance().selectedConnectionInfo();
    QList<Mount> kept;
    for (Mount row : rows) {
        if (row.rcloneInfo().value_or(QString()) != owner)
            continue;
        // Without rclone's list nothing is known: the stored status stays.
        if (active) {
            const QString status = row.status().value_or(QString());
            const qint64 id = row.id().value_or(-1);
            const MountPoint *mount = rowMount(row, *active);
            if (mount && vfses && !vfses->contains(mount->fs)) {
                if (status != kError || row.lastError() != kStrandedError) {
                    row.setStatus(kError);
                    row.setLastError(kStrandedError);
                    co_await Mount::updateStatus(id, kError, kStrandedError);
                }
            } else if (mount) {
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

namespace {
// The mount points among `live` (those at `mountPoints`, every one when
// nullopt) that are this machine's own FUSE mounts: only those can be held
// by its processes.
QStringList localPointsOf(const std::optional<QList<MountPoint>> &live, const std::optional<QStringList> &mountPoints)
{
    QStringList local;
    for (const MountPoint &m : live.value_or(QList<MountPoint>())) {
        if ((!mountPoints || mountPoints->contains(m.mountPoint)) && isLocalFuseMount(m.mountPoint, m.fs)
            && !local.contains(m.mountPoint))
            local << m.mountPoint;
    }
    return local;
}

// The processes holding files under `local` and the mounts inside them
// (pid 0), read from /proc on worker threads; with `fuseOnly`, under those
// of them that are FUSE mounts here.
QFuture<QList<MountHolder>> readHolders(QStringList local, bool fuseOnly = false)
{
    if (local.isEmpty())
        return QtFuture::makeReadyFuture(QList<MountHolder>());
    return QtConcurrent::run(&holdersReaders(), [local, fuseOnly]() mutable {
        if (fuseOnly)
            local.removeIf([](const QString &point) { return !isFuseMount(point); });
        QList<MountHolder> all;
        for (const QString &point : local) {
            for (const QString &inner : mountsBelow(point))
                all << MountHolder{0, QString(), inner};
        }
        all << mountHolders(local);
        return all;
    });
}

void logHeld(const QStringList &local, const QList<MountHolder> &found)
{
    if (!found.isEmpty())
        appLogWarning(QStringLiteral("Not unmounted: files under %1 are held open by %2 process(es)")
                          .arg(local.join(QStringLiteral(", ")))
                          .arg(found.size()));
}
} // namespace

QCoro::Task<QList<MountHolder>> DiskUtil::holders(std::optional<QStringList> mountPoints, ConnectionInfoPtr connection)
{
    const std::optional<QList<MountPoint>> live = co_await API::fetchMountListIfAnswered(connection);
    const QStringList local = localPointsOf(live, mountPoints);
    // Named: g++ 12 destroys the temporaries of an awaited expression twice.
    QFuture<QList<MountHolder>> reading = readHolders(local);
    const QList<MountHolder> found = co_await reading;
    logHeld(local, found);
    co_return found;
}

QCoro::Task<DiskUtil::Ending> DiskUtil::beforeEnding(std::optional<QStringList> mountPoints,
                                                     ConnectionInfoPtr connection)
{
    Ending out;
    // Named mount points that are FUSE mounts here are read from /proc at
    // once, beside rclone's answers; which of them rclone serves from here
    // is known once it has listed its mounts.
    QStringList early = mountPoints.value_or(QStringList());
    early.removeDuplicates();
    QFuture<QList<MountHolder>> reading = readHolders(early, true);
    QString failure;
    const std::optional<QList<MountPoint>> live = co_await API::fetchMountListIfAnswered(connection, &failure);
    const QStringList local = localPointsOf(live, mountPoints);
    // Read again unless those are the ones rclone serves from here (a named
    // point that it does not serve holds nothing of its).
    if (QSet<QString>(early.begin(), early.end()) != QSet<QString>(local.begin(), local.end()))
        reading = readHolders(local);
    out.writes = co_await PendingWrites::look(live, failure, mountPoints, connection);
    out.holders = co_await reading;
    logHeld(local, out.holders);
    if (!out.holders.isEmpty() || out.writes.left == 0)
        co_return out;
    // Waited for: files opened meanwhile hold the mounts too.
    out.writes = co_await PendingWrites::waitFor(mountPoints, connection);
    out.holders = co_await holders(mountPoints, connection);
    co_return out;
}

QCoro::Task<bool> DiskUtil::isStranded(Mount row)
{
    const std::optional<QList<MountPoint>> live = co_await API::fetchMountListIfAnswered();
    const MountPoint *mount = live ? rowMount(row, *live) : nullptr;
    if (!mount)
        co_return false;
    const QString fs = mount->fs;
    const std::optional<QStringList> vfses = co_await API::fetchVfsNames();
    co_return vfses && !vfses->contains(fs);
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

namespace {
// The longest rclone is waited for to end a mount unmounted here.
constexpr Ms kLetGoLimit{10'000};
constexpr Ms kLetGoPoll{5};

// Unmounts `point` here where rclone serves it from this machine, and
// waits until rclone has ended the mount itself (it no longer lists it).
// False, with nothing changed or the reason logged, where that is not so.
QCoro::Task<bool> unmountHereAndAwaitRclone(QString point)
{
    const std::optional<QList<MountPoint>> live = co_await API::fetchMountListIfAnswered();
    const MountPoint *listed = live ? listedAt(*live, point) : nullptr;
    if (!listed || !isLocalFuseMount(point, listed->fs))
        co_return false;
    const QString failure = co_await MountDriver::unmountFuse(point);
    if (!failure.isEmpty()) {
        appLogWarning(QStringLiteral("%1 was not unmounted here: %2").arg(point, failure));
        co_return false;
    }
    const qint64 until = Clock::forLimits().nowMs() + kLetGoLimit.count();
    while (true) {
        const std::optional<QList<MountPoint>> now = co_await API::fetchMountListIfAnswered();
        if (now && !listedAt(*now, point))
            co_return true;
        if (Clock::forLimits().nowMs() >= until) {
            appLogWarning(QStringLiteral("%1 was unmounted here, but rclone still lists it").arg(point));
            co_return false;
        }
        co_await Clock::get().sleep(kLetGoPoll);
    }
}

// Unmounts `mountPoints` after one wait for all of them; `stranded` ones
// are unmounted here where they can be (unmountStranded()).
QCoro::Task<UnmountResult> unmountPoints(QStringList mountPoints, QPointer<QObject> handle, bool stranded)
{
    mountPoints.removeAll(QString());
    UnmountResult result;
    if (mountPoints.isEmpty())
        co_return result;
    const DiskUtil::Ending ending = co_await DiskUtil::beforeEnding(mountPoints);
    result.holders = ending.holders;
    result.writes = ending.writes;
    if (!result.holders.isEmpty())
        co_return result;
    result.unmounted = true;
    for (const QString &point : std::as_const(mountPoints)) {
        bool done = false;
        if (stranded)
            done = co_await unmountHereAndAwaitRclone(point);
        if (!done)
            done = co_await API::unmount(point, handle);
        if (!done) {
            result.unmounted = false;
            result.failures << co_await aftermath(point, result.writes);
        }
    }
    DiskUtil::scheduleRefresh();
    co_return result;
}
} // namespace

QCoro::Task<UnmountResult> DiskUtil::unmountRemotes(QStringList mountPoints, QPointer<QObject> handle)
{
    co_return co_await unmountPoints(std::move(mountPoints), handle, false);
}

QCoro::Task<UnmountResult> DiskUtil::unmountStranded(QString mountPoint, QPointer<QObject> handle)
{
    co_return co_await unmountPoints(QStringList(mountPoint), handle, true);
}

QCoro::Task<UnmountResult> DiskUtil::unmountAllRemotes(QPointer<QObject> handle)
{
    UnmountResult result;
    const Ending ending = co_await beforeEnding(std::nullopt);
    result.holders = ending.holders;
    result.writes = ending.writes;
    if (!result.holders.isEmpty())
        co_return result;
    // What is mounted now, to ask after each of them should the call fail.
    const std::optional<QList<MountPoint>> live = co_await API::fetchMountListIfAnswered();
    result.unmounted = co_await API::unmountAllActiveMounts(handle);
    if (!result.unmounted) {
        for (const MountPoint &m : live.value_or(QList<MountPoint>()))
            result.failures << co_await aftermath(m.mountPoint, result.writes);
    }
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
    logUnwrittenOfEmbeddedRclone(outcome);
    co_return outcome;
}

QCoro::Task<QString> DiskUtil::embeddedMountsHeldText()
{
    const int port = EmbeddedRcloneManager::instance().port();
    if (port == -1)
        co_return QString();
    const QList<MountHolder> found = co_await holders(std::nullopt, EmbeddedRcloneManager::makeInternalConnection(port));
    co_return found.isEmpty() ? QString() : AppLocalizations::of().embeddedRcloneMountsHeld(mountHolderLines(found));
}

QCoro::Task<QString> DiskUtil::readyToEndEmbeddedRclone()
{
    const int port = EmbeddedRcloneManager::instance().port();
    if (port == -1)
        co_return QString();
    const Ending ending = co_await beforeEnding(std::nullopt, EmbeddedRcloneManager::makeInternalConnection(port));
    if (!ending.holders.isEmpty())
        co_return AppLocalizations::of().embeddedRcloneMountsHeld(mountHolderLines(ending.holders));
    logUnwrittenOfEmbeddedRclone(ending.writes);
    co_return QString();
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
