#pragma once

#include "model/file_item.h"
#include "model/remote_item.h"

#include "util/clock.h"

#include <QTableView>
#include <QWidget>

class DropFrame;
class ExplorerFrameWatch;
class ExplorerListModel;
class ExplorerListState;
class ProgressSpinner;
class QLabel;
class QStackedLayout;
class QToolButton;

// The listing's table: rows of 32 pixels, a tick box and an icon in the name
// cell, selection shown as a highlight behind the name. Clicks go to the
// listing's state; the table itself neither selects nor sorts.
class ExplorerListTable : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 32;
    static constexpr int kTickBoxLeft = 8;
    static constexpr int kTickBoxSize = 18;
    // How long a secondary press on empty space waits before its menu opens.
    static constexpr Ms kRightClickDelay{400};

    ExplorerListTable(ExplorerListState *state, ExplorerListModel *model, QWidget *parent = nullptr);
    int hoveredRow() const { return _hoverRow; }
    // The tick box of a row in viewport coordinates.
    QRect tickBoxRect(int row) const;
    // The icon and name of a row in viewport coordinates: where item drags start.
    QRect nameRect(int row) const;

    // The drag box: while the primary button, pressed outside a name, is
    // dragged, the rows the box meets become the selection.
    bool isBoxDragging() const { return _boxDragging; }
    QRect dragBox() const { return QRect(_boxStart, _boxCurrent).normalized(); }
    void moveDragBox(QPoint viewportPos);

    // Where dragged items would go at a viewport point: a folder row's name
    // cell that takes them, else the shown folder; and whether it takes them.
    struct DropChoice {
        FileItemPtr target;
        bool accepted = false;
    };
    DropChoice dropChoiceAt(QPoint viewportPos, const QList<FileItemPtr> &items) const;

Q_SIGNALS:
    void contextMenuRequested(QPoint globalPos, FileItemPtr row);
    // Items dropped on `target` (Ctrl state at the drop).
    void itemsDropped(QList<FileItemPtr> items, FileItemPtr target, bool ctrlHeld);
    // Dragged items or desktop files over the table, and whether they are taken.
    void dropHoverChanged(bool over, bool accepted);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    void fitColumns();
    void selectInDragBox();
    void endDropHover();
    ExplorerListState *_state;
    ExplorerListModel *_model;
    int _hoverRow = -1;
    FileItemPtr _pressedRow;
    FileItemPtr _lastTapped;
    // A primary press: on a row's name (an item drag may follow) or elsewhere (a box).
    enum class Press { none, name, elsewhere };
    Press _press = Press::none;
    QPoint _pressPos;
    bool _boxDragging = false;
    QPoint _boxStart;
    QPoint _boxCurrent;
    ClockTimer *_rightClickTimer;
    QPoint _rightClickGlobal;
    // Desktop files over the table, as items, read once when they enter.
    QList<FileItemPtr> _desktopItems;
};

// One tab's folder listing: a spinner while loading, the no-files panel
// when there are no rows, otherwise the table above a summary line with the
// counts and the duplicate-names button. A failed load shows its fault
// above the rows it kept.
class ExplorerListView : public QWidget {
    Q_OBJECT
public:
    enum class Face { loading, noFiles, fileList };

    ExplorerListView(QList<RemoteItemPtr> rootItems, RemoteItemPtr selectedRoot, FileItemPtr folder, int panelIndex,
                     int tabIndex, QWidget *parent = nullptr);

    ExplorerListState *state() const { return _state; }
    ExplorerListModel *model() const { return _model; }
    ExplorerListTable *table() const { return _table; }
    Face face() const;
    QString noticeText() const;
    QString summaryText() const;
    bool isDuplicatesButtonShown() const;

    // The tab body shows another folder.
    void updateFolder(RemoteItemPtr selectedRoot, FileItemPtr folder);
    void reloadRequired(const QString &path);
    // The duplicate-names dialog of the shown folder (modal; Rename runs rclone's dedupe).
    void showDuplicateNameDialog();

    // The frame: drops over the listing, or copied items waiting while the
    // pointer is inside.
    DropFrame *frame() const { return _frame; }
    bool isMouseInside() const;
    void setMouseInside(bool inside);
    // The keyboard's copy, cut and paste while the pointer is over the listing.
    void copySelectedItems();
    void cutSelectedItems();
    void pasteItems();

Q_SIGNALS:
    void folderOpened(FileItemPtr folder);
    void contextMenuRequested(QPoint globalPos, FileItemPtr row);
    // Items dropped or pasted onto a folder of this listing.
    void dropRequested(QList<FileItemPtr> items, FileItemPtr target, bool ctrlHeld, bool isKeyPaste, bool isCut);

private:
    void refreshFace();
    void refreshSummary();
    void refreshHeader();
    void applyTheme();
    void takeClipboardKeys();

    ExplorerListState *_state;
    ExplorerListModel *_model;
    ExplorerListTable *_table;
    QStackedLayout *_faces;
    QWidget *_loadingFace;
    QWidget *_noFilesFace;
    QWidget *_fileListFace;
    QLabel *_noFilesLabel;
    QLabel *_notice;
    QLabel *_summary;
    QToolButton *_duplicates;
    QWidget *_summaryRow;
    DropFrame *_frame;
    ExplorerFrameWatch *_frameWatch;
    ClockTimer *_noFilesRightClick;
};
