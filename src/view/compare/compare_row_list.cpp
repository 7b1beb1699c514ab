/*
 * Shows the rows of a folder comparison as a two-sided list with a matching column header. The
 * state object holds the rows and the selection; the model mirrors its visibleItems through a
 * count of its own that changes only inside insert or reset notifications. The delegate paints
 * each row as left side, centre icon and right side, and the header repeats its widths. The list
 * turns mouse input into taps and drag boxes, hands them to the state and repaints when the state
 * reports a changed selection. The state is held by plain pointer, so it must outlive these
 * objects.
 */
#include "view/compare/compare_row_list.h"

#include "controller/compare/sync_folder_compare_state.h"
#include "l10n/localization_scope.h"
#include "util/file_size_formatter.h"
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QDateTime>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

// The count starts from the rows already present, so a model made in the middle of a run misses
// none of them.
CompareRowsModel::CompareRowsModel(SyncFolderCompareDlgState *state, QObject *parent)
    : QAbstractListModel(parent), _state(state), _count(static_cast<int>(state->visibleItems.size()))
{
    _flushTimer.setSingleShot(true);
    _flushTimer.setInterval(150);
    connect(&_flushTimer, &QTimer::timeout, this, &CompareRowsModel::flush);
    connect(state, &SyncFolderCompareDlgState::rowsAppended, this, [this] {
        // A running timer is not restarted: rows arriving in a steady stream would otherwise keep
        // pushing the update back. This way they are gathered and shown about 150 ms after the
        // first of them.
        if (!_flushTimer.isActive())
            _flushTimer.start();
    });
    // The last rows of a run appear at once instead of waiting for the timer.
    connect(state, &SyncFolderCompareDlgState::runFinished, this, &CompareRowsModel::flush);
    // Here rows may have changed anywhere in the list, so an insert cannot describe it and the
    // views start over. The pending flush is dropped because the new count already covers its
    // rows.
    connect(state, &SyncFolderCompareDlgState::visibleRowsChanged, this, [this] {
        _flushTimer.stop();
        beginResetModel();
        _count = static_cast<int>(_state->visibleItems.size());
        endResetModel();
    });
    connect(state, &SyncFolderCompareDlgState::rowsReset, this, [this] {
        _flushTimer.stop();
        beginResetModel();
        _count = static_cast<int>(_state->visibleItems.size());
        endResetModel();
    });
}

// Announces the rows added since the last count as one insert. With a count of 100 and 130 rows
// now present it inserts rows 100 to 129.
void CompareRowsModel::flush()
{
    _flushTimer.stop();
    // Rows are only appended between resets.
    const int now = static_cast<int>(_state->visibleItems.size());
    // Nothing new to announce, for instance when a run ends just after a flush.
    if (now <= _count)
        return;
    beginInsertRows(QModelIndex(), _count, now - 1);
    _count = now;
    endInsertRows();
}

int CompareRowsModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: only the invisible root has children.
    return parent.isValid() ? 0 : _count;
}

// Gives a borrowed pointer, or nullptr outside the list. Both bounds are needed: _count can lag
// behind appended rows, and visibleItems can already be shorter before the reset signal gets here.
CompareItem *CompareRowsModel::rowAt(int position) const
{
    if (position < 0 || position >= _count || position >= _state->visibleItems.size())
        return nullptr;
    return _state->visibleItems.at(position).get();
}

QVariant CompareRowsModel::data(const QModelIndex &index, int role) const
{
    CompareItem *row = rowAt(index.row());
    if (!row)
        return {};
    // The row travels as a void pointer and the delegate casts it back, so it has to be put in as
    // exactly a CompareItem pointer.
    if (role == kRowRole)
        return QVariant::fromValue(static_cast<void *>(row));
    // A failed deletion takes the tooltip over from the name, so the reason can be read by
    // hovering.
    if (role == Qt::ToolTipRole && !row->deleteError.isEmpty())
        return row->deleteError;
    if (role == Qt::ToolTipRole || role == Qt::DisplayRole) {
        // The left side gives the name, and the right side does where the row has no left item.
        const CompactFileItem *item = row->leftItem ? row->leftItem.get() : row->rightItem.get();
        return item ? item->Name : QString();
    }
    return {};
}

// Turns an ISO time into local time for display: 14:07 UTC reads 16:07 on a machine two hours
// ahead. Empty or unreadable input gives an empty text, so the column stays blank.
QString CompareRowDelegate::modTimeText(const QString &modTime)
{
    if (modTime.isEmpty())
        return {};
    const QDateTime t = QDateTime::fromString(modTime, Qt::ISODateWithMs);
    if (!t.isValid())
        return {};
    return t.toLocalTime().toString(QStringLiteral("MM/dd/yyyy HH:mm"));
}

// An error replaces the icon only on rows that are to be copied; equal and differing rows keep
// theirs whatever hasError says. A row of type none has no icon at all.
std::optional<CompareIcon> CompareRowDelegate::centreIconOf(const CompareItem &row)
{
    switch (row.type) {
    case FileComparisonType::copyToRight:
        return row.hasError ? CompareIcon::anyError : CompareIcon::arrowRightCopy;
    case FileComparisonType::copyToLeft:
        return row.hasError ? CompareIcon::anyError : CompareIcon::arrowLeftCopy;
    case FileComparisonType::equal:
        return CompareIcon::equal;
    case FileComparisonType::notEqual:
        return CompareIcon::equalNot;
    case FileComparisonType::none:
        return std::nullopt;
    }
    return std::nullopt;
}

// The same height for every row. The list's uniform item sizes and the position * kPitch in
// scrollToRow both depend on it.
QSize CompareRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return {100, kPitch};
}

namespace {
QString elided(const QPainter *p, const QString &text, int width)
{
    // In a narrow window the columns can leave a negative width, which is cut to 0 here.
    return p->fontMetrics().elidedText(text, Qt::ElideRight, std::max(0, width));
}
} // namespace

void CompareRowDelegate::paintSide(QPainter *p, const QRect &cell, const CompactFileItem *item) const
{
    // A row without a counterpart on this side leaves the side blank.
    if (!item)
        return;
    const AppTheme &t = currentTheme();
    QRect r = cell.adjusted(8, 0, -8, 0);
    if (item->IsDir) {
        p->drawPixmap(r.left(), r.top() + (r.height() - 20) / 2, compareIcon(CompareIcon::folder, 20));
        // Moves past the icon: 20 for the picture and 8 of space. A folder shows no size or time,
        // so its name may use the whole remaining width.
        r.setLeft(r.left() + 28);
        p->setPen(AppTheme::withAlpha(t.text, 200));
        p->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, elided(p, item->Name, r.width()));
        return;
    }
    p->setPen(t.text);
    // Size and time have fixed widths and the name takes the rest. CompareColumnHeader computes
    // the same columns, so a change here has to be made there too.
    const int nameWidth = r.width() - kSizeWidth - kTimeWidth;
    const QRect name(r.left(), r.top(), nameWidth, r.height());
    const QRect size(name.right() + 1, r.top(), kSizeWidth, r.height());
    const QRect time(size.right() + 1, r.top(), kTimeWidth, r.height());
    p->drawText(name, Qt::AlignVCenter | Qt::AlignLeft, elided(p, item->Name, name.width() - 6));
    // The size ends 10 before its column's edge and the time starts 10 after it, which keeps 20
    // between the two texts.
    p->drawText(size.adjusted(0, 0, -10, 0), Qt::AlignVCenter | Qt::AlignRight,
                readableFileSize(item->Size));
    p->drawText(time.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, modTimeText(item->ModTime));
}

void CompareRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *row = static_cast<const CompareItem *>(index.data(CompareRowsModel::kRowRole).value<void *>());
    if (!row)
        return;
    const AppTheme &t = currentTheme();
    // The view uses one painter for all rows, so pen and font are put back at the end.
    p->save();
    const QRect band(option.rect.left(), option.rect.top(), option.rect.width(), kRowHeight);
    const bool folderRow = (row->leftItem && row->leftItem->IsDir) || (row->rightItem && row->rightItem->IsDir);
    // Selection is looked up in the state, not in the view's option, and its tint wins over the
    // folder shade.
    if (_state && _state->isSelected(row))
        p->fillRect(band, QColor(33, 150, 243, 51));
    else
        p->fillRect(band, folderRow ? t.surface : AppTheme::withAlpha(t.surfaceBright, 200));
    // bottom() is the band's last pixel, so the divider starts just below the band.
    p->fillRect(QRect(band.left(), band.bottom() + 1, band.width(), kDividerHeight), AppTheme::withAlpha(t.divider, 200));

    const int half = (band.width() - kIconBox) / 2;
    const QRect left(band.left(), band.top(), half, kRowHeight);
    const QRect centre(left.right() + 1, band.top(), kIconBox, kRowHeight);
    // The right side takes what is left over, so an odd pixel goes there: 101 pixels for both
    // sides are split into 50 and 51.
    const QRect right(centre.right() + 1, band.top(), band.right() - centre.right(), kRowHeight);
    p->setFont(option.font);
    paintSide(p, left, row->leftItem.get());
    // A deletion error hides the comparison's own icon. Otherwise the equal sign is drawn in a
    // softened text colour, so that rows needing no action stand back.
    if (!row->deleteError.isEmpty())
        p->drawPixmap(centre.left() + (kIconBox - 20) / 2, centre.top() + (kRowHeight - 20) / 2,
                      compareIcon(CompareIcon::anyError, 20));
    else if (const auto icon = centreIconOf(*row))
        p->drawPixmap(centre.left() + (kIconBox - 20) / 2, centre.top() + (kRowHeight - 20) / 2,
                      *icon == CompareIcon::equal ? compareIcon(*icon, 20, AppTheme::withAlpha(t.text, 150))
                                                  : compareIcon(*icon, 20));
    paintSide(p, right, row->rightItem.get());
    p->restore();
}

CompareColumnHeader::CompareColumnHeader(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(22);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

void CompareColumnHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const AppTheme &t = currentTheme();
    p.fillRect(rect(), t.surface);
    p.setPen(t.text);
    const AppLocalizations &l = AppLocalizations::of();
    // The rows below leave the list's scroll bar out of their width.
    const int inner = width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int half = (inner - CompareRowDelegate::kIconBox) / 2;
    // Repeats the delegate's geometry for each side: 8 of padding at both ends, the odd pixel on
    // the right, and the insets of 10 around the line between size and time. Any difference would
    // put the titles out of line with the columns.
    for (int side = 0; side < 2; ++side) {
        const int x0 = side == 0 ? 0 : half + CompareRowDelegate::kIconBox;
        const int w = side == 0 ? half : inner - x0;
        const QRect r(x0 + 8, 0, w - 16, height());
        const int nameWidth = r.width() - CompareRowDelegate::kSizeWidth - CompareRowDelegate::kTimeWidth;
        p.drawText(QRect(r.left(), 0, nameWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, l.name());
        p.drawText(QRect(r.left() + nameWidth, 0, CompareRowDelegate::kSizeWidth - 10, height()),
                   Qt::AlignVCenter | Qt::AlignRight, l.size());
        p.drawText(QRect(r.left() + nameWidth + CompareRowDelegate::kSizeWidth + 10, 0,
                         CompareRowDelegate::kTimeWidth - 10, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, l.dateModified());
    }
}

CompareRowList::CompareRowList(SyncFolderCompareDlgState *state, QWidget *parent)
    : QListView(parent), _state(state), _model(new CompareRowsModel(state, this))
{
    setModel(_model);
    setItemDelegate(new CompareRowDelegate(state, this));
    // The selection lives in the state and the view's own is switched off below, so nothing else
    // would repaint the rows when it changes.
    connect(state, &SyncFolderCompareDlgState::selectionChanged, viewport(), qOverload<>(&QWidget::update));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The header subtracts the scroll bar's width in every case, so the bar must be there even for
    // a short list.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the scroll value and verticalOffset count pixels, which the drag box and scrollToRow
    // rely on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
}

// A left press only records where it happened; whether it is a tap or a drag is decided by the
// later moves and the release. Other buttons go to the base class.
void CompareRowList::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QListView::mousePressEvent(e);
        return;
    }
    _pressed = true;
    _dragging = false;
    _dragStart = _dragEnd = e->pos();
}

void CompareRowList::mouseDoubleClickEvent(QMouseEvent *e)
{
    // A second click is a click like the first; no row opens anything.
    mousePressEvent(e);
}

void CompareRowList::mouseMoveEvent(QMouseEvent *e)
{
    if (!_pressed)
        return;
    if (!_dragging) {
        // A drag starts once the pointer has travelled far enough: with a distance of 10, a move
        // of 6 across and 3 down adds up to 9 and is still a tap. While a transfer is busy no drag
        // starts, so the release counts as a tap.
        if ((e->pos() - _dragStart).manhattanLength() < QApplication::startDragDistance() || _state->isTransferBusy())
            return;
        _dragging = true;
        _state->startDragSelection();
    }
    _dragEnd = e->pos();
    // Both y values are relative to the viewport, so the scroll offset goes along to let the state
    // find the rows. The x values play no part.
    _state->selectItemsInDragBox(_dragStart.y(), _dragEnd.y(), verticalOffset());
    // The box has to follow the pointer even when the move selects no further row.
    viewport()->update();
}

void CompareRowList::mouseReleaseEvent(QMouseEvent *e)
{
    if (!_pressed || e->button() != Qt::LeftButton)
        return;
    _pressed = false;
    // The moves have already made the selection, so the release only removes the box and must not
    // count as a tap on the row under it.
    if (_dragging) {
        _dragging = false;
        viewport()->update();
        return;
    }
    const QModelIndex index = indexAt(e->pos());
    if (!index.isValid())
        return;
    // The row number is also the position in visibleItems, as the model keeps the state's order.
    _state->handleItemTap(index.row(), e->modifiers().testFlag(Qt::ControlModifier),
                          e->modifiers().testFlag(Qt::ShiftModifier));
}

void CompareRowList::paintEvent(QPaintEvent *e)
{
    QListView::paintEvent(e);
    if (!_dragging)
        return;
    QPainter p(viewport());
    // A drag may go up or to the left; normalized() swaps the corners so that width and height are
    // positive.
    const QRect box = QRect(_dragStart, _dragEnd).normalized();
    QColor fill = currentTheme().primary;
    fill.setAlpha(40);
    p.fillRect(box, fill);
    p.setPen(currentTheme().primary);
    // A one pixel outline reaches one pixel past the rectangle's width and height, hence the
    // shrinking.
    p.drawRect(box.adjusted(0, 0, -1, -1));
}

// Scrolls smoothly until the row is in the middle of the viewport, or as near as the ends of the
// list allow. If kPitch were 30 and the viewport 300 high, row 20 would give 600 - 150 + 15 = 465,
// which puts the row's centre at 615, halfway down the view.
void CompareRowList::scrollToRow(int position)
{
    QScrollBar *bar = verticalScrollBar();
    const int target = std::clamp(position * CompareRowDelegate::kPitch - viewport()->height() / 2
                                      + CompareRowDelegate::kPitch / 2,
                                  bar->minimum(), bar->maximum());
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(bar->value());
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
