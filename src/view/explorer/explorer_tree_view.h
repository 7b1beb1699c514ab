#pragma once

#include "model/file_item.h"

#include <QListView>
#include <QWidget>

class DropFrame;
class ExplorerFrameWatch;
class ExplorerTreeModel;
class ExplorerTreeState;
class QTimer;

// The list that draws the tree's rows: each level indented by 22 pixels,
// an expander (chevron, spinner or nothing), a folder icon and the name,
// the tab's shown folder highlighted.
class ExplorerTreeList : public QListView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 28;
    static constexpr int kIndent = 22;
    static constexpr int kExpanderSize = 24;

    ExplorerTreeList(ExplorerTreeState *state, ExplorerTreeModel *model, QWidget *parent = nullptr);
    int hoveredRow() const { return _hoverRow; }
    int spinnerAngle() const { return _spinnerAngle; }
    // The expander of a row in viewport coordinates.
    QRect expanderRect(int row) const;
    // The folder whose name cell lies under a viewport point, or null.
    FileItemPtr nameCellAt(QPoint viewportPos) const;

Q_SIGNALS:
    void contextMenuRequested(QPoint globalPos, FileItemPtr folder);
    void itemsDropped(QList<FileItemPtr> items, FileItemPtr target, bool ctrlHeld);
    void dropHoverChanged(bool over, bool accepted);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    ExplorerTreeState *_state;
    ExplorerTreeModel *_model;
    int _hoverRow = -1;
    int _spinnerAngle = 0;
    QTimer *_spinner;
    FileItemPtr _pressed;
    QPoint _pressPos;
};

// One tab's folder tree (folders only, listed on demand).
class ExplorerTreeView : public QWidget {
    Q_OBJECT
public:
    ExplorerTreeView(QList<FileItemPtr> rootFolders, int rootVersion, QWidget *parent = nullptr);

    ExplorerTreeState *state() const { return _state; }
    ExplorerTreeModel *model() const { return _model; }
    ExplorerTreeList *list() const { return _list; }

    // Scrolls the tree back to its top (250 ms).
    void scrollToTop();
    // Brings a row to the top: 500 ms after the request, animated over 500 ms.
    void scrollToRow(int row);

    DropFrame *frame() const { return _frame; }
    bool isMouseInside() const;
    void setMouseInside(bool inside);
    // The keyboard's copy, cut and paste act on the tab's shown folder.
    void copySelectedItems();
    void cutSelectedItems();
    void pasteItems();

Q_SIGNALS:
    void folderTapped(FileItemPtr folder);
    void contextMenuRequested(QPoint globalPos, FileItemPtr folder);
    void dropRequested(QList<FileItemPtr> items, FileItemPtr target, bool ctrlHeld, bool isKeyPaste, bool isCut);

private:
    void animateTo(int value, int ms);
    void takeClipboardKeys();
    DropFrame *_frame;
    ExplorerFrameWatch *_frameWatch;
    ExplorerTreeState *_state;
    ExplorerTreeModel *_model;
    ExplorerTreeList *_list;
};
