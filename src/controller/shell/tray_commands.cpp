/*
 * Builds the tray menu as plain data and carries out its clicks. The two halves are tied together
 * only by the key strings: the menu writes a remote's name or a mount's row id into the key, and
 * the click handler cuts it out again, so a change to a key has to be made on both sides. Windows,
 * dialogs and mount operations are reached through a shared set of hooks, which are tested before
 * use because they may be unset. Work that can take time is awaited, except quitting, which is
 * started and left to run.
 */
#include "controller/shell/tray_commands.h"

#include "controller/connection_controller.h"
#include "controller/explorer/explorer_panel_state.h"
#include "controller/fetch_remote_list.h"
#include "controller/shell/app_lock.h"
#include "controller/shell/app_quit.h"
#include "controller/shared_state/alert_notifier.h"
#include "l10n/localization_scope.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"
#include "util/started_task.h"

#include <QUrl>

namespace {
// These prefixes begin the keys of both submenus' entries, and their lengths are used to cut the
// keys apart again.
const QString kOpenRemote = QStringLiteral("open-remote");
const QString kMountRemote = QStringLiteral("mount-remote");

TrayMenuItem separator()
{
    TrayMenuItem item;
    item.kind = TrayMenuItem::Kind::separator;
    item.disabled = true;
    return item;
}

TrayMenuItem normalItem(const QString &key, const QString &label)
{
    TrayMenuItem item;
    item.key = key;
    item.label = label;
    return item;
}
} // namespace

TrayCommands::Hooks &TrayCommands::hooks()
{
    static Hooks h;
    return h;
}

TrayCommands::Labels TrayCommands::currentLabels()
{
    const AppLocalizations &t = AppLocalizations::of();
    return {t.showWindow(), t.exit(), t.unmountAll(), t.newMount(), t.open(), t.mount()};
}

QList<TrayMenuItem> TrayCommands::buildMenu(const Labels &labels, const QStringList &remoteNames,
                                            const QList<Mount> &mounts)
{
    QList<TrayMenuItem> menu;
    menu << normalItem(QStringLiteral("show-window"), labels.showWindow) << separator();

    TrayMenuItem open;
    open.kind = TrayMenuItem::Kind::submenu;
    open.label = labels.open;
    // The name is both label and end of the key: "gdrive" gets "open-remote-gdrive".
    for (const QString &name : remoteNames)
        open.submenu << normalItem(kOpenRemote + QLatin1Char('-') + name, name);
    menu << open;

    TrayMenuItem mount;
    mount.kind = TrayMenuItem::Kind::submenu;
    mount.label = labels.mount;
    for (const Mount &m : mounts) {
        const QString remote = m.remoteName().value_or(QString());
        const QString point = m.mountPoint().value_or(QString());
        // An entry without a remote or a mount point could be neither labelled nor mounted, so it
        // is left out.
        if (remote.isEmpty() || point.isEmpty())
            continue;
        TrayMenuItem item;
        // The row id, not the name, identifies the mount, since one remote may be mounted at
        // several places.
        item.key = kMountRemote + QLatin1Char('-') + QString::number(m.id().value_or(0));
        item.kind = TrayMenuItem::Kind::checkbox;
        // A remote written with options of its own shows none of their values.
        const QString place = redactedPlace(remote + QLatin1Char(':') + m.remotePath().value_or(QString()));
        // Both values go into a single arg() call, so a "%2" inside the remote's text is not taken
        // for a placeholder.
        item.label = QStringLiteral("%1 (%2)").arg(place, point);
        item.icon = QStringLiteral("local");
        item.checked = m.status().value_or(QString()) == QLatin1String("mounted");
        mount.submenu << item;
    }
    // Tested before "New mount" is added, so the submenu is empty here exactly when no saved mount
    // was listed.
    if (!mount.submenu.isEmpty())
        mount.submenu << separator() << normalItem(QStringLiteral("mount-remote-unmount-all"), labels.unmountAll);
    mount.submenu << normalItem(QStringLiteral("mount-remote-new-mount"), labels.newMount);
    menu << mount << separator() << normalItem(QStringLiteral("exit-app"), labels.exit);
    return menu;
}

QCoro::Task<QList<TrayMenuItem>> TrayCommands::currentMenu()
{
    QStringList names;
    for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList())
        names << r->remoteName;
    QList<Mount> mounts;
    try {
        // The hook is copied to a local, which keeps the function object alive while the coroutine
        // is suspended, even if the hook is replaced meanwhile.
        const auto configured = hooks().configuredMounts;
        if (configured)
            mounts = co_await configured();
        else
            mounts = co_await Mount::getAll();
    } catch (const std::exception &e) {
        // After a failed read the menu is still built, just without saved mounts, so showing the
        // window and exiting stay within reach.
        appLogError(QStringLiteral("Tray menu: saved mounts could not be read: ") + QString::fromUtf8(e.what()));
    }
    co_return buildMenu(currentLabels(), names, mounts);
}

QCoro::Task<> TrayCommands::onTrayMenuItemClick(QString key)
{
    appLogDebug(QStringLiteral("onTrayMenuItemClick: ") + key);
    if (key == QLatin1String("show-window")) {
        // Showing the windows waits for the unlock answer; a refusal leaves them as they are.
        const bool unlocked = co_await AppLock::unlockCheck();
        if (unlocked && hooks().showAllWindows)
            hooks().showAllWindows();
    } else if (key == QLatin1String("exit-app")) {
        // Not awaited: the click is finished while the quit sequence may still be asking the user
        // or waiting for transfers.
        startTask(AppQuit::processMainAppQuit(), QStringLiteral("Quitting"));
    } else if (key.startsWith(kOpenRemote)) {
        handleOpenRemote(key);
    } else if (key.startsWith(kMountRemote)) {
        co_await handleMountRemote(key);
    }
}

void TrayCommands::handleOpenRemote(const QString &key)
{
    // The extra 1 skips the dash. Cutting by length rather than splitting keeps names that contain
    // dashes whole: "open-remote-my-drive" gives "my-drive".
    const QString name = key.mid(kOpenRemote.size() + 1);
    // Panels are tried in index order and the first with a tab for this remote wins; indexes
    // without a panel are skipped.
    for (int i = 0; i < 3; ++i) {
        ExplorerPanelState *panel = ExplorerPanels::panel(i);
        if (panel && panel->isRemoteTabOpen(name)) {
            panel->selectOrAddTabUsingRemoteName(name);
            if (hooks().showMainWindow)
                hooks().showMainWindow();
            return;
        }
    }
    // With two panels shown the new tab goes to index 1; a count of 0 is raised to index 0.
    const int count = hooks().panelCount ? hooks().panelCount() : 1;
    if (ExplorerPanelState *last = ExplorerPanels::panel(std::max(0, count - 1)))
        last->addTab(name);
    if (hooks().showMainWindow)
        hooks().showMainWindow();
}

QCoro::Task<> TrayCommands::handleMountRemote(QString key)
{
    // What follows the prefix and its dash is either a fixed command or a row id:
    // "mount-remote-12" leaves "12".
    const QString command = key.mid(kMountRemote.size() + 1);
    if (command.isEmpty())
        co_return;
    const auto unmount = hooks().unmountRemotes;
    if (command == QLatin1String("unmount-all")) {
        const QList<Mount> rows = co_await Mount::getAll();
        QStringList points;
        for (const Mount &m : rows) {
            if (m.status().value_or(QString()) == QLatin1String("mounted"))
                points << m.mountPoint().value_or(QString());
        }
        // All mount points go into one call, so the user gets at most one report for the whole
        // batch.
        if (unmount && !points.isEmpty())
            reportUnmount(co_await unmount(points));
        co_return;
    }
    if (command == QLatin1String("new-mount")) {
        if (hooks().showMainWindow)
            hooks().showMainWindow();
        if (hooks().showMountDialog && ExplorerPanels::panel(0))
            hooks().showMountDialog(-1);
        co_return;
    }
    bool isId = false;
    const qint64 id = command.toLongLong(&isId);
    if (!isId)
        co_return;
    // The row is read afresh because the menu may be older than the database; a mount deleted
    // since then is ignored.
    const std::optional<Mount> row = co_await Mount::getMount(id);
    if (!row)
        co_return;
    // The stored status decides what the click does: a mounted entry is unmounted, any other goes
    // on to be mounted.
    if (row->status().value_or(QString()) == QLatin1String("mounted")) {
        const QStringList point(row->mountPoint().value_or(QString()));
        if (unmount)
            reportUnmount(co_await unmount(point));
        co_return;
    }
    const auto mount = hooks().mountRemote;
    if (!mount)
        co_return;
    // Still there with its VFS gone (an unmount failed): mounted again
    // once unmounted.
    if (co_await DiskUtil::isStranded(*row)) {
        const auto unmountStranded = hooks().unmountStranded;
        if (!unmountStranded)
            co_return;
        // The mount point has to be free before it is mounted again, so a failed unmount is
        // reported and ends the click here.
        const UnmountResult first = co_await unmountStranded(row->mountPoint().value_or(QString()));
        if (!first.unmounted) {
            reportUnmount(first);
            co_return;
        }
    }
    const bool mounted = co_await mount(*row);
    // The selection is read after the mount has finished, as it may have changed during the wait.
    // The folder opens only for an internal connection.
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (mounted && selected && selected->isInternal)
        openMountedFolder(row->mountPoint().value_or(QString()));
}

void TrayCommands::reportUnmount(const UnmountResult &result)
{
    // Told wherever the window was: who holds a mount, what rclone says
    // after a failed unmount, files left in rclone's cache.
    if (result.succeeded())
        return;
    // The window comes up first so that the alert has something visible to appear over.
    if (hooks().showMainWindow)
        hooks().showMainWindow();
    AlertNotifier::instance().showAlert(result.problemText());
}

QString TrayCommands::mountedFolderUri(const QString &mountPoint)
{
    QString path = mountPoint;
    // On Windows a bare "X:" means the current directory of that drive, not its root, hence the
    // added backslash.
    if (path.size() == 2 && path[1] == QLatin1Char(':'))
        path += QLatin1Char('\\');
    return QUrl::fromLocalFile(path).toString();
}

void TrayCommands::openMountedFolder(const QString &mountPoint)
{
    if (mountPoint.isEmpty())
        return;
    const QString uri = mountedFolderUri(mountPoint);
    // An unset hook is logged just like a folder that could not be opened.
    if (!hooks().openFolder || !hooks().openFolder(uri))
        appLogError(QStringLiteral("Could not launch ") + uri);
}
