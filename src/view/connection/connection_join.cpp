/*
 * Fills the main menu's connection-manager opener with a call that shows the dialog.
 */
#include "view/connection/connection_join.h"

#include "view/connection/connection_manager_dlg.h"
#include "view/main/main_menu_openers.h"

void installConnectionDialogs()
{
    MainMenuOpeners::instance().connectionManager = [](QWidget *context) { ConnectionManagerDialog::show(context); };
}
