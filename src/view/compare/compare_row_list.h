#pragma once

#include "controller/compare/compare_item.h"
#include "view/compare/compare_icons.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

class SyncFolderCompareDlgState;

// The visible rows of a comparison as a list model. It follows the state's
// signals: rows appended per batch become one insertion each, a new run one
// reset, so the view repaints only what it shows.
class CompareRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kRowRole = Qt::UserRole + 1;

    explicit CompareRowsModel(SyncFolderCompareDlgState *state, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // The row at a visible position, or nullptr.
    CompareItem *rowAt(int position) const;

    // Shows the rows appended so far now (the end of a run).
    void flush();

private:
    SyncFolderCompareDlgState *_state;
    int _count = 0;
    // Batches arrive many times a second: the view learns of them at most
    // this often, so it lays out and repaints once for many batches.
    QTimer _flushTimer;
};

// Draws one row: the left entry, the centre icon, the right entry; a file
// shows its name, size and modification time, a folder its icon and its
// path below the compared root.
class CompareRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 25;
    static constexpr int kDividerHeight = 1;
    static constexpr int kPitch = kRowHeight + kDividerHeight;
    static constexpr int kIconBox = 25;
    static constexpr int kSizeWidth = 85;
    static constexpr int kTimeWidth = 130;

    explicit CompareRowDelegate(SyncFolderCompareDlgState *state, QObject *parent = nullptr)
        : QStyledItemDelegate(parent), _state(state)
    {
    }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // "MM/dd/yyyy HH:mm" in local time; empty for an empty or unreadable time.
    static QString modTimeText(const QString &modTime);
    // The centre icon's kind for a row; nullopt for none.
    static std::optional<CompareIcon> centreIconOf(const CompareItem &row);

private:
    void paintSide(QPainter *p, const QRect &cell, const CompactFileItem *item) const;
    SyncFolderCompareDlgState *_state;
};

// The column header over the rows: Name, Size, Date Modified on each side.
class CompareColumnHeader : public QWidget {
    Q_OBJECT
public:
    explicit CompareColumnHeader(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

// The scrolling list of rows. A click selects (Ctrl adds or removes, Shift
// extends from the last clicked row); a drag draws a box that selects the
// rows it meets.
class CompareRowList : public QListView {
    Q_OBJECT
public:
    explicit CompareRowList(SyncFolderCompareDlgState *state, QWidget *parent = nullptr);
    CompareRowsModel *rowsModel() const { return _model; }
    // Scrolls (animated) so that the row at `position` stands in the middle.
    void scrollToRow(int position);
    bool isDragging() const { return _dragging; }

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    SyncFolderCompareDlgState *_state;
    CompareRowsModel *_model;
    bool _pressed = false;
    bool _dragging = false;
    QPoint _dragStart;
    QPoint _dragEnd;
};
