/*
 * Fills the hooks of the main page and its menu with functions that find a panel by index: the
 * view comes from a cache kept here, the rest from the panel's state, and calls for a missing
 * state do nothing or give no value.
 */
#include "view/explorer/explorer_join.h"

#include "controller/explorer/explorer_panel_state.h"
#include "view/explorer/explorer_actions.h"
#include "view/explorer/explorer_keys.h"
#include "view/explorer/explorer_panel_view.h"
#include "view/main/main_menu_openers.h"
#include "view/main/main_page.h"

#include <QPointer>

namespace {
// The panels made so far by index: a rebuild of the page's content hands
// the same panel back, so its tabs stay.
QPointer<ExplorerPanelView> g_views[3];
} // namespace

void installExplorerPanels()
{
    ExplorerActions::install();
    ExplorerKeyHandler::install();
    MainPage::Hooks &hooks = MainPage::hooks();
    hooks.explorerPanel = [](int panelIndex, QWidget *parent) -> QWidget * {
        // The cache has three slots, so only 0 to 2 may index it.
        if (panelIndex < 0 || panelIndex > 2)
            return nullptr;
        QPointer<ExplorerPanelView> &view = g_views[panelIndex];
        // The QPointer turns null when a view is deleted with its parent, and the next call makes
        // a new one.
        if (!view)
            view = new ExplorerPanelView(panelIndex == 0, panelIndex, parent);
        else
            view->setParent(parent);
        // Changing the parent hides a widget, so a reused view must be shown again.
        view->show();
        return view;
    };
    hooks.resetTabs = [](int panelIndex) {
        if (ExplorerPanelState *p = ExplorerPanels::panel(panelIndex))
            p->resetTabs();
    };
    hooks.selectOrAddTabUsingRemoteName = [](int panelIndex, QString name) {
        if (ExplorerPanelState *p = ExplorerPanels::panel(panelIndex))
            p->selectOrAddTabUsingRemoteName(name);
    };
    MainMenuOpeners::instance().currentRemoteAndPath =
        [](int panelIndex) -> std::optional<std::pair<QString, QString>> {
        ExplorerPanelState *p = ExplorerPanels::panel(panelIndex);
        if (!p)
            return std::nullopt;
        return p->getCurrentRemoteAndPath();
    };
}
