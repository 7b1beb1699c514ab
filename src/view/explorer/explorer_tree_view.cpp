/*
 * Shows the folder tree and turns mouse, drag and clipboard input into calls on ExplorerTreeState
 * or signals to the owner. The state feeds a flat model with one row per visible folder; the list
 * paints those rows through a delegate, and expander and name are told apart by the same rectangle
 * that is used for painting. Clicks go to the state, which answers with folderTapped,
 * scrollRequested or loadFailed. Drops and keyboard pastes both leave the view as dropRequested.
 * The state is started last, once its signals are connected.
 */
#include "view/explorer/explorer_tree_view.h"

#include "controller/explorer/explorer_tree_model.h"
#include "controller/explorer/explorer_tree_state.h"
#include "controller/file_operation.h"
#include "controller/shared_state/explorer_key_state.h"
#include "l10n/localization_scope.h"
#include "model/explorer/cut_copy_paste.h"
#include "util/clock.h"
#include "view/components/workflow_errors.h"
#include "view/explorer/explorer_drag.h"
#include "view/explorer/explorer_frame_watch.h"
#include "view/components/snack_bar.h"
#include "view/explorer/explorer_widgets.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>

namespace {
using Expander = ExplorerTreeState::Expander;

// Paints a row from left to right: expander, then a cell with icon and name. The list's own
// selection is switched off, so the selected row is known from the model's SelectedRole and the
// hovered one from the list.
class TreeDelegate : public QStyledItemDelegate {
public:
    explicit TreeDelegate(ExplorerTreeList *list) : QStyledItemDelegate(list), _list(list) {}

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const AppTheme &t = currentTheme();
        const qreal dpr = _list->devicePixelRatioF();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        // Taken from the list, not computed here, so that the painted arrow and the area that
        // reacts to a click stay the same.
        const QRect ex = _list->expanderRect(index.row());
        const auto expander = Expander(index.data(ExplorerTreeModel::ExpanderRole).toInt());
        const QColor dim = AppTheme::withAlpha(t.text, 170);
        switch (expander) {
        case Expander::loading: {
            QPen pen(t.isDark() ? t.secondary : t.primary, 2);
            pen.setCapStyle(Qt::RoundCap);
            p->setPen(pen);
            // Qt counts arc angles in sixteenths of a degree, counterclockwise. The negated start
            // makes the arc turn clockwise as spinnerAngle grows, and the span of 270 degrees
            // leaves a quarter open, so the turning can be seen.
            p->drawArc(QRectF(ex).adjusted(6, 6, -6, -6), -_list->spinnerAngle() * 16, 270 * 16);
            break;
        }
        case Expander::unloaded: {
            // A folder whose children are not loaded yet can still be marked as expanded, and then
            // shows the open arrow.
            const bool down = index.data(ExplorerTreeModel::MarkedExpandedRole).toBool();
            p->drawPixmap(ex.adjusted(2, 2, -2, -2),
                          explorerIcon(down ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"), 20, dim, dpr));
            break;
        }
        case Expander::collapsed:
            p->drawPixmap(ex.adjusted(2, 2, -2, -2), explorerIcon(QStringLiteral("chevron_right"), 20, dim, dpr));
            break;
        case Expander::expanded:
            p->drawPixmap(ex.adjusted(2, 2, -2, -2), explorerIcon(QStringLiteral("expand_more"), 20, dim, dpr));
            break;
        // Nothing is drawn, but the space stays reserved, so names of the same depth line up with
        // and without an arrow.
        case Expander::leaf:
            break;
        }
        const QString name = index.data(Qt::DisplayRole).toString();
        const int x = ex.right() + 2;
        // The name gets its full width or what the row has left, whichever is less, and never a
        // negative width in a narrow, deeply indented row. The 34 must match the one in the
        // elidedText call below, or the mark and the shortened name would differ in length.
        const int textWidth = std::min(option.fontMetrics.horizontalAdvance(name), std::max(0, r.right() - x - 34));
        // 4 before the icon, 20 for the icon, 6 between, the text and 6 after it: a name 50 pixels
        // wide gives a cell of 86. The text therefore starts at x + 30.
        const QRect cell(x, r.top() + 2, 4 + 20 + 6 + textWidth + 6, r.height() - 4);
        QColor ink = t.text;
        // Selection is tested first, so a selected row under the mouse shows only its filled mark
        // and no hover outline.
        if (index.data(ExplorerTreeModel::SelectedRole).toBool()) {
            const QColor mark = AppTheme::withAlpha(t.secondary, t.isDark() ? 140 : 110);
            p->setPen(Qt::NoPen);
            p->setBrush(mark);
            p->drawRoundedRect(cell, 4, 4);
            // The name in black or white, whichever reads on the mark.
            ink = AppTheme::textOn(AppTheme::over(mark, t.isDark() ? t.surface : QColor(Qt::white)));
        } else if (index.row() == _list->hoveredRow()) {
            p->setPen(QPen(AppTheme::withAlpha(t.secondary, 200), 1));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        const QRect iconRect(x + 4, r.top() + (r.height() - 20) / 2, 20, 20);
        const QString type = index.data(ExplorerTreeModel::IconTypeRole).toString();
        // Rows without an icon type, and types for which no image is found, fall back to the amber
        // folder.
        QImage typeIcon = type.isEmpty() ? QImage() : RemoteItem::getIcon(type);
        if (!typeIcon.isNull())
            p->drawImage(iconRect, typeIcon);
        else
            p->drawPixmap(iconRect, explorerIcon(QStringLiteral("folder"), 20, QColor(0xFFFFB300), dpr));
        p->setPen(ink);
        p->drawText(QRect(x + 30, r.top(), std::max(0, r.right() - x - 30), r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                    option.fontMetrics.elidedText(name, Qt::ElideRight, std::max(0, r.right() - x - 34)));
        p->restore();
    }

    // The height is the same for each row. setUniformItemSizes in the list and the row arithmetic
    // in scrollToRow both rely on that.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int depth = index.data(ExplorerTreeModel::DepthRole).toInt();
        const int text = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
        return QSize(depth * ExplorerTreeList::kIndent + ExplorerTreeList::kExpanderSize + 40 + text,
                     ExplorerTreeList::kRowHeight);
    }

private:
    ExplorerTreeList *_list;
};
} // namespace

// ---- ExplorerTreeList -------------------------------------------------------------------

ExplorerTreeList::ExplorerTreeList(ExplorerTreeState *state, ExplorerTreeModel *model, QWidget *parent)
    : QListView(parent), _state(state), _model(model), _spinner(new QTimer(this))
{
    setObjectName(QStringLiteral("explorerTreeList"));
    setModel(model);
    setItemDelegate(new TreeDelegate(this));
    setUniformItemSizes(true);
    // The selected folder lives in ExplorerTreeState; a second selection kept by the view could
    // disagree with it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, moves arrive only while a button is held, and the hover outline would not
    // follow the mouse.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    // Makes the scroll bar count pixels instead of rows, which animateTo and scrollToRow expect.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // The view only receives drops by itself; drags out of the tree are started by hand in
    // mouseMoveEvent.
    setDragDropMode(QAbstractItemView::DropOnly);
    _spinner->setInterval(30);
    connect(_spinner, &QTimer::timeout, this, [this] {
        // 12 degrees every 30 ms make a full turn in 30 steps, about 0.9 seconds.
        _spinnerAngle = (_spinnerAngle + 12) % 360;
        viewport()->update();
    });
    connect(state, &ExplorerTreeState::changed, this, [this] {
        // The timer runs only while at least one row is loading, so an idle tree is not repainted
        // all the time. The search ends at the first such row.
        bool loading = false;
        for (int i = 0; i < _model->rowCount() && !loading; ++i)
            loading = _model->data(_model->index(i), ExplorerTreeModel::ExpanderRole).toInt() == int(Expander::loading);
        loading ? _spinner->start() : _spinner->stop();
        viewport()->update();
    });
}

// The rectangle in viewport coordinates, scrolling included: 4 pixels plus one kIndent per level
// from the row's left edge, centred in its height. Painting, clicks and drop targets all go by it.
QRect ExplorerTreeList::expanderRect(int row) const
{
    const QModelIndex index = _model->index(row);
    const QRect r = visualRect(index);
    const int depth = index.data(ExplorerTreeModel::DepthRole).toInt();
    return QRect(r.left() + 4 + depth * kIndent, r.top() + (r.height() - kExpanderSize) / 2, kExpanderSize,
                 kExpanderSize);
}

// The name cell is everything to the right of the expander up to the row's end, wider than the
// painted mark. Over the indent, the expander or empty space there is no folder, and the result is
// null.
FileItemPtr ExplorerTreeList::nameCellAt(QPoint pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || pos.x() <= expanderRect(index.row()).right())
        return nullptr;
    return _model->rowItem(index.row());
}

void ExplorerTreeList::dragEnterEvent(QDragEnterEvent *e)
{
    if (!ExplorerDrag::itemsOf(e->mimeData())) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    // Handles the entry point as a first move, so that target and frame are right before the mouse
    // moves again.
    dragMoveEvent(static_cast<QDragMoveEvent *>(e));
}

void ExplorerTreeList::dragMoveEvent(QDragMoveEvent *e)
{
    // The drag event carries the current modifiers, so the shared Ctrl state is brought up to date
    // with each move.
    KeyDownNotifier::instance().setCtrlDown(e->modifiers() & Qt::ControlModifier);
    const std::optional<QList<FileItemPtr>> items = ExplorerDrag::itemsOf(e->mimeData());
    const FileItemPtr folder = nameCellAt(e->position().toPoint());
    const bool accepted = items && folder && checkDropAcceptance(*items, *folder);
    DragTargetNotifier::instance().setTarget(accepted ? folder : nullptr);
    Q_EMIT dropHoverChanged(true, accepted);
    e->setDropAction(Qt::CopyAction);
    // The move is accepted even where a drop would be refused. Whether the folder under the mouse
    // takes the items is told through the target notifier and dropHoverChanged, and dropEvent
    // tests it again.
    e->accept();
}

void ExplorerTreeList::dragLeaveEvent(QDragLeaveEvent *e)
{
    // Calls the scroll area's handler directly and so passes over the item view's own drag
    // handling, which the other drag handlers here do not use either.
    QAbstractScrollArea::dragLeaveEvent(e);
    DragTargetNotifier::instance().setTarget(nullptr);
    Q_EMIT dropHoverChanged(false, false);
}

void ExplorerTreeList::dropEvent(QDropEvent *e)
{
    const std::optional<QList<FileItemPtr>> items = ExplorerDrag::itemsOf(e->mimeData());
    const FileItemPtr folder = nameCellAt(e->position().toPoint());
    // The hover ends whether or not the drop is taken, so this comes before the checks.
    Q_EMIT dropHoverChanged(false, false);
    if (!items || !folder || !checkDropAcceptance(*items, *folder)) {
        DragTargetNotifier::instance().setTarget(nullptr);
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    Q_EMIT itemsDropped(*items, folder, e->modifiers() & Qt::ControlModifier);
}

// A press only remembers the item and the place; the action follows on release. The base class is
// not called, so the view does not change its current row.
void ExplorerTreeList::mousePressEvent(QMouseEvent *e)
{
    const QModelIndex index = indexAt(e->position().toPoint());
    const FileItemPtr item = _model->rowItem(index.row());
    // The menu opens on press and leaves the remembered left press alone. Over empty space there
    // is no item and no menu.
    if (e->button() == Qt::RightButton) {
        if (item)
            Q_EMIT contextMenuRequested(e->globalPosition().toPoint(), item);
        return;
    }
    _pressed = e->button() == Qt::LeftButton ? item : nullptr;
    _pressPos = e->position().toPoint();
}

void ExplorerTreeList::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pos = e->position().toPoint();
    const QModelIndex index = indexAt(pos);
    const FileItemPtr item = _model->rowItem(index.row());
    // Press and release must meet the same item. Items are compared, not row numbers, because rows
    // can shift in between when folders load or close. The exchange also clears the press, so one
    // press gives at most one click.
    if (!item || item != std::exchange(_pressed, nullptr))
        return;
    // A release on the indent left of the expander matches neither case and does nothing.
    if (expanderRect(index.row()).contains(pos))
        _state->pressExpander(item);
    else if (pos.x() > expanderRect(index.row()).right())
        _state->tapName(item);
}

void ExplorerTreeList::mouseDoubleClickEvent(QMouseEvent *e)
{
    // A second click is one more click (the tree has no double-click action).
    mousePressEvent(e);
}

void ExplorerTreeList::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    const int row = indexAt(pos).row();
    if (row != _hoverRow) {
        _hoverRow = row;
        viewport()->update();
    }
    // A folder dragged by its name carries itself alone.
    if ((e->buttons() & Qt::LeftButton) && _pressed &&
        (pos - _pressPos).manhattanLength() >= QApplication::startDragDistance() && nameCellAt(_pressPos) == _pressed) {
        // The press is cleared before the drag begins, so that later moves do not start a second
        // drag and the release does not count as a click on the folder.
        const FileItemPtr folder = std::exchange(_pressed, nullptr);
        ExplorerDrag::start(this, {folder}, folder, folder);
    }
}

void ExplorerTreeList::leaveEvent(QEvent *e)
{
    QListView::leaveEvent(e);
    _hoverRow = -1;
    viewport()->update();
}

// ---- ExplorerTreeView --------------------------------------------------------------------

ExplorerTreeView::ExplorerTreeView(QList<FileItemPtr> rootFolders, int rootVersion, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("explorerTreeView"));
    _state = new ExplorerTreeState(std::move(rootFolders), rootVersion, this);
    _model = new ExplorerTreeModel(_state, this);
    _frame = new DropFrame(this);
    _frame->setObjectName(QStringLiteral("treeFrame"));
    _list = new ExplorerTreeList(_state, _model, _frame);
    auto *fl = new QVBoxLayout(_frame);
    fl->setContentsMargins(2, 2, 2, 2);
    fl->addWidget(_list);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(_frame);
    connect(_list, &ExplorerTreeList::itemsDropped, this, [this](QList<FileItemPtr> items, FileItemPtr target, bool ctrl) {
        // The two false values mark a mouse drop: not pasted by key and not cut.
        Q_EMIT dropRequested(items, target, ctrl, false, false);
    });
    _frameWatch = new ExplorerFrameWatch(_frame, [this] { takeClipboardKeys(); }, this);
    connect(_list, &ExplorerTreeList::dropHoverChanged, _frameWatch, &ExplorerFrameWatch::setDropHover);
    connect(_list, &ExplorerTreeList::contextMenuRequested, this, &ExplorerTreeView::contextMenuRequested);
    connect(_state, &ExplorerTreeState::folderTapped, this, &ExplorerTreeView::folderTapped);
    connect(_state, &ExplorerTreeState::scrollRequested, this, &ExplorerTreeView::scrollToRow);
    connect(_state, &ExplorerTreeState::loadFailed, this, [this](const QString &message) {
        showSnackBar(this, message, currentTheme().error, std::chrono::milliseconds(5000));
    });
    auto applyTheme = [this] {
        const AppTheme &t = currentTheme();
        const QColor bg = t.isDark() ? t.surface : QColor(Qt::white);
        _list->setStyleSheet(QStringLiteral("QListView { background: %1; border: none; }").arg(bg.name()));
        _list->viewport()->update();
    };
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, applyTheme);
    applyTheme();
    // The local disk's root is named in the interface language.
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, _list->viewport(),
            qOverload<>(&QWidget::update));
    // Comes after the connections, so that a failure or a scroll request during the first load is
    // not lost.
    startUserTask(this, QStringLiteral("List the folders"), _state->start());
}

void ExplorerTreeView::animateTo(int value, int ms)
{
    QScrollBar *bar = _list->verticalScrollBar();
    auto *anim = new QPropertyAnimation(bar, "value", this);
    anim->setDuration(ms);
    anim->setStartValue(bar->value());
    // Clamped to what can be scrolled: with a maximum of 1200, a target of 2000 ends at 1200 and
    // does not spend part of the animation beyond the end.
    anim->setEndValue(std::min(value, bar->maximum()));
    anim->setEasingCurve(QEasingCurve::InOutQuad);
    // The animation deletes itself when it stops, so no pointer to it is kept.
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void ExplorerTreeView::scrollToTop()
{
    animateTo(0, 250);
}

void ExplorerTreeView::scrollToRow(int row)
{
    QPointer<ExplorerTreeView> self = this;
    // Waits half a second before scrolling. animateTo reads the scroll bar's maximum only then, so
    // rows added in the meantime count towards the range. The row number itself is the one from
    // the time of the request.
    Clock::get().callLater(Ms(500), this, [self, row]() {
        // Row 10 lies ten row heights below the top, which places it at the upper edge if the
        // range allows.
        if (self)
            self->animateTo(row * ExplorerTreeList::kRowHeight, 500);
    });
}

bool ExplorerTreeView::isMouseInside() const
{
    return _frameWatch->isMouseInside();
}

void ExplorerTreeView::setMouseInside(bool inside)
{
    _frameWatch->setMouseInside(inside);
}

// Acts on a clipboard key only if the mouse is inside this view and the view is visible; otherwise
// the pressed state is left untouched. If several flags were set, copy would win over cut and cut
// over paste.
void ExplorerTreeView::takeClipboardKeys()
{
    CopyCutPasteStateNotifier &n = CopyCutPasteStateNotifier::instance();
    const CopyCutPasteState s = n.state();
    if (!isMouseInside() || !isVisible())
        return;
    if (s.isCopyPressed) {
        copySelectedItems();
        n.resetState();
        // Set after resetState, so that the reset does not wipe it.
        n.setCopyWaiting();
    } else if (s.isCutPressed) {
        cutSelectedItems();
        n.resetState();
        // A refused cut (a root) leaves nothing waiting to be pasted.
        if (CutCopyPaste::hasItems())
            n.setCopyWaiting();
    } else if (s.isPastePressed) {
        pasteItems();
        n.resetState();
    }
}

void ExplorerTreeView::copySelectedItems()
{
    // The old content goes even if no folder is selected, so a copy without a selection leaves the
    // clipboard empty.
    CutCopyPaste::clearItems();
    if (const FileItemPtr f = _state->selectedFolder())
        CutCopyPaste::copyItem(f);
}

void ExplorerTreeView::cutSelectedItems()
{
    const FileItemPtr f = _state->selectedFolder();
    // A root node (the Local Disk home node among them) can be copied, never cut.
    if (f && FileOperation::refuseRoots(this, {f}, JobGroupType::move))
        return;
    CutCopyPaste::clearItems();
    if (f)
        CutCopyPaste::cutItem(f);
}

void ExplorerTreeView::pasteItems()
{
    const FileItemPtr target = _state->selectedFolder();
    if (!CutCopyPaste::hasItems() || !target)
        return;
    // Items and cut flag are read before the clipboard is cleared, and the clearing means that one
    // copy or cut can be pasted once.
    const QList<FileItemPtr> items = CutCopyPaste::items();
    const bool cut = CutCopyPaste::isCut();
    CutCopyPaste::clearItems();
    // A paste takes the same way as a drop, with the selected folder as target and true for a
    // paste by key.
    Q_EMIT dropRequested(items, target, KeyDownNotifier::instance().isCtrlDown(), true, cut);
}
