/*
 * Connects the menus, the explorer and the main page to the remote dialogs through stored
 * callbacks. installRemoteDialogs() just fills these hooks; a dialog opens later, when its hook is
 * called. The start-up prompt ends without showing anything if there is no main page or no device
 * was found.
 */
#include "view/remotes/remotes_join.h"

#include "controller/main_page_tasks.h"
#include "l10n/localization_scope.h"
#include "service/remotes/synology_discovery_service.h"
#include "view/components/dialog_host.h"
#include "view/explorer/explorer_hooks.h"
#include "view/main/main_menu_openers.h"
#include "view/remotes/new_remote_dlg.h"
#include "view/remotes/remote_add_dlg.h"
#include "view/remotes/remote_manager_dlg.h"
#include "view/remotes/synology_nas_dlg.h"

#include <QPointer>

namespace {
// The main window's prompt some seconds after start, when the discovery
// pass has found a NAS.
QCoro::Task<> startUpNasPrompt()
{
    QPointer<QWidget> page(MainPageContext::get());
    if (!page || SynologyDiscoveryService::instance().discoveredDevices().isEmpty())
        co_return;
    // Named before the await: g++ 12 mishandles temporaries there.
    std::function<void()> redraw = [page] {
        // The page may be destroyed while the dialogs are open, so the guarded pointer is tested
        // again when the remote is saved.
        if (page)
            page->update();
    };
    QCoro::Task<> route = runSynologyNasRoute(page, getNewRemoteProviderItems(), std::move(redraw));
    co_await route;
}
} // namespace

void installRemoteDialogs()
{
    MainMenuOpeners &openers = MainMenuOpeners::instance();
    openers.newRemote = [](QWidget *context) { NewRemoteDialog::show(context); };
    openers.remoteManager = [](QWidget *context) { RemoteManagerDialog::show(context); };
    ExplorerHooks::instance().editRemote = [](QWidget *context, QString remoteName, std::function<void()> onSaved) {
        RemoteAddDialog::show(context, std::move(onSaved), std::nullopt, AppLocalizations::of().editRemote(),
                              remoteName);
    };
    // Stores the coroutine function itself; its checks run when the hook is called, not here.
    MainPageTasks::hooks().nasDialog = &startUpNasPrompt;
}
