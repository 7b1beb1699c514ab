/*
 * Lets the main menu open the settings dialog through a stored function.
 */
#include "view/settings/settings_join.h"

#include "view/main/main_menu_openers.h"
#include "view/settings/settings_dialog.h"

void installSettingsDialog()
{
    MainMenuOpeners::instance().settingsDialog = [](QWidget *context) { SettingsDialog::open(context); };
}
