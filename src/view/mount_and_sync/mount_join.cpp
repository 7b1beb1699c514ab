/*
 * Plugs the mount dialogs and the DiskUtil operations into hook objects owned by other modules,
 * which reach them through the callables stored here. The tray and auto-mount coroutines mostly
 * adapt signatures, adding the main page as context at the time of the call rather than of the
 * installation. showPendingWrites ties a notice to a running wait, so that ending either one ends
 * the other.
 */
#include "view/mount_and_sync/mount_join.h"

#include "controller/explorer/explorer_panel_state.h"
#include "controller/main_page_tasks.h"
#include "controller/mount/disk_util.h"
#include "controller/mount/pending_writes.h"
#include "l10n/localization_scope.h"
#include "controller/shell/tray_commands.h"
#include "util/dprint.h"
#include "platform/smbfs.h"
#include "util/started_task.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/explorer/explorer_hooks.h"
#include "view/main/main_menu_openers.h"
#include "view/mount_and_sync/mount_dlg.h"
#include "view/mount_and_sync/mount_manager_dlg.h"
#include "view/shell/tray.h"

#include <QLabel>

namespace {
QCoro::Task<QList<Mount>> trayConfiguredMounts()
{
    co_return co_await DiskUtil::configuredMounts();
}

// Takes the mount by value: the coroutine keeps its own copy and does not depend on the caller's
// object while it is suspended.
QCoro::Task<bool> trayMountRemote(Mount mount)
{
    co_return co_await DiskUtil::mountRemote(mount, MainPageContext::get());
}

QCoro::Task<UnmountResult> trayUnmountRemotes(QStringList mountPoints)
{
    co_return co_await DiskUtil::unmountRemotes(mountPoints, MainPageContext::get());
}

QCoro::Task<UnmountResult> trayUnmountStranded(QString mountPoint)
{
    co_return co_await DiskUtil::unmountStranded(mountPoint, MainPageContext::get());
}

// A wait for files still in rclone's cache before mounts end: the count,
// where they wait, and a way to stop waiting. Shown over the main window,
// which is brought up for it (the tray or a quit may have started the wait).
void showPendingWrites(PendingWrites *wait)
{
    // Brings the window up only if there is no page yet or its window is hidden. Qt counts a
    // minimised window as visible, so that one is left as it is.
    if (const auto show = TrayCommands::hooks().showMainWindow) {
        const QWidget *page = MainPageContext::get();
        if (!page || !page->window()->isVisible())
            show();
    }
    const AppLocalizations &t = AppLocalizations::of();
    // Guarded, as the button or the finished handler may run after the wait has been deleted;
    // there is nothing left to stop then.
    const QPointer<PendingWrites> waiting(wait);
    QDialog *notice = showWaitNotice(t.pendingWritesTitle(), wait->waitingText(), t.stopWaiting(), [waiting] {
        if (waiting)
            waiting->stop();
    });
    notice->setObjectName(QStringLiteral("pendingWritesNotice"));
    // Closed any other way (Esc): nothing on screen could end the wait then.
    QObject::connect(notice, &QDialog::finished, notice, [waiting] {
        if (waiting)
            waiting->stop();
    });
    auto *text = notice->findChild<QLabel *>(QStringLiteral("message"));
    // With the notice as context object the connection ends with it, so the label is not written
    // to after its deletion.
    QObject::connect(wait, &PendingWrites::changed, notice, [wait, text] { text->setText(wait->waitingText()); });
    QObject::connect(wait, &PendingWrites::ended, notice, [notice] { DialogHost::closeDialog(notice, QVariant(true)); });
}

QCoro::Task<> autoMountRemote(Mount mount)
{
    co_await DiskUtil::mountRemote(mount, MainPageContext::get());
}

// Gives nothing both when no SMB mount matches the path and when the lookup throws. The exception
// is logged and goes no further, so the caller cannot tell the two cases apart.
QCoro::Task<std::optional<LocalDiskPlaces::SmbShare>> smbShareAt(QString localPath)
{
    try {
        const std::optional<SmbMount> found =
            co_await SmbMountsNotifier::smbMountFinderProvider().findByLocalPath(localPath);
        if (!found)
            co_return std::nullopt;
        co_return LocalDiskPlaces::SmbShare{found->remote, found->local, found->mountedBy};
    } catch (const std::exception &e) {
        appLogDebug(QStringLiteral("Failed to resolve SMB info for %1: %2").arg(localPath, QString::fromUtf8(e.what())));
        co_return std::nullopt;
    }
}
} // namespace

void installMountDialogs()
{
    // A second call returns before it touches a hook, so a hook replaced after the first call
    // keeps its replacement.
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    MainMenuOpeners::instance().mountManager = [](QWidget *context) { MountManagerDlg::show(context); };
    ExplorerHooks::instance().mountDialog = [](QWidget *context, int panelIndex) {
        MountDialog::show(context, panelIndex);
    };

    DiskUtil::Hooks &ops = DiskUtil::hooks();
    ops.showLoading = &showLoadingDialog;
    ops.hideLoading = &hideLoadingDialog;
    PendingWrites::shower() = &showPendingWrites;
    ops.rebuildTray = [] {
        if (Tray::instance().isSetUp())
            startTask(Tray::instance().setTrayContextMenu(), QStringLiteral("Rebuilding the tray menu"));
    };

    TrayCommands::Hooks &tray = TrayCommands::hooks();
    tray.configuredMounts = &trayConfiguredMounts;
    tray.mountRemote = &trayMountRemote;
    tray.unmountRemotes = &trayUnmountRemotes;
    tray.unmountStranded = &trayUnmountStranded;
    tray.showMountDialog = [](int panelIndex) { MountDialog::show(MainPageContext::get(), panelIndex); };

    MainPageTasks::hooks().mountRemote = &autoMountRemote;

    SmbMountFinder &finder = SmbMountsNotifier::smbMountFinderProvider();
    // Copied once: a later change of hostIsMacOS does not reach the finder.
    finder.useMountCommand = LocalDiskPlaces::current().hostIsMacOS;
    LocalDiskPlaces::current().smbShare = &smbShareAt;
}
