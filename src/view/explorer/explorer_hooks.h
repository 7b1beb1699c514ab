#pragma once

#include "model/file_item.h"

#include <QPoint>
#include <QString>

#include <functional>

class ExplorerPanelView;
class ExplorerTabView;
class QWidget;

// What other parts of the application add to the explorer. A hook left
// unset leaves its place to the explorer's own part (the tab bar, the
// remote cards) or empty: no menu, a disabled button.
struct ExplorerHooks {
    // The tab bar of a panel, in place of the explorer's own.
    std::function<QWidget *(ExplorerPanelView *panel, QWidget *parent)> tabBar;
    // What a panel without tabs shows.
    std::function<QWidget *(ExplorerPanelView *panel, QWidget *parent)> emptyPanel;
    // The listing's context menu for a row, or for the empty area (row null).
    std::function<void(ExplorerTabView *tab, QPoint globalPos, FileItemPtr row)> listContextMenu;
    // The tree's context menu for a folder.
    std::function<void(ExplorerTabView *tab, QPoint globalPos, FileItemPtr folder)> treeContextMenu;
    // The path bar's buttons: create an alias of the shown folder, mount, edit the remote.
    std::function<void(ExplorerTabView *tab)> createAlias;
    std::function<void(QWidget *context, int panelIndex)> mountDialog;
    // `onSaved` runs when the dialog reports a saved remote.
    std::function<void(QWidget *context, QString remoteName, std::function<void()> onSaved)> editRemote;

    static ExplorerHooks &instance();
};
