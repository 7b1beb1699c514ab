/*
 * Shows the rows of one folder as a table and turns clicks, drags, drops and clipboard keys into
 * calls on one ExplorerListState. Ticks and highlights are painted from that state and not from
 * Qt's selection model, so a change of selection has to go through the state. The table handles
 * the pointer itself and reports menus and drops as signals, which the view around it passes on.
 * The view creates state, model and table in that order, connects their signals and only then
 * starts the first load. When the state reports loading, new rows or a failure, the view chooses
 * again between spinner, empty notice and table.
 */
#include "view/explorer/explorer_list_view.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/file_operation.h"
#include "controller/shared_state/explorer_key_state.h"
#include "model/explorer/cut_copy_paste.h"
#include "view/components/workflow_errors.h"
#include "view/explorer/explorer_drag.h"
#include "view/explorer/explorer_frame_watch.h"
#include "l10n/localization_scope.h"
#include "util/file_size_formatter.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/explorer/explorer_widgets.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

namespace {
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *l = new QLabel(text, parent);
    // A QLabel guesses the format by default, so a file named "<b>x</b>" would show as a bold x.
    // Plain text keeps names and error messages as they are written.
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Draws every cell: the row's hover tint, the name cell's tick box, icon and
// highlighted name, and the other cells' texts.
class ListDelegate : public QStyledItemDelegate {
public:
    ListDelegate(ExplorerListTable *table, ExplorerListState *state)
        : QStyledItemDelegate(table), _table(table), _state(state)
    {
    }

    // Columns other than the name leave early with just their text. The name cell is painted in
    // layers from back to front: hover tint, tick box, highlight, icon, name.
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const AppTheme &t = currentTheme();
        p->save();
        // Each cell tints its own rectangle. The row looks evenly tinted because the table
        // repaints its whole viewport when the hovered row changes.
        if (index.row() == _table->hoveredRow())
            p->fillRect(option.rect, AppTheme::withAlpha(t.text, t.isDark() ? 28 : 16));
        const QRect r = option.rect;
        p->setPen(t.text);
        p->setFont(option.font);
        if (index.column() != 0) {
            const QString text = index.data(Qt::DisplayRole).toString();
            const int align = index.data(Qt::TextAlignmentRole).toInt();
            // The text keeps 8 pixels free on both sides, so it is shortened to the cell width
            // less 16: a cell of 100 pixels leaves 84 for the text.
            p->drawText(r.adjusted(8, 0, -8, 0), align, option.fontMetrics.elidedText(text, Qt::ElideRight, r.width() - 16));
            // This early exit needs its own restore() to match the save() above, or the pen and
            // font would leak into the next cell.
            p->restore();
            return;
        }
        const bool dot = index.data(ExplorerListModel::DotRowRole).toBool();
        // Tick box: the navigation row carries the tick box of all rows.
        const QRect box = _table->tickBoxRect(index.row()).translated(0, 0);
        Qt::CheckState check = Qt::Unchecked;
        if (dot) {
            switch (_state->headerTick()) {
            case ExplorerListState::HeaderTick::ticked:
                check = Qt::Checked;
                break;
            case ExplorerListState::HeaderTick::indeterminate:
                check = Qt::PartiallyChecked;
                break;
            case ExplorerListState::HeaderTick::unticked:
                break;
            }
        } else if (index.data(ExplorerListModel::SelectedRole).toBool()) {
            check = Qt::Checked;
        }
        p->setRenderHint(QPainter::Antialiasing);
        const QRect boxRect(r.left() + ExplorerListTable::kTickBoxLeft, r.top() + (r.height() - ExplorerListTable::kTickBoxSize) / 2,
                            ExplorerListTable::kTickBoxSize, ExplorerListTable::kTickBoxSize);
        Q_UNUSED(box);
        p->setPen(QPen(t.text, 1.5));
        // A ticked and a partly ticked box share the grey fill; only the white mark drawn below
        // tells them apart.
        p->setBrush(check == Qt::Unchecked ? Qt::NoBrush : QBrush(QColor(0xFF9E9E9E)));
        p->drawRoundedRect(QRectF(boxRect).adjusted(1, 1, -1, -1), 2, 2);
        if (check != Qt::Unchecked) {
            p->setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            if (check == Qt::Checked) {
                QPolygonF mark;
                mark << QPointF(boxRect.left() + 4, boxRect.center().y() + 0.5)
                     << QPointF(boxRect.left() + 7.5, boxRect.bottom() - 4.5)
                     << QPointF(boxRect.right() - 3.5, boxRect.top() + 5);
                p->drawPolyline(mark);
            } else {
                p->drawLine(QPointF(boxRect.left() + 4.5, boxRect.center().y() + 0.5),
                            QPointF(boxRect.right() - 3.5, boxRect.center().y() + 0.5));
            }
        }
        // Icon and name, on the highlight when the row is selected.
        const int x = boxRect.right() + 8;
        const QString name = index.data(Qt::DisplayRole).toString();
        // The name is cut where the cell ends, less 30 pixels. A name 100 pixels wide gives a
        // highlight of 20 + 6 + 100 + 8 = 134 pixels: icon, gap, text and end margin. nameRect()
        // uses the same sums to decide where a drag may start, so change both together.
        const int textWidth = std::min(option.fontMetrics.horizontalAdvance(name), r.right() - x - 30);
        const QRect nameBox(x, r.top() + 4, 20 + 6 + textWidth + 8, r.height() - 8);
        // The dot row can show a tick, which then speaks for the other rows, but it never gets the
        // highlight of a selected row.
        if (!dot && index.data(ExplorerListModel::SelectedRole).toBool()) {
            p->setPen(Qt::NoPen);
            p->setBrush(AppTheme::withAlpha(t.primary, 100));
            p->drawRoundedRect(nameBox, 4, 4);
        }
        const QColor iconColor = QColor::fromRgba(index.data(ExplorerListModel::IconColorRole).toUInt());
        const QString icon = displayIconName(DisplayIcon(index.data(ExplorerListModel::IconRole).toInt()));
        p->drawPixmap(QRect(x + 2, r.top() + (r.height() - 20) / 2, 20, 20),
                      explorerIcon(icon, 20, iconColor, _table->devicePixelRatioF()));
        p->setPen(t.text);
        // The text starts 28 pixels in: 2 before the icon, 20 for the icon and 6 after it.
        p->drawText(QRect(x + 28, r.top(), r.right() - x - 30, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    option.fontMetrics.elidedText(name, Qt::ElideRight, r.right() - x - 30));
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Keeps the width the base class asks for but forces the height, so the hint agrees with
        // the fixed row height set on the vertical header.
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), ExplorerListTable::kRowHeight);
    }

private:
    ExplorerListTable *_table;
    ExplorerListState *_state;
};
} // namespace

// ---- ExplorerListTable ------------------------------------------------------------------

ExplorerListTable::ExplorerListTable(ExplorerListState *state, ExplorerListModel *model, QWidget *parent)
    : QTableView(parent), _state(state), _model(model)
{
    setObjectName(QStringLiteral("explorerListTable"));
    setModel(model);
    setItemDelegate(new ListDelegate(this, state));
    // Qt's own selection is switched off because the state holds the selected rows; with both
    // active the table would show two selections that disagree.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setShowGrid(false);
    setWordWrap(false);
    // Without tracking, move events arrive only while a button is held, and the hover tint would
    // not follow the pointer.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Scrolling by pixel makes the scroll bar's value a pixel offset, which selectInDragBox()
    // passes on beside a row height in pixels. Scrolling by item would make the same value a row
    // number.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setCursor(Qt::PointingHandCursor);
    verticalHeader()->hide();
    // Rows can't be resized, since the drag box works out the rows it touches from one common
    // height.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    horizontalHeader()->setFixedHeight(kRowHeight);
    // Users can't drag the column edges either: fitColumns() gives the name column the width that
    // the others leave over.
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSortIndicatorShown(true);
    // Section -1 means that no column shows the sort arrow until refreshHeader() sets one.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    for (int c = 0; c < ExplorerListModel::kColumns; ++c)
        setColumnWidth(c, ExplorerListModel::columnWidth(ExplorerListModel::columnId(c)));
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Qt starts no drags of its own from this table; mouseMoveEvent() starts them through
    // ExplorerDrag once the pointer has moved far enough.
    setDragDropMode(QAbstractItemView::DropOnly);
    _rightClickTimer = new ClockTimer(this);
    connect(_rightClickTimer, &ClockTimer::timeout, this, [this] {
        // Stopped before the signal goes out, so the timer can't fire again while a receiver keeps
        // a menu open. The null row asks for the menu of the folder shown.
        _rightClickTimer->stop();
        Q_EMIT contextMenuRequested(_rightClickGlobal, nullptr);
    });
}

QRect ExplorerListTable::nameRect(int row) const
{
    const QRect cell = visualRect(_model->index(row, 0));
    const FileItemPtr item = _model->rowItem(row);
    // A missing row gives an empty rectangle, which contains no point, so the caller needs no
    // check of its own.
    if (!cell.isValid() || !item)
        return QRect();
    const int x = cell.left() + kTickBoxLeft + kTickBoxSize + 8;
    const int text = std::min(fontMetrics().horizontalAdvance(item->Name), cell.right() - x - 30);
    // In a very narrow column the space for the text turns negative. It then counts as 0, and the
    // box keeps 20 + 6 + 0 + 8 = 34 pixels, so the icon can still be grabbed.
    return QRect(x, cell.top() + 4, 20 + 6 + std::max(0, text) + 8, cell.height() - 8);
}

// The first call fixes the box's start at the place of the press, not where the pointer is now, so
// the distance moved before the drag counted is inside the box. It also drops the old selection,
// whether or not Ctrl is held.
void ExplorerListTable::moveDragBox(QPoint viewportPos)
{
    if (!_boxDragging) {
        _boxDragging = true;
        _boxStart = _pressPos;
        _state->emptySelection();
    }
    _boxCurrent = viewportPos;
    // The rows are picked afresh from the whole box on each move, not added to the previous pick.
    selectInDragBox();
    viewport()->update();
}

void ExplorerListTable::selectInDragBox()
{
    const QList<FileItemPtr> &rows = _state->children();
    // The positions are relative to the viewport, so the scroll offset goes along to find rows in
    // a scrolled list. The numbers that come back are indexes into the same children() list that
    // was passed in.
    const QList<int> picked = dragBoxRows(rows, _boxStart, _boxCurrent, viewport()->size(), kRowHeight,
                                          verticalScrollBar()->value(), 0);
    QList<FileItemPtr> selection;
    selection.reserve(picked.size());
    for (int i : picked)
        selection << rows[i];
    _state->selectRows(selection);
}

// A refusal may still carry the folder as its target, so callers must look at `accepted` before
// they use `target`. Over any column but the name, the row is not asked at all and the drop is
// meant for the folder shown.
ExplorerListTable::DropChoice ExplorerListTable::dropChoiceAt(QPoint pos, const QList<FileItemPtr> &items) const
{
    // The row's name cell first; when it refuses, the folder shown.
    const FileItemPtr row = _model->rowItem(rowAt(pos.y()));
    if (row && columnAt(pos.x()) == 0 && checkDropAcceptance(items, *row))
        return {row, true};
    const FileItemPtr folder = _state->currentFolder();
    return {folder, folder && checkDropAcceptance(items, *folder)};
}

void ExplorerListTable::paintEvent(QPaintEvent *e)
{
    QTableView::paintEvent(e);
    if (!_boxDragging)
        return;
    // Painted after the rows, so the translucent box lies over them. In a scroll area the painter
    // has to open on the viewport, not on the table itself.
    QPainter p(viewport());
    const QColor primary = currentTheme().primary;
    p.setPen(QPen(primary, 1));
    p.setBrush(AppTheme::withAlpha(primary, 50));
    p.drawRect(dragBox());
}

// Forgets the converted desktop files and the target, so that nothing of a drag that left carries
// over into the next one.
void ExplorerListTable::endDropHover()
{
    _desktopItems.clear();
    DragTargetNotifier::instance().setTarget(nullptr);
    Q_EMIT dropHoverChanged(false, false);
}

void ExplorerListTable::dragEnterEvent(QDragEnterEvent *e)
{
    _desktopItems.clear();
    if (!ExplorerDrag::itemsOf(e->mimeData())) {
        const QList<DroppedFile> files = ExplorerDrag::desktopFiles(e->mimeData());
        // Desktop files are refused while the folder loads. After an ignored enter Qt sends this
        // widget no moves for the drag, so the refusal lasts until the pointer comes in again.
        if (files.isEmpty() || _state->isLoading()) {
            e->ignore();
            return;
        }
        // Converted once on entering and kept, because the move events that follow would otherwise
        // repeat the work each time.
        _desktopItems = desktopDropItems(files, _state->currentRemoteItem());
    }
    e->acceptProposedAction();
    // The enter event is a kind of move event, so it can be judged at once, and the frame shows
    // the right state before the pointer moves again.
    dragMoveEvent(static_cast<QDragMoveEvent *>(e));
}

void ExplorerListTable::dragMoveEvent(QDragMoveEvent *e)
{
    // Key presses may not reach the key handler during a drag, so the Ctrl state is taken from the
    // drag event itself.
    KeyDownNotifier::instance().setCtrlDown(e->modifiers() & Qt::ControlModifier);
    const std::optional<QList<FileItemPtr>> items = ExplorerDrag::itemsOf(e->mimeData());
    bool accepted = false;
    if (items) {
        const DropChoice c = dropChoiceAt(e->position().toPoint(), *items);
        accepted = c.accepted;
        DragTargetNotifier::instance().setTarget(accepted ? c.target : nullptr);
    } else {
        const FileItemPtr folder = _state->currentFolder();
        // Desktop files are judged only against the folder shown, never against the row under the
        // pointer, and dropEvent() does the same.
        accepted = !_desktopItems.isEmpty() && folder && checkDropAcceptance(_desktopItems, *folder);
    }
    Q_EMIT dropHoverChanged(true, accepted);
    // Refused places still get move events, so the label and frame follow.
    e->setDropAction(Qt::CopyAction);
    e->accept();
}

void ExplorerListTable::dragLeaveEvent(QDragLeaveEvent *e)
{
    // Calls the scroll area's handler and passes over the item view's. The enter and move events
    // never went through the item view, so it has no drag state to undo.
    QAbstractScrollArea::dragLeaveEvent(e);
    endDropHover();
}

void ExplorerListTable::dropEvent(QDropEvent *e)
{
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const std::optional<QList<FileItemPtr>> items = ExplorerDrag::itemsOf(e->mimeData());
    // A copy, because the member is emptied further down, before the items are handed on.
    QList<FileItemPtr> desktop = _desktopItems;
    FileItemPtr target;
    QList<FileItemPtr> dropped;
    if (items) {
        // The choice is made again at the place of the drop and not taken from the last move
        // event.
        const DropChoice c = dropChoiceAt(e->position().toPoint(), *items);
        if (c.accepted) {
            target = c.target;
            dropped = *items;
        }
    } else {
        // Nothing kept from the enter event means the files are read again from the drop itself.
        if (desktop.isEmpty())
            desktop = desktopDropItems(ExplorerDrag::desktopFiles(e->mimeData()), _state->currentRemoteItem());
        const FileItemPtr folder = _state->currentFolder();
        // Files from the desktop pass the same check as dragged items.
        if (!desktop.isEmpty() && folder && checkDropAcceptance(desktop, *folder)) {
            target = folder;
            dropped = desktop;
        }
    }
    _desktopItems.clear();
    // The hover ends before itemsDropped goes out, so the frame is back to normal whatever the
    // receiver does, such as opening a dialog.
    Q_EMIT dropHoverChanged(false, false);
    // The target is set only after an accepted check, so null covers each kind of refusal: nothing
    // to drop, no folder, or a place that won't take the items.
    if (!target) {
        DragTargetNotifier::instance().setTarget(nullptr);
        e->ignore();
        return;
    }
    // Answering with Copy tells the source of the drag that it must not remove its own files.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    // A desktop drop never counts Ctrl.
    Q_EMIT itemsDropped(dropped, target, items ? ctrl : false);
}

// Unlike nameRect(), this gives no empty rectangle for a missing row: the cell is then empty, but
// the box keeps its size. Callers make sure that the row exists first.
QRect ExplorerListTable::tickBoxRect(int row) const
{
    const QRect cell = visualRect(_model->index(row, 0));
    // Centred in the row: a box of 18 pixels in a row of 40 starts (40 - 18) / 2 = 11 pixels below
    // its top.
    return QRect(cell.left() + kTickBoxLeft, cell.top() + (cell.height() - kTickBoxSize) / 2, kTickBoxSize,
                 kTickBoxSize);
}

void ExplorerListTable::fitColumns()
{
    int others = 0;
    for (int c = 1; c < ExplorerListModel::kColumns; ++c)
        others += columnWidth(c);
    // The name column takes what is left but never less than its standard width. With 600 pixels
    // of other columns and a standard of 250, a viewport of 1000 gives 400, while one of 700 gives
    // 250 and the table scrolls sideways.
    const int name = std::max(ExplorerListModel::columnWidth(ColumnId::name), viewport()->width() - others);
    // Setting a width can bring scroll bars and with them another resize; skipping an equal width
    // ends that round.
    if (columnWidth(0) != name)
        setColumnWidth(0, name);
}

void ExplorerListTable::resizeEvent(QResizeEvent *e)
{
    QTableView::resizeEvent(e);
    fitColumns();
}

// The base handler is not called, so Qt's current cell stays out of it. A left press mostly just
// records where it fell: mouseMoveEvent() then decides about a drag and mouseReleaseEvent() about
// a click.
void ExplorerListTable::mousePressEvent(QMouseEvent *e)
{
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = e->position().toPoint();
    const int row = rowAt(pos.y());
    const FileItemPtr item = _model->rowItem(row);
    if (e->button() == Qt::RightButton) {
        // A new right press cancels a folder menu that is still waiting, so a quick second press
        // on a row opens only that row's menu.
        _rightClickTimer->stop();
        if (item && item->Name == QLatin1String(".."))
            return;
        if (item && !isDotRow(*item)) {
            Q_EMIT contextMenuRequested(e->globalPosition().toPoint(), item);
            return;
        }
        // Empty space (and the "." row, which stands for the folder shown):
        // the menu of the folder, a moment later.
        _rightClickGlobal = e->globalPosition().toPoint();
        _rightClickTimer->start(kRightClickDelay);
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    _pressedRow = item;
    _pressPos = pos;
    // Decides what a drag from here will do: from the icon or name of an ordinary row it carries
    // items, from anywhere else it draws a selection box.
    _press = item && !isDotRow(*item) && nameRect(row).contains(pos) ? Press::name : Press::elsewhere;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (!item || isDotRow(*item)) {
        // The dot row's tick box is left out, so the selection is still untouched when the release
        // toggles all rows through onHeaderTickClicked().
        if (!(item && tickBoxRect(row).contains(pos)))
            _state->pressOutsideRows(ctrl);
    }
}

void ExplorerListTable::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    _press = Press::none;
    // The selection was kept up to date while the box moved, so its end only removes the box.
    // Returning here keeps the release from counting as a click on a row.
    if (_boxDragging) {
        _boxDragging = false;
        _pressedRow = nullptr;
        viewport()->update();
        return;
    }
    const QPoint pos = e->position().toPoint();
    const int row = rowAt(pos.y());
    const FileItemPtr item = _model->rowItem(row);
    const FileItemPtr pressed = std::exchange(_pressedRow, nullptr);
    // A click counts only when press and release meet the same item. Pointers are compared, so a
    // row replaced by a reload in between doesn't match, even under the same name.
    if (!item || item != pressed)
        return;
    _lastTapped = item;
    // A click on the tick box changes that one row whatever keys are held; Ctrl and Shift matter
    // only for clicks beside it.
    if (tickBoxRect(row).contains(pos)) {
        if (isDotRow(*item))
            _state->onHeaderTickClicked();
        else
            _state->setRowTicked(item, !_state->isSelected(item));
        return;
    }
    _state->onDataRowSingleTap(item, e->modifiers() & Qt::ControlModifier, e->modifiers() & Qt::ShiftModifier);
}

void ExplorerListTable::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pos = e->position().toPoint();
    const int row = rowAt(pos.y());
    const FileItemPtr item = _model->rowItem(row);
    // Only the row the first click landed on; a first click on ".." has
    // already moved to another folder.
    if (!item || item != _lastTapped || tickBoxRect(row).contains(pos) || _state->isLoading())
        return;
    // The release that ends the double click then finds no pressed row and is not taken for
    // another click.
    _pressedRow = nullptr;
    _state->onDataRowDoubleTap(item);
}

void ExplorerListTable::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    const int row = rowAt(pos.y());
    // The viewport is repainted only when the pointer reaches another row, not on each pixel
    // moved. Below the last row rowAt() gives -1.
    if (row != _hoverRow) {
        _hoverRow = row;
        viewport()->update();
    }
    if (!(e->buttons() & Qt::LeftButton) || _press == Press::none)
        return;
    // Small movements during a click are no drag. Once a box is open the limit no longer applies,
    // so the box can shrink back to nothing.
    if (!_boxDragging && (pos - _pressPos).manhattanLength() < QApplication::startDragDistance())
        return;
    if (_press == Press::name && _pressedRow && !_state->isLoading()) {
        // A drag carries the row it started on; the selection only when it
        // started on a selected row.
        const FileItemPtr dragged = std::exchange(_pressedRow, nullptr);
        // Both marks of the press are cleared before the drag starts, so a later move can't start
        // a second drag and a release can't count as a click.
        _press = Press::none;
        // With three rows selected, a drag from one of them carries all three, while a drag from a
        // fourth row carries that row alone.
        const QList<FileItemPtr> items = _state->isSelected(dragged) ? _state->selectedItems()
                                                                     : QList<FileItemPtr>{dragged};
        ExplorerDrag::start(this, items, dragged, _state->currentFolder());
        return;
    }
    if (_press == Press::elsewhere)
        moveDragBox(pos);
}

void ExplorerListTable::leaveEvent(QEvent *e)
{
    QTableView::leaveEvent(e);
    // No row has the number -1, so the repaint removes the tint.
    _hoverRow = -1;
    viewport()->update();
}

void ExplorerListTable::keyPressEvent(QKeyEvent *e)
{
    // Scrolling keys only: the selection follows clicks.
    QTableView::keyPressEvent(e);
}

// ---- ExplorerListView -------------------------------------------------------------------

ExplorerListView::ExplorerListView(QList<RemoteItemPtr> rootItems, RemoteItemPtr selectedRoot, FileItemPtr folder,
                                   int panelIndex, int tabIndex, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("explorerListView"));
    _state = new ExplorerListState(std::move(rootItems), std::move(selectedRoot), std::move(folder), panelIndex,
                                   tabIndex, this);
    // The model reads its rows from the state, and the table made further down needs both, so this
    // order has to stay.
    _model = new ExplorerListModel(_state, this);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _notice = plainLabel(QString(), this);
    _notice->setObjectName(QStringLiteral("listingNotice"));
    _notice->setWordWrap(true);
    _notice->hide();
    outer->addWidget(_notice);
    auto *stack = new QWidget(this);
    _faces = new QStackedLayout(stack);
    outer->addWidget(stack, 1);

    _loadingFace = new QWidget(stack);
    auto *ll = new QVBoxLayout(_loadingFace);
    ll->addStretch(1);
    ll->addWidget(new ProgressSpinner(36, _loadingFace), 0, Qt::AlignCenter);
    ll->addStretch(1);
    _faces->addWidget(_loadingFace);

    _noFilesFace = new QWidget(stack);
    _noFilesFace->setObjectName(QStringLiteral("noFilesFound"));
    _noFilesFace->setAutoFillBackground(true);
    auto *nl = new QVBoxLayout(_noFilesFace);
    _noFilesLabel = plainLabel(QString(), _noFilesFace);
    nl->addWidget(_noFilesLabel, 0, Qt::AlignCenter);
    // A secondary press opens the menu of the folder shown, a moment later.
    _noFilesRightClick = new ClockTimer(this);
    // Shared by the two handlers below: the first stores the position of the press, the second
    // uses it when the time is up. Another press overwrites it and starts the delay again.
    auto pendingPos = std::make_shared<QPoint>();
    _noFilesFace->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_noFilesFace, &QWidget::customContextMenuRequested, this, [this, pendingPos](const QPoint &p) {
        *pendingPos = _noFilesFace->mapToGlobal(p);
        _noFilesRightClick->start(ExplorerListTable::kRightClickDelay);
    });
    connect(_noFilesRightClick, &ClockTimer::timeout, this, [this, pendingPos] {
        _noFilesRightClick->stop();
        Q_EMIT contextMenuRequested(*pendingPos, nullptr);
    });
    _faces->addWidget(_noFilesFace);

    _frame = new DropFrame(stack);
    _frame->setObjectName(QStringLiteral("fileListFrame"));
    _fileListFace = _frame;
    auto *fl = new QVBoxLayout(_fileListFace);
    // The margin keeps the table and the summary off the outer 2 pixels of the drop frame.
    fl->setContentsMargins(2, 2, 2, 2);
    fl->setSpacing(0);
    _table = new ExplorerListTable(_state, _model, _fileListFace);
    fl->addWidget(_table, 1);
    _summaryRow = new QWidget(_fileListFace);
    _summaryRow->setObjectName(QStringLiteral("folderSummaryRow"));
    _summaryRow->setFixedHeight(40);
    auto *sl = new QHBoxLayout(_summaryRow);
    sl->setContentsMargins(8, 8, 8, 8);
    _summary = plainLabel(QString(), _summaryRow);
    _summary->setObjectName(QStringLiteral("folderSummary"));
    sl->addWidget(_summary, 1);
    _duplicates = new QToolButton(_summaryRow);
    _duplicates->setObjectName(QStringLiteral("duplicateNamesButton"));
    _duplicates->setAutoRaise(true);
    _duplicates->setCursor(Qt::PointingHandCursor);
    connect(_duplicates, &QToolButton::clicked, this, &ExplorerListView::showDuplicateNameDialog);
    sl->addWidget(_duplicates);
    fl->addWidget(_summaryRow);
    _faces->addWidget(_fileListFace);

    connect(_table, &ExplorerListTable::contextMenuRequested, this, &ExplorerListView::contextMenuRequested);
    connect(_table, &ExplorerListTable::itemsDropped, this,
            [this](QList<FileItemPtr> items, FileItemPtr target, bool ctrl) {
                // The last two values are false for a drop by mouse; pasteItems() sends true for a
                // paste and then whether the items were cut.
                Q_EMIT dropRequested(items, target, ctrl, false, false);
            });
    _frameWatch = new ExplorerFrameWatch(_frame, [this] { takeClipboardKeys(); }, this);
    connect(_table, &ExplorerListTable::dropHoverChanged, _frameWatch, &ExplorerFrameWatch::setDropHover);
    connect(_table->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (_state->isLoading())
            return;
        // The next sort may be none at all, in which case refreshHeader() takes the arrow away.
        const auto next = ExplorerListState::nextSort(_state->sortColumn(), ExplorerListModel::columnId(section));
        startUserTask(this, QStringLiteral("Sort the list"), _state->sortBy(next));
        // Runs as soon as the sort task has been started, without waiting for it to finish.
        refreshHeader();
    });
    connect(_state, &ExplorerListState::loadingChanged, this, &ExplorerListView::refreshFace);
    connect(_state, &ExplorerListState::rowsReplaced, this, [this] {
        refreshSummary();
        refreshFace();
    });
    connect(_state, &ExplorerListState::loadFailed, this, &ExplorerListView::refreshFace);
    connect(_state, &ExplorerListState::folderOpened, this, &ExplorerListView::folderOpened);
    connect(_state, &ExplorerListState::downloadRequested, this, [this](QList<FileItemPtr> items) {
        startUserTask(this, QStringLiteral("Download"), FileOperation::downloadFilesLocalRclone(this, items));
    });
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, [this] {
        _model->retranslate();
        refreshSummary();
        refreshFace();
    });
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &ExplorerListView::applyTheme);
    applyTheme();
    refreshSummary();
    refreshHeader();
    refreshFace();
    // Comes last, so the first changes of the load already find the signals connected and the
    // faces filled.
    startUserTask(this, QStringLiteral("List the folder"), _state->loadListChildren());
}

// Read from the stack itself, so the answer can't differ from what is shown.
ExplorerListView::Face ExplorerListView::face() const
{
    if (_faces->currentWidget() == _loadingFace)
        return Face::loading;
    return _faces->currentWidget() == _noFilesFace ? Face::noFiles : Face::fileList;
}

QString ExplorerListView::noticeText() const
{
    // isHidden() asks whether the label itself was hidden. isVisible() would also be false while
    // the window around it isn't shown, and the text would then seem to be missing.
    return _notice->isHidden() ? QString() : _notice->text();
}

QString ExplorerListView::summaryText() const
{
    return _summary->text();
}

bool ExplorerListView::isDuplicatesButtonShown() const
{
    return !_duplicates->isHidden();
}

void ExplorerListView::updateFolder(RemoteItemPtr selectedRoot, FileItemPtr folder)
{
    _state->updateFolder(std::move(selectedRoot), std::move(folder));
}

void ExplorerListView::reloadRequired(const QString &path)
{
    _state->reloadRequired(path);
}

void ExplorerListView::refreshFace()
{
    const AppLocalizations &t = AppLocalizations::of();
    _noFilesLabel->setText(t.noFilesFound());
    const QString error = _state->loadError();
    _notice->setText(error.isEmpty() ? QString() : QStringLiteral("Failed to load data: ") + error);
    // The notice lies above the faces and doesn't replace them, so after a failed load the rows
    // the state still has stay in view below it. A new load hides it at once.
    _notice->setVisible(!error.isEmpty() && !_state->isLoading());
    // Loading is asked first, because a list that is still empty during a load would otherwise
    // show as a folder without files.
    if (_state->isLoading())
        _faces->setCurrentWidget(_loadingFace);
    else if (_state->children().isEmpty())
        _faces->setCurrentWidget(_noFilesFace);
    else
        _faces->setCurrentWidget(_fileListFace);
}

bool ExplorerListView::isMouseInside() const
{
    return _frameWatch->isMouseInside();
}

void ExplorerListView::setMouseInside(bool inside)
{
    _frameWatch->setMouseInside(inside);
}

void ExplorerListView::takeClipboardKeys()
{
    CopyCutPasteStateNotifier &n = CopyCutPasteStateNotifier::instance();
    const CopyCutPasteState s = n.state();
    // Each listing hears of the same key press, so only the one with the pointer inside it and its
    // table showing acts on it.
    if (!isMouseInside() || !isVisible() || face() != Face::fileList)
        return;
    if (s.isCopyPressed || s.isCutPressed) {
        if (_state->selectedItems().isEmpty()) {
            // With nothing selected the key press is used up here and the clipboard keeps what it
            // had.
            n.resetState();
            return;
        }
        if (s.isCopyPressed)
            copySelectedItems();
        else
            cutSelectedItems();
        // The press ends first and the waiting mark is set afterwards, so that the reset can't
        // wipe it out.
        n.resetState();
        // A refused cut (a root) leaves nothing waiting to be pasted.
        if (CutCopyPaste::hasItems())
            n.setCopyWaiting();
    } else if (s.isPastePressed) {
        pasteItems();
        n.resetState();
    }
}

void ExplorerListView::copySelectedItems()
{
    // Cleared before the check, so copying an empty selection leaves an empty clipboard and not
    // the earlier items.
    CutCopyPaste::clearItems();
    if (!_state->selectedItems().isEmpty())
        CutCopyPaste::setItems(_state->selectedItems(), false);
}

void ExplorerListView::cutSelectedItems()
{
    // A root can be copied, never cut.
    if (FileOperation::refuseRoots(this, _state->selectedItems(), JobGroupType::move))
        return;
    CutCopyPaste::clearItems();
    if (!_state->selectedItems().isEmpty())
        CutCopyPaste::setItems(_state->selectedItems(), true);
}

void ExplorerListView::pasteItems()
{
    if (!CutCopyPaste::hasItems())
        return;
    const FileItemPtr target = keyPasteTarget(_state->selectedItems(), _state->currentFolder());
    const QList<FileItemPtr> items = CutCopyPaste::items();
    const bool cut = CutCopyPaste::isCut();
    // Items and cut flag were read out above because this empties the clipboard. Copied items go
    // as well as cut ones, so a second paste without a new copy does nothing.
    CutCopyPaste::clearItems();
    // Ctrl is usually down here as part of the shortcut; the true after it lets the receiver tell
    // a paste from a mouse drop with Ctrl held.
    Q_EMIT dropRequested(items, target, KeyDownNotifier::instance().isCtrlDown(), true, cut);
}

void ExplorerListView::refreshSummary()
{
    const AppLocalizations &t = AppLocalizations::of();
    _summary->setText(t.nFiles(_state->numFiles()) + QStringLiteral(", ") + t.nFolders(_state->numFolders()) +
                      QStringLiteral(", ") + t.totalFileSize() + QStringLiteral(": ") +
                      readableFileSize(_state->totalSize()));
    _duplicates->setText(t.duplicateNamesFound());
    // The button appears only when the state found repeated names.
    _duplicates->setVisible(!_state->duplicateNames().isEmpty());
}

void ExplorerListView::refreshHeader()
{
    const auto sort = _state->sortColumn();
    QHeaderView *h = _table->horizontalHeader();
    if (!sort)
        h->setSortIndicator(-1, Qt::AscendingOrder);
    else
        h->setSortIndicator(ExplorerListModel::columnOf(sort->column), sort->ascending ? Qt::AscendingOrder
                                                                                         : Qt::DescendingOrder);
}

void ExplorerListView::applyTheme()
{
    const AppTheme &t = currentTheme();
    // Writes the alpha value out as well, which QColor::name() leaves out by default; the faded
    // divider lines need it.
    const auto rgba = [](const QColor &c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    const QColor tableBackground = t.isDark() ? t.surface : QColor(Qt::white);
    _table->setStyleSheet(QStringLiteral("QTableView { background: %1; color: %2; border: none; }"
                                         "QHeaderView::section { background: %1; color: %2; border: none;"
                                         " border-bottom: 1px solid %3; padding: 0 4px; font-weight: 600; }")
                              .arg(rgba(tableBackground), rgba(t.text), rgba(AppTheme::withAlpha(t.divider, 120))));
    _summaryRow->setStyleSheet(QStringLiteral("#folderSummaryRow { background: %1; border-top: 1px solid %2; }"
                                              "QLabel { color: %3; } QToolButton { color: %4; border: none; }")
                                   .arg(rgba(tableBackground), rgba(AppTheme::withAlpha(t.divider, 120)), rgba(t.text),
                                        rgba(t.firstAccent())));
    _noFilesFace->setStyleSheet(QStringLiteral("#noFilesFound { background: %1; } QLabel { color: %2; }")
                                    .arg(rgba(t.isDark() ? t.surface : QColor(0xFFEEEEEE)), rgba(t.text)));
    _notice->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 8px 12px; }")
                               .arg(rgba(t.error), rgba(t.onError)));
    // The delegate reads the theme's colours each time it paints, so the cells need a repaint
    // besides the new style sheets.
    _table->viewport()->update();
}

void ExplorerListView::showDuplicateNameDialog()
{
    const AppLocalizations &t = AppLocalizations::of();
    const FileItemPtr folder = _state->currentFolder();
    const QString remote = folder->Remote.value_or(QString());
    auto *content = new QWidget;
    content->setFixedSize(600, 300);
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    auto *message = plainLabel(t.duplicateNamesFoundMessage(), content);
    message->setWordWrap(true);
    cl->addWidget(message);
    cl->addSpacing(15);
    QStringList names;
    for (const FileItemPtr &d : _state->duplicateNames())
        names << d->Name;
    auto *list = plainLabel(names.join(QLatin1Char('\n')));
    list->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto *scroll = new QScrollArea(content);
    scroll->setObjectName(QStringLiteral("duplicateNamesList"));
    scroll->setWidget(list);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("#duplicateNamesList { border: 1px solid grey; border-radius: 4px; }"));
    list->setContentsMargins(8, 8, 8, 8);
    cl->addWidget(scroll, 1);
    cl->addSpacing(10);
    auto *ask = plainLabel(t.duplicateNamesAskToRename(), content);
    ask->setWordWrap(true);
    cl->addWidget(ask);

    // The dialog belongs to the window and can outlast this view, so its handlers hold a pointer
    // that turns null when the view is deleted.
    QPointer<ExplorerListView> self = this;
    // The buttons are made before the dialog they close. They share this holder, which is filled
    // once the dialog exists and turns null again when it is deleted.
    auto dialog = std::make_shared<QPointer<CustomDialog>>();
    auto *cancel = new CustomFilledButton(t.cancel(), [dialog] {
        if (*dialog)
            DialogHost::closeDialog(*dialog);
    });
    // Copied now, so the rename keeps to this folder even if the listing moves on while the dialog
    // is open.
    const QString path = folder->Path;
    // The folder shown belongs to the rclone it was listed through: the
    // rename goes there, whatever is selected by the time the user answers.
    const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
    auto *rename = new CustomFilledButton(t.rename(), [self, dialog, connection, remote, path] {
        if (*dialog)
            DialogHost::closeDialog(*dialog, true);
        // This lambda captures nothing and takes all it needs as parameters. The coroutine keeps
        // its parameters while it waits, but captures would vanish with the lambda object, which
        // ends when the click handler returns.
        auto run = [](QPointer<ExplorerListView> view, ConnectionInfoPtr connection, QString remote,
                      QString path) -> QCoro::Task<> {
            // rclone's dedupe renames files in the folder and deletes the
            // copies it finds identical: the folder is judged as one written
            // into and deleted from, as a sync's destination is. A refusal
            // (a root, or what stands for one) is shown with its reason.
            const std::optional<CheckedPlace> folder =
                co_await API::checkedPlaceAt(PlaceGuard::Action::writeInto, connection, remote, path,
                                             QStringLiteral("dedupeWithCoreCommand"),
                                             QStringLiteral("Rename duplicates"), view.data());
            if (!folder)
                co_return;
            const API::CommandOutcome outcome = co_await API::dedupeWithCoreCommand(*folder);
            // The view may have been closed during the wait. The command has already run by then,
            // so only the message and the reload are left out.
            if (!view)
                co_return;
            // A command rclone refused is a failure, in rclone's own words.
            if (outcome.failure) {
                const QString failed = AppLocalizations::of().failedToRenameDuplicates();
                // An empty reason shows the general message alone, without a colon that leads to
                // nothing.
                showSnackBar(view, outcome.failure->isEmpty() ? failed : failed + QStringLiteral(": ") + *outcome.failure,
                             currentTheme().error, std::chrono::milliseconds(5000));
            }
            else
                showSnackBar(view, QStringLiteral("Rename duplicates action executed"), QColor(0xFFFF9800),
                             std::chrono::milliseconds(4000));
            // Reloads after a failure too, since some files may have been renamed before it. A
            // listing that is hidden or has moved to another path is left alone.
            if (view->isVisible() && view->state()->currentFolder()->Path == path)
                startUserTask(view, QStringLiteral("List the folder"), view->state()->loadListChildren());
        };
        startUserTask(self, QStringLiteral("Rename duplicates"), run(self, connection, remote, path));
    });
    // The rename removes the files it finds identical: Enter is the safe answer.
    DialogHost::setDefaultButton(cancel);
    auto *d = new CustomDialog(CustomDialog::titleLabel(remote + QStringLiteral(": ") + t.duplicateNamesFound()),
                               content, {cancel, rename}, std::nullopt, window());
    d->setObjectName(QStringLiteral("duplicateNamesDialog"));
    *dialog = d;
    DialogHost::open(d, false);
}
