#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>

class ExplorerPanelState;
class ExplorerTabView;
class QStackedWidget;

// One explorer panel: a tab bar above the bodies of its tabs. Every tab's
// body stays alive while hidden, so it keeps its tree, listing and
// selection. Without tabs the panel shows what the empty-panel hook gives.
class ExplorerPanelView : public QWidget {
    Q_OBJECT
public:
    ExplorerPanelView(bool isFirst, int panelIndex, QWidget *parent = nullptr);
    ~ExplorerPanelView() override;

    ExplorerPanelState *state() const { return _state; }
    // The body of a tab by its id, or nullptr.
    ExplorerTabView *tabView(quint64 tabId) const;
    ExplorerTabView *currentTabView() const;
    QWidget *tabBar() const { return _tabBar; }

private:
    void syncTabs();
    void showSelected();

    ExplorerPanelState *_state;
    QWidget *_tabBar;
    QStackedWidget *_stack;
    QWidget *_empty;
    QHash<quint64, QPointer<ExplorerTabView>> _views;
};
