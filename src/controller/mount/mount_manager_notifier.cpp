#include "controller/mount/mount_manager_notifier.h"

#include "controller/mount/disk_util.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"

namespace {
const QString kMountedStatus = QStringLiteral("mounted");
}

MountManagerNotifier::MountManagerNotifier(QObject *owner)
    : QObject(owner), _owner(owner), _state(std::make_shared<MountManagerState>())
{
}

void MountManagerNotifier::setState(bool loading, QList<Mount> mounts)
{
    auto next = std::make_shared<MountManagerState>();
    next->loading = loading;
    next->mounts = std::move(mounts);
    _state = std::move(next);
    Q_EMIT changed();
}

QCoro::Task<> MountManagerNotifier::load()
{
    QPointer<MountManagerNotifier> self(this);
    setState(true, _state->mounts);
    const QList<Mount> mounts = co_await DiskUtil::configuredMounts();
    if (self)
        self->setState(false, mounts);
    if (DiskUtil::hooks().rebuildTray)
        DiskUtil::hooks().rebuildTray();
}

QCoro::Task<> MountManagerNotifier::mount(Mount mount)
{
    QPointer<MountManagerNotifier> self(this);
    const bool mounted = co_await DiskUtil::mountRemote(mount, _owner, true);
    if (!self)
        co_return;
    const AppLocalizations &t = AppLocalizations::of();
    const qint64 id = mount.id().value_or(-1);
    if (mounted) {
        co_await Mount::updateStatus(id, kMountedStatus);
        if (self)
            Q_EMIT alert(t.mount(), t.mountSuccess());
    } else {
        co_await Mount::updateStatus(id, QStringLiteral("error"), QStringLiteral("Mount command failed"));
        if (self)
            Q_EMIT alert(t.mount(), t.failedMount());
    }
    if (self)
        co_await load();
}

QCoro::Task<> MountManagerNotifier::unmount(Mount mount)
{
    const AppLocalizations &t = AppLocalizations::of();
    const QString point = mount.mountPoint().value_or(QString());
    if (point.isEmpty() || !mount.id()) {
        Q_EMIT alert(t.error(), t.invalidMountConfig());
        co_return;
    }
    UsageDataCollector::instance().logEvent(QStringLiteral("click_unmount_saved_config"));
    QPointer<MountManagerNotifier> self(this);
    const qint64 id = *mount.id();
    bool done = false;
    QString error;
    try {
        done = co_await DiskUtil::unmountRemote(point, _owner);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!error.isEmpty()) {
        co_await Mount::updateStatus(id, QStringLiteral("error"), error);
        if (self) {
            Q_EMIT alert(t.error(), t.unmountFailed() + QStringLiteral(": ") + error);
            co_await load();
        }
        co_return;
    }
    if (done) {
        co_await Mount::updateStatus(id, QStringLiteral("unmounted"));
        if (self)
            Q_EMIT alert(t.unmount(), t.unmountSuccess());
    } else {
        co_await Mount::updateStatus(id, QStringLiteral("error"), QStringLiteral("Unmount command failed"));
        if (self)
            Q_EMIT alert(t.unmount(), t.unmountFailed());
    }
    if (self)
        co_await load();
}

QCoro::Task<> MountManagerNotifier::unmountAll()
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_unmount_all"));
    QPointer<MountManagerNotifier> self(this);
    const bool done = co_await DiskUtil::unmountAllRemotes(_owner);
    if (!self)
        co_return;
    const AppLocalizations &t = AppLocalizations::of();
    if (done) {
        Q_EMIT alert(t.unmountAll(), t.unmountAllSuccess());
        co_await load();
    } else {
        Q_EMIT alert(t.unmountAll(), t.unmountAllFailed());
    }
}

QCoro::Task<> MountManagerNotifier::remove(Mount mount)
{
    if (!mount.id())
        co_return;
    const AppLocalizations &t = AppLocalizations::of();
    QPointer<MountManagerNotifier> self(this);
    UsageDataCollector::instance().logEvent(QStringLiteral("click_delete_mount_config"));
    bool removed = false;
    QString error;
    try {
        removed = co_await Mount::remove(*mount.id());
        if (!removed)
            error = t.mountConfigNotDeleted();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!removed) {
        Q_EMIT alert(t.error(), t.failedToDeleteMountConfig() + QStringLiteral(": ") + error);
        co_return;
    }
    Q_EMIT alert(t.delete_(), t.mountConfigDeleted());
    co_await load();
}

bool MountManagerNotifier::mayEdit(const Mount &mount)
{
    const AppLocalizations &t = AppLocalizations::of();
    if (!mount.id()) {
        Q_EMIT alert(t.error(), t.invalidMountData());
        return false;
    }
    if (mount.status() == kMountedStatus) {
        Q_EMIT alert(t.editMount(), t.cannotEditMounted());
        return false;
    }
    return true;
}
