#pragma once

#include "controller/explorer/explorer_panel_state.h"

#include <QPointer>
#include <QWidget>

class CustomTabItem;
class QHBoxLayout;
class QMimeData;
class QScrollArea;
class QToolButton;

// What a dragged tab carries: the tab, the panel it comes from and its
// current position there.
struct TabDragData {
    ExplorerTab tabContent;
    int panelIndex = 0;
    int tabIndex = 0;
};

// The tab bar of an explorer panel: its tabs (icon, label, close button but
// on the fixed local tab), then the "+" button whose menu opens a tab on
// any configured remote. Tabs are dragged to another place of the bar or
// onto the other panel's bar.
class ExplorerTabBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr int kAddButtonWidth = 32;

    ExplorerTabBar(ExplorerPanelState *state, QWidget *parent = nullptr);

    ExplorerPanelState *state() const { return _state; }
    QList<CustomTabItem *> tabItems() const { return _items; }
    QToolButton *addButton() const { return _add; }
    double tabWidth() const;

    // The data of a tab drag of this process; nothing for other data.
    static std::optional<TabDragData> tabDragOf(const QMimeData *mime);
    static QMimeData *tabDragMime(const TabDragData &data);
    // The position a drop at a point of this bar goes to (the number of tabs
    // for the "+" button and the space after the last tab), or -1.
    int dropIndexAt(QPoint pos) const;
    // Whether a dragged tab may land at `index` (not onto itself, nor in its
    // own bar onto the tab right after it, which leaves it where it is).
    bool acceptsTabDrop(const TabDragData &data, int index) const;
    // Lands a dragged tab at `index`: a move inside the panel, or a move
    // from the other panel.
    bool dropTab(const TabDragData &data, int index);
    // The position the drop indicator marks, or -1.
    int indicatorIndex() const { return _indicator; }

    // The "+" menu's entries as it would show them now, and the choice of one.
    void handleMenuSelection(const QString &value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    void rebuild();
    void showAddMenu();
    void startTabDrag(int index);
    void setIndicator(int index);

    ExplorerPanelState *_state;
    QHBoxLayout *_row;
    QList<CustomTabItem *> _items;
    QToolButton *_add;
    int _indicator = -1;
    QWidget *_indicatorBar = nullptr;
    int _draggedIndex = -1; // the tab whose place shows an empty box while it is dragged
    int _pressIndex = -1;
    QPoint _pressPos;
};
