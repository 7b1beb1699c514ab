#include "view/remotes/remotes_join.h"

#include "l10n/localization_scope.h"
#include "view/explorer/explorer_hooks.h"
#include "view/main/main_menu_openers.h"
#include "view/remotes/new_remote_dlg.h"
#include "view/remotes/remote_add_dlg.h"
#include "view/remotes/remote_manager_dlg.h"

void installRemoteDialogs()
{
    MainMenuOpeners &openers = MainMenuOpeners::instance();
    openers.newRemote = [](QWidget *context) { NewRemoteDialog::show(context); };
    openers.remoteManager = [](QWidget *context) { RemoteManagerDialog::show(context); };
    ExplorerHooks::instance().editRemote = [](QWidget *context, QString remoteName, std::function<void()> onSaved) {
        RemoteAddDialog::show(context, std::move(onSaved), std::nullopt, AppLocalizations::of().editRemote(),
                              remoteName);
    };
}
