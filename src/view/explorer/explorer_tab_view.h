#pragma once

#include "model/explorer_view_layout.h"
#include "model/file_item.h"
#include "model/remote_item.h"

#include <QWidget>

#include <functional>

class ExplorerListView;
class ExplorerTreeView;
class ExplorerViewState;
class PathBar;

// The divider between the tree and the listing: a drag moves the shares.
class ExplorerDivider : public QWidget {
    Q_OBJECT
public:
    explicit ExplorerDivider(QWidget *parent = nullptr);
    void setVertical(bool vertical);

Q_SIGNALS:
    void dragged(double delta);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    bool _vertical = false; // tree above, listing below
    QPointF _last;
};

// One tab's body: the path bar across the top and, below it, the folder
// tree and the folder listing side by side or one above the other, split by
// a divider. It shows one folder at a time (the tree, the listing and the
// path bar follow it) and lists it again when a finished job touched it.
class ExplorerTabView : public QWidget {
    Q_OBJECT
public:
    ExplorerTabView(ExplorerViewLayout layout, QList<RemoteItemPtr> rootItems, RemoteItemPtr selectedRemoteItem,
                    int panelIndex, int tabIndex, QWidget *parent = nullptr);

    ExplorerViewState *state() const { return _state; }
    PathBar *pathBar() const { return _pathBar; }
    ExplorerTreeView *tree() const { return _tree; }
    ExplorerListView *list() const { return _list; }
    ExplorerDivider *divider() const { return _divider; }

    // The shown folder changed (the tab holder remembers it).
    void setSelectedItemChangedHandler(std::function<void(FileItemPtr)> handler) { _onSelected = std::move(handler); }

protected:
    void resizeEvent(QResizeEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void relayout();
    void takePublishedFolders();

    ExplorerViewState *_state;
    PathBar *_pathBar;
    ExplorerTreeView *_tree;
    ExplorerDivider *_divider;
    ExplorerListView *_list;
    QWidget *_area;
    std::function<void(FileItemPtr)> _onSelected;
};
