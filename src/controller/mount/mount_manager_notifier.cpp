/*
 * Carries out the mount manager's actions as coroutines and publishes the resulting list as state.
 * Mounting and unmounting go through DiskUtil, their outcome is written into the saved row, and
 * load() then reads the rows again so that the state shows what was found. Failures reach the user
 * through fail(), and the returned bool tells the caller whether the action was done. The object
 * may be destroyed while an action is suspended, so a QPointer to it is checked after the awaits
 * before members are used again.
 */
#include "controller/mount/mount_manager_notifier.h"

#include "controller/mount/disk_util.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"

#include <algorithm>

namespace {
// These texts are stored in the rows and compared again by mount, unmount and mayEdit, so changing
// one also affects rows already saved.
const QString kMountedStatus = QStringLiteral("mounted");
const QString kUnmountedStatus = QStringLiteral("unmounted");
const QString kErrorStatus = QStringLiteral("error");
}

MountManagerNotifier::MountManagerNotifier(QObject *owner) : StateWorkflow(owner), _owner(owner) {}

void MountManagerNotifier::setList(bool loading, QList<Mount> mounts)
{
    setState(MountManagerState{loading, std::move(mounts)});
}

// Can be awaited from the other actions even if the notifier goes away meanwhile: after the await
// it reaches the object only through the guarded pointer.
QCoro::Task<> MountManagerNotifier::load()
{
    QPointer<MountManagerNotifier> self(this);
    // Passes the current mounts along, so the old list stays in the state while the new one is
    // read.
    setList(true, state()->mounts);
    const QList<Mount> mounts = co_await DiskUtil::configuredMounts();
    if (self)
        self->setList(false, mounts);
    // Outside the check on self because it uses only DiskUtil's hook: the tray is rebuilt even
    // when the notifier is gone.
    if (DiskUtil::hooks().rebuildTray)
        DiskUtil::hooks().rebuildTray();
}

// Tries a plain mount first, and after a refusal asks whether the point is stranded, frees it and
// tries once more. A row already shown as stranded skips the first try. A refusal at a point that
// is not stranded gets no second try and goes straight to the failure at the end. The mount is
// taken by value because the coroutine outlives the caller's expression.
QCoro::Task<bool> MountManagerNotifier::mount(Mount mount)
{
    QPointer<MountManagerNotifier> self(this);
    // A mount whose unmount failed after rclone shut its VFS is still
    // there, writing nothing: mounting it again is unmounting it first.
    // rclone refuses to mount onto it (its point is taken), so it is asked
    // for after a refusal, and before the mount only for a row the list
    // shows so.
    const bool shownStranded = mount.status() == kErrorStatus && mount.lastError() == DiskUtil::kStrandedError;
    bool mounted = false;
    if (!shownStranded)
        mounted = co_await DiskUtil::mountRemote(mount, _owner, true);
    if (!self)
        co_return mounted;
    if (!mounted) {
        // Asked even when the row shows stranded, since that status is a saved one and may no
        // longer hold.
        const bool stranded = co_await DiskUtil::isStranded(mount);
        if (!self)
            co_return false;
        if (stranded) {
            const UnmountResult first =
                co_await DiskUtil::unmountStranded(mount.mountPoint().value_or(QString()), _owner);
            if (!self)
                co_return false;
            if (!first.unmounted) {
                fail(AppLocalizations::of().mount(), first.problemText());
                co_await load();
                co_return false;
            }
        }
        // For a row shown as stranded that turns out not to be, this is the first attempt, as the
        // one above was skipped.
        if (stranded || shownStranded)
            mounted = co_await DiskUtil::mountRemote(mount, _owner, true);
        if (!self)
            co_return mounted;
    }
    const qint64 id = mount.id().value_or(-1);
    if (mounted) {
        // Written while the list is read again, which shows the row as
        // rclone lists it either way.
        QCoro::Task<> writing = Mount::updateStatus(id, kMountedStatus);
        co_await load();
        // Awaited before the check on self, so the status write is finished even if the dialog
        // closed during the reload.
        co_await writing;
        if (!self)
            co_return mounted;
        // A mount rclone accepted but no longer lists (its end of an earlier
        // mount at the same point can take the new one with it) is not
        // told as done.
        const QList<Mount> &shown = self->state()->mounts;
        const auto row = std::find_if(shown.cbegin(), shown.cend(), [id](const Mount &m) { return m.id() == id; });
        // Only a row that is found and reads "unmounted" overrules the success. A row missing from
        // the list, or one with another status, leaves the result as it was.
        if (row != shown.cend() && row->status() == kUnmountedStatus) {
            const AppLocalizations &t = AppLocalizations::of();
            self->fail(t.mount(), t.mountNotKept(mount.mountPoint().value_or(QString())));
            co_return false;
        }
        co_return mounted;
    }
    // Written before the check on self, so the failed attempt is recorded even when nobody is left
    // to be told.
    co_await Mount::updateStatus(id, QStringLiteral("error"), QStringLiteral("Mount command failed"));
    if (!self)
        co_return mounted;
    if (!mounted) {
        const AppLocalizations &t = AppLocalizations::of();
        fail(t.mount(), t.failedMount());
    }
    co_await load();
    co_return mounted;
}

// Ends in one of three ways: an exception, whose text goes into the row; a finished unmount, which
// may still report unwritten files; or a refused unmount, where the row takes the state reported
// after the failure. When programs still hold the mount, the saved status is left as it is and
// only the message is given.
QCoro::Task<bool> MountManagerNotifier::unmount(Mount mount)
{
    const AppLocalizations &t = AppLocalizations::of();
    const QString point = mount.mountPoint().value_or(QString());
    if (point.isEmpty() || !mount.id()) {
        fail(t.error(), t.invalidMountConfig());
        co_return false;
    }
    UsageDataCollector::instance().logEvent(QStringLiteral("click_unmount_saved_config"));
    QPointer<MountManagerNotifier> self(this);
    const qint64 id = *mount.id();
    UnmountResult result;
    QString error;
    // C++ does not allow co_await inside a catch handler, so the handler only keeps the text and
    // the status write follows further down.
    try {
        result = co_await DiskUtil::unmountRemote(point, _owner);
    } catch (const std::exception &e) {
        error = exceptionText(e);
    }
    if (!self)
        co_return result.succeeded();
    if (error.isEmpty() && result.unmounted) {
        // Written while the list is read again, which shows the row as
        // rclone lists it either way.
        QCoro::Task<> writing = Mount::updateStatus(id, kUnmountedStatus);
        // The mount is gone but its writes are not all known to be done: the row becomes
        // "unmounted" while the user gets the message and the caller gets false.
        if (!result.succeeded())
            fail(t.unmount(), result.problemText());
        co_await load();
        co_await writing;
        co_return result.succeeded();
    }
    if (!error.isEmpty()) {
        co_await Mount::updateStatus(id, kErrorStatus, error);
    } else if (result.holders.isEmpty()) {
        // Whatever rclone told after the failure, not what was hoped for.
        using State = UnmountAftermath::State;
        // One mount point was asked for, so the first failure decides. With no failure listed the
        // state counts as not known and ends in the general error branch below.
        const State state = result.failures.isEmpty() ? State::notKnown : result.failures.first().state;
        // A mount that still writes is a working one, so it goes back to "mounted". The stranded
        // case stores kStrandedError, which mount() looks for later to free the point before
        // mounting.
        if (state == State::writing)
            co_await Mount::updateStatus(id, kMountedStatus);
        else if (state == State::unmounted)
            co_await Mount::updateStatus(id, kUnmountedStatus);
        else if (state == State::stranded)
            co_await Mount::updateStatus(id, kErrorStatus, DiskUtil::kStrandedError);
        else
            co_await Mount::updateStatus(id, kErrorStatus, QStringLiteral("Unmount command failed"));
    }
    if (!self)
        co_return result.succeeded();
    if (!error.isEmpty())
        fail(t.error(), t.unmountFailed() + QStringLiteral(": ") + error);
    else if (!result.succeeded())
        fail(t.unmount(), result.problemText());
    co_await load();
    co_return result.succeeded();
}

// Writes no row status itself; the reload at the end brings the list up to date.
QCoro::Task<bool> MountManagerNotifier::unmountAll()
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_unmount_all"));
    QPointer<MountManagerNotifier> self(this);
    const UnmountResult result = co_await DiskUtil::unmountAllRemotes(_owner);
    if (!self)
        co_return result.succeeded();
    const AppLocalizations &t = AppLocalizations::of();
    // The general text is used only when the result carries nothing to explain: nothing unmounted,
    // no holders and no failures.
    if (!result.succeeded())
        fail(t.unmountAll(), result.unmounted || !result.holders.isEmpty() || !result.failures.isEmpty()
                                 ? result.problemText()
                                 : t.unmountAllFailed());
    co_await load();
    co_return result.succeeded();
}

// A delete that reports false and one that throws end in the same message, differing only in the
// reason appended. The list is read again only after a successful delete.
QCoro::Task<bool> MountManagerNotifier::remove(Mount mount)
{
    if (!mount.id())
        co_return false;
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
        error = exceptionText(e);
        appLogError(QStringLiteral("Saved mount could not be deleted: ") + error);
    }
    if (!self)
        co_return removed;
    if (!removed) {
        fail(t.error(), t.failedToDeleteMountConfig() + QStringLiteral(": ") + error);
        co_return false;
    }
    co_await load();
    co_return true;
}

// Judges by the status in the row it is given, without asking rclone. Rows in the "error" state
// may be edited; only "mounted" is refused.
bool MountManagerNotifier::mayEdit(const Mount &mount)
{
    const AppLocalizations &t = AppLocalizations::of();
    if (!mount.id()) {
        fail(t.error(), t.invalidMountData());
        return false;
    }
    if (mount.status() == kMountedStatus) {
        fail(t.editMount(), t.cannotEditMounted());
        return false;
    }
    return true;
}
