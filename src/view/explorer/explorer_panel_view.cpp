/*
 * Keeps one page per open tab in a stack and shows the page of the selected tab, or the empty page
 * when no tab is selected. The panel state owns the list of tabs and announces changes by signals:
 * a changed list leads to syncTabs, a changed selection to showSelected. Pages are found by tab
 * id, not position, so moving a tab leaves its page alone. In the other direction, a page reports
 * its newly selected folder back to the state under the same id.
 */
#include "view/explorer/explorer_panel_view.h"

#include "controller/explorer/explorer_panel_state.h"
#include "controller/explorer/explorer_tree_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/shared_state/settings_controller.h"
#include "view/components/workflow_errors.h"
#include "view/explorer/explorer_empty_panel.h"
#include "view/explorer/explorer_hooks.h"
#include "view/explorer/explorer_tab_bar.h"
#include "view/explorer/explorer_tab_view.h"
#include "view/explorer/explorer_tree_view.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QStackedWidget>

// ---- ExplorerPanelView ------------------------------------------------------------------

ExplorerPanelView::ExplorerPanelView(bool isFirst, int panelIndex, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("explorerPanel%1").arg(panelIndex));
    _state = new ExplorerPanelState(isFirst, panelIndex, this);
    // The state is registered by panel index before any child view is built, so code that looks
    // the panel up by index already finds it.
    ExplorerPanels::setPanel(panelIndex, _state);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    // Hooks run in the middle of construction. The tab bar hook gets a panel that has its state
    // but no stack yet, so it must not call currentTabView.
    const ExplorerHooks &hooks = ExplorerHooks::instance();
    _tabBar = hooks.tabBar ? hooks.tabBar(this, this) : new ExplorerTabBar(_state, this);
    l->addWidget(_tabBar);
    _stack = new QStackedWidget(this);
    l->addWidget(_stack, 1);
    _empty = hooks.emptyPanel ? hooks.emptyPanel(this, _stack) : new ExplorerEmptyPanel(panelIndex, _stack);
    _empty->setObjectName(QStringLiteral("emptyPanel"));
    _stack->addWidget(_empty);

    connect(_state, &ExplorerPanelState::tabsChanged, this, &ExplorerPanelView::syncTabs);
    connect(_state, &ExplorerPanelState::selectedTabChanged, this, &ExplorerPanelView::showSelected);
    connect(_state, &ExplorerPanelState::treeRefreshRequested, this, [this](quint64 id) {
        if (ExplorerTabView *v = tabView(id))
            v->tree()->state()->refreshTreeView();
    });
    connect(_state, &ExplorerPanelState::localVolumeAdded, this, [this](RemoteItemPtr root) {
        for (const ExplorerTab &t : _state->tabs()) {
            if (ExplorerTabView *v = t.isLocal() ? tabView(t.id) : nullptr)
                v->state()->addLocalVolume(root);
        }
    });
    connect(_state, &ExplorerPanelState::localVolumeRemoved, this, [this](RemoteItemPtr root) {
        for (const ExplorerTab &t : _state->tabs()) {
            if (ExplorerTabView *v = t.isLocal() ? tabView(t.id) : nullptr)
                v->state()->removeLocalVolume(root);
        }
    });
    // Tabs already in the state get their pages here. The signals are connected before start runs,
    // so the tabs it adds arrive through tabsChanged.
    syncTabs();
    startUserTask(this, QStringLiteral("Open the tabs"), _state->start());
}

ExplorerPanelView::~ExplorerPanelView()
{
    // Another panel may have taken this index meanwhile; its registration must survive, so the
    // slot is cleared only while it still holds this state.
    if (ExplorerPanels::panel(_state->panelIndex()) == _state)
        ExplorerPanels::setPanel(_state->panelIndex(), nullptr);
}

ExplorerTabView *ExplorerPanelView::tabView(quint64 tabId) const
{
    return _views.value(tabId).data();
}

ExplorerTabView *ExplorerPanelView::currentTabView() const
{
    return qobject_cast<ExplorerTabView *>(_stack->currentWidget());
}

// Creates pages for new ids, then drops pages whose id is gone. With pages for tabs 1 and 2 and a
// list of 2 and 3, it builds 3, keeps 2 untouched and removes 1.
void ExplorerPanelView::syncTabs()
{
    QSet<quint64> alive;
    const ExplorerViewLayout layout = SettingsController::instance().state()->explorerViewLayout;
    for (const ExplorerTab &tab : _state->tabs()) {
        alive.insert(tab.id);
        if (_views.value(tab.id))
            continue;
        // The tab starts on the root of the folder it showed last, else on its first root.
        RemoteItemPtr start = tab.selectedFolder && tab.selectedFolder->remoteItem ? tab.selectedFolder->remoteItem
                                                                                   : tab.firstRoot();
        auto *view = new ExplorerTabView(layout, tab.rootItems ? *tab.rootItems : QList<RemoteItemPtr>(), start,
                                         _state->panelIndex(), tab.tabIndex, _stack);
        // The handler is kept by the page and may outlive the state during teardown, hence the
        // guarded pointer.
        QPointer<ExplorerPanelState> state = _state;
        const quint64 id = tab.id;
        view->setSelectedItemChangedHandler([state, id](FileItemPtr folder) {
            if (state)
                state->handleSelectedItemChanged(id, folder);
        });
        _stack->addWidget(view);
        _views.insert(tab.id, view);
    }
    for (auto it = _views.begin(); it != _views.end();) {
        if (!alive.contains(it.key())) {
            if (it.value()) {
                _stack->removeWidget(it.value());
                // Deletion waits for the event loop, so a page whose own handler led to this call
                // is not destroyed while still running.
                it.value()->deleteLater();
            }
            it = _views.erase(it);
        } else {
            ++it;
        }
    }
    showSelected();
}

void ExplorerPanelView::showSelected()
{
    const QList<ExplorerTab> &tabs = _state->tabs();
    const int index = _state->selectedTabIndex();
    if (tabs.isEmpty() || index < 0 || index >= tabs.size()) {
        _stack->setCurrentWidget(_empty);
        return;
    }
    // A selected tab may have no page yet when the selection signal comes before the list signal.
    // The old page then stays until syncTabs has built the new one and calls here again.
    if (ExplorerTabView *v = tabView(tabs[index].id))
        _stack->setCurrentWidget(v);
}
