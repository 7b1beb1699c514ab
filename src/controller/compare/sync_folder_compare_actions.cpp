// The compare dialog's view operations without widgets: visibility under the
// display toggles, the selection (held as rows), navigation, the find-folder
// tools, copying and deleting, and the copy run's status.
#include "controller/compare/compare_delete_tracker.h"
#include "controller/compare/sync_folder_compare_state.h"

#include "l10n/localization_scope.h"
#include "model/root_guard.h"
#include "service/analytics/usage_data_collector.h"
#include "util/file_size_formatter.h"
#include "util/rclone_path.h"
#include "util/started_task.h"

#include <QPointer>

#include <cmath>

namespace {
void logUsage(const char *name)
{
    UsageDataCollector::instance().logEvent(QString::fromLatin1(name));
}

// Content geometry of the list that selectItemsInDragBox relies on: row i begins at i * 26 and its
// band covers the next 25 units, so row 2 spans 52 to 77 and row 3 begins at 78.
constexpr int kPitch = 26;
constexpr int kBand = 25;

// A differing row can be copied either way. A one-sided row can only go towards the side that
// lacks it, and equal or none rows are refused. copySelected and operationPreviewText share this
// test, so the preview counts by the rule the copy applies.
bool takesCopy(FileComparisonType type, FileOperationType direction)
{
    return type == FileComparisonType::notEqual
           || (direction == FileOperationType::copyToRight ? type == FileComparisonType::copyToRight
                                                           : type == FileComparisonType::copyToLeft);
}

// Any row type with an entry on the chosen side qualifies: differing and equal rows for both
// sides, copyToRight rows only on the left, copyToLeft rows only on the right. The test looks at
// the type alone; rowsToDelete also checks that the entry exists.
bool takesDelete(FileComparisonType type, bool leftSide)
{
    return type == FileComparisonType::notEqual || type == FileComparisonType::equal
           || (leftSide ? type == FileComparisonType::copyToRight : type == FileComparisonType::copyToLeft);
}
} // namespace

// ---- Visibility ------------------------------------------------------------------------

bool SyncFolderCompareDlgState::isShown(DisplayToggle t) const
{
    switch (t) {
    case DisplayToggle::copyToRight:
        return isShowCopyToRight;
    case DisplayToggle::copyToLeft:
        return isShowCopyToLeft;
    case DisplayToggle::equal:
        return isShowEqual;
    case DisplayToggle::notEqual:
        return isShowNotEqual;
    case DisplayToggle::error:
        return isShowError;
    }
    // Reached only for a value outside the cases above, which then counts as hidden.
    return false;
}

void SyncFolderCompareDlgState::pressDisplayToggle(DisplayToggle t)
{
    if (isTransferBusy())
        return;
    // This array and `fields` below are indexed by the enum's numeric value, so both must follow
    // the order in which DisplayToggle declares its values. A new toggle needs an entry in each,
    // and a case in isShown.
    static const char *const events[] = {"click_toggle_copy_to_right", "click_toggle_copy_to_left",
                                         "click_toggle_equal", "click_toggle_not_equal", "click_toggle_show_error"};
    logUsage(events[static_cast<int>(t)]);
    bool *fields[] = {&isShowCopyToRight, &isShowCopyToLeft, &isShowEqual, &isShowNotEqual, &isShowError};
    bool &field = *fields[static_cast<int>(t)];
    field = !field;
    // The rows are refiltered before changed() goes out, so listeners that read visibleItems in
    // response already see the new set.
    toggleDisplay();
    saveDisplayPreferences();
    Q_EMIT changed();
}

// Works in three passes: each row gets its own visibility, the parents of shown file rows are
// collected, then every folder row's flag is overwritten from that set. The folder pass has to
// come last because it depends on the final flags of the files.
void SyncFolderCompareDlgState::toggleDisplay()
{
    for (const CompareItemPtr &row : std::as_const(compareItems))
        applyVisibilityPhase1(*row);
    // A folder row shows when it directly holds a shown row.
    QSet<QString> parents;
    for (const CompareItemPtr &row : std::as_const(compareItems)) {
        if (row->isDir || !row->isVisible)
            continue;
        // One parent per file is enough even when both sides exist, because a folder row is
        // matched below by either of its paths. A left file "a/x/f" records "a/x", which shows the
        // folder row whose left path is "a/x".
        const CompactFileItem *item = row->leftItem ? row->leftItem.get() : row->rightItem.get();
        parents.insert(item ? getParentPath(item->Path) : QString());
    }
    for (const CompareItemPtr &row : std::as_const(compareItems)) {
        if (!row->isDir)
            continue;
        const QString l = row->leftItem ? row->leftItem->Path : QString();
        const QString r = row->rightItem ? row->rightItem->Path : QString();
        row->isVisible = parents.contains(l) || parents.contains(r);
    }
    rebuildVisibleItems();
}

// Filters by the isVisible flags as they stand and does not recompute them. Positions taken before
// this call are stale afterwards, while the selection survives because it holds rows, not
// positions.
void SyncFolderCompareDlgState::rebuildVisibleItems()
{
    visibleItems.clear();
    for (const CompareItemPtr &row : std::as_const(compareItems)) {
        if (row->isVisible)
            visibleItems.append(row);
    }
    Q_EMIT visibleRowsChanged();
}

// ---- Selection ---------------------------------------------------------------------------

int SyncFolderCompareDlgState::visiblePosition(const CompareItem *row) const
{
    if (!row)
        return -1;
    // Rows are matched by object identity, so a hidden row, or one from an earlier run, gives -1
    // like a null pointer.
    for (int i = 0; i < visibleItems.size(); ++i) {
        if (visibleItems.at(i).get() == row)
            return i;
    }
    return -1;
}

QList<int> SyncFolderCompareDlgState::selectedPositions() const
{
    // Asked at every redraw of the bars, also while a run adds rows.
    if (_selected.isEmpty())
        return {};
    // One index built up front replaces a search of the visible list for each selected row.
    QHash<const CompareItem *, int> positions;
    for (int i = 0; i < visibleItems.size(); ++i)
        positions.insert(visibleItems.at(i).get(), i);
    // Positions come out in the order the rows were selected, not in display order. Selected rows
    // that are hidden at the moment are left out here but stay selected.
    QList<int> out;
    for (const CompareItemPtr &row : _selected) {
        const auto it = positions.constFind(row.get());
        if (it != positions.constEnd())
            out.append(*it);
    }
    return out;
}

// The list is taken by value, so a caller may pass _selected itself although it is cleared first.
// No signal is sent here; callers emit selectionChanged() once their change is complete.
void SyncFolderCompareDlgState::setSelection(QList<CompareItemPtr> rows)
{
    _selected.clear();
    _selectedSet.clear();
    for (const CompareItemPtr &r : rows)
        addToSelection(r);
}

// _selected keeps the order and holds the rows alive, and _selectedSet answers membership by raw
// pointer. The two must always change together; null rows and duplicates are ignored.
void SyncFolderCompareDlgState::addToSelection(const CompareItemPtr &row)
{
    if (!row || _selectedSet.contains(row.get()))
        return;
    _selected.append(row);
    _selectedSet.insert(row.get());
}

void SyncFolderCompareDlgState::removeFromSelection(const CompareItem *row)
{
    // The set tells whether the row was selected at all, which spares the list scan when it was
    // not.
    if (!_selectedSet.remove(row))
        return;
    _selected.erase(std::remove_if(_selected.begin(), _selected.end(),
                                   [row](const CompareItemPtr &r) { return r.get() == row; }),
                    _selected.end());
}

// The anchor is left in place, so a later shift tap can still extend from it if its row is shown.
void SyncFolderCompareDlgState::clearSelection()
{
    _selected.clear();
    _selectedSet.clear();
    Q_EMIT selectionChanged();
}

void SyncFolderCompareDlgState::handleItemTap(int position, bool ctrl, bool shift)
{
    if (isTransferBusy())
        return;
    TransferItemsNotifier &queue = TransferItemsNotifier::instance();
    // The first tap after a finished run dismisses its status. resetTransferringData does not
    // touch transferState, so the state is set here as well.
    if (transferState == TransferState::finish) {
        queue.clearTransferItems();
        transferState = TransferState::none;
        resetTransferringData();
    }
    if (!queue.state().items.isEmpty())
        queue.clearTransferItems();
    // Checked only after the clean-up above, so a tap outside the rows still dismisses a finished
    // run but leaves the selection alone.
    if (position < 0 || position >= visibleItems.size())
        return;
    const CompareItemPtr row = visibleItems.at(position);
    // An anchor that is no longer shown counts as none.
    const int anchor = visiblePosition(_anchor.get());
    // Shift without a shown anchor falls through to the branches below and acts as a ctrl tap or a
    // plain tap.
    if (shift && anchor >= 0) {
        // Plain shift replaces the selection with the range; ctrl with shift adds the range to
        // what is already selected.
        if (!ctrl) {
            _selected.clear();
            _selectedSet.clear();
        }
        // The walk can go up or down, and the end test follows the add, so both ends are included:
        // anchor 5 and position 2 add rows 5, 4, 3, 2. With position equal to anchor, one row is
        // added.
        const int step = position >= anchor ? 1 : -1;
        for (int i = anchor;; i += step) {
            addToSelection(visibleItems.at(i));
            if (i == position)
                break;
        }
    } else if (ctrl) {
        if (isSelected(row.get()))
            removeFromSelection(row.get());
        else
            addToSelection(row);
    } else if (_selected.size() == 1 && _selected.first() == row) {
        // A plain tap on the only selected row deselects it. The early return matters, since
        // falling through would make the row the anchor again.
        _selected.clear();
        _selectedSet.clear();
        _anchor.reset();
        Q_EMIT selectionChanged();
        Q_EMIT changed();
        return;
    } else {
        setSelection({row});
    }
    // The anchor moves with every tap that gets here, shift taps included, so the next range
    // starts at the row tapped last. A row just deselected with ctrl becomes the anchor too.
    _anchor = row;
    Q_EMIT selectionChanged();
    Q_EMIT changed();
}

void SyncFolderCompareDlgState::startDragSelection()
{
    clearSelection();
    Q_EMIT changed();
}

// `top` and `bottom` are viewport coordinates in either order, and `offset` is how far the content
// is scrolled. Each call replaces the whole selection, so a shrinking box drops rows again; the
// anchor is not changed.
void SyncFolderCompareDlgState::selectItemsInDragBox(int top, int bottom, int offset)
{
    if (top > bottom)
        std::swap(top, bottom);
    _selected.clear();
    _selectedSet.clear();
    // Content coordinates of the span; rows have a fixed pitch.
    const int from = std::max(0, (top + offset - kBand) / kPitch);
    // `from` may be one row early, and the test in the loop corrects that. With offset 52 and a
    // box from 10 to 40, from is (10 + 52 - 25) / 26 = 1. Row 1 ends at -1 and is skipped, rows 2
    // and 3 begin at 0 and 26 and are taken, and row 4 begins at 52 and ends the loop.
    for (int i = from; i < visibleItems.size(); ++i) {
        const int bandTop = i * kPitch - offset;
        if (bandTop > bottom)
            break;
        if (bandTop + kBand >= top)
            addToSelection(visibleItems.at(i));
    }
    Q_EMIT selectionChanged();
    Q_EMIT changed();
}

void SyncFolderCompareDlgState::selectedOneItem(int position)
{
    if (position < 0 || position >= visibleItems.size())
        return;
    setSelection({visibleItems.at(position)});
    // Setting the anchor as well lets lowerFolder and upperFolder continue from this row.
    _anchor = visibleItems.at(position);
    Q_EMIT selectionChanged();
    Q_EMIT changed();
}

// Does nothing for a null or hidden row. The selection is updated before the scroll request, so a
// listener already finds the row selected.
void SyncFolderCompareDlgState::jumpToRow(const CompareItemPtr &row)
{
    const int position = visiblePosition(row.get());
    if (position < 0)
        return;
    selectedOneItem(position);
    Q_EMIT scrollRequested(position);
}

// ---- Navigation ------------------------------------------------------------------------------

void SyncFolderCompareDlgState::lowerFolder()
{
    if (isTransferBusy())
        return;
    // With nothing selected the search begins at the first shown row, otherwise just below the
    // anchor. It does not wrap round at the end.
    int start = 0;
    if (!_selected.isEmpty() && _anchor) {
        const int anchor = visiblePosition(_anchor.get());
        // A hidden anchor gives no position to continue from, so the selection stays where it is
        // instead of jumping to the first folder.
        if (anchor < 0)
            return;
        start = anchor + 1;
    }
    for (int i = start; i < visibleItems.size(); ++i) {
        if (visibleItems.at(i)->isDir) {
            jumpToRow(visibleItems.at(i));
            return;
        }
    }
}

void SyncFolderCompareDlgState::upperFolder()
{
    if (isTransferBusy())
        return;
    // Mirror of lowerFolder: with nothing selected the search begins at the last shown row and
    // runs upwards, otherwise it begins just above the anchor.
    int start = static_cast<int>(visibleItems.size()) - 1;
    if (!_selected.isEmpty() && _anchor) {
        const int anchor = visiblePosition(_anchor.get());
        if (anchor < 0)
            return;
        start = anchor - 1;
    }
    for (int i = start; i >= 0; --i) {
        if (visibleItems.at(i)->isDir) {
            jumpToRow(visibleItems.at(i));
            return;
        }
    }
}

// The first half of an entry leads to its row in _sortedRows, the second half is the size. value()
// yields a null pointer for an unknown first half, which entryVisible treats as not visible.
CompareItemPtr SyncFolderCompareDlgState::sortedEntryRow(const QPair<int, qint64> &entry) const
{
    return _sortedRows.value(entry.first);
}

bool SyncFolderCompareDlgState::entryVisible(const QPair<int, qint64> &entry) const
{
    const CompareItemPtr row = sortedEntryRow(entry);
    return row && row->isVisible;
}

void SyncFolderCompareDlgState::findSmallest()
{
    if (isTransferBusy())
        return;
    sliderValue = 0;
    // Relies on the list running from small to large, as findLargest does from the other end.
    // Hidden rows are skipped, so the result is the smallest entry that is currently shown.
    for (const auto &entry : sortedListInUse()) {
        if (entryVisible(entry)) {
            jumpToRow(sortedEntryRow(entry));
            break;
        }
    }
    // Sent even when no entry is visible, because the slider has moved in any case.
    Q_EMIT changed();
}

void SyncFolderCompareDlgState::findLargest()
{
    if (isTransferBusy())
        return;
    sliderValue = 1;
    const auto &list = sortedListInUse();
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        if (entryVisible(*it)) {
            jumpToRow(sortedEntryRow(*it));
            break;
        }
    }
    Q_EMIT changed();
}

// Needs exactly one selected row as the starting point. "Larger" means later in the sorted list,
// so a neighbour of the same size also counts as the next one.
void SyncFolderCompareDlgState::findLarger()
{
    if (isTransferBusy() || _selected.size() != 1 || sortedSizeList.isEmpty())
        return;
    const auto &list = sortedListInUse();
    const CompareItem *selected = _selected.first().get();
    int q = -1;
    for (int i = 0; i < list.size(); ++i) {
        if (sortedEntryRow(list.at(i)).get() == selected) {
            q = i;
            break;
        }
    }
    // The selected row need not be in the sorted list; then there is no place to search from and
    // nothing changes.
    if (q < 0)
        return;
    for (int i = q + 1; i < list.size(); ++i) {
        if (entryVisible(list.at(i))) {
            jumpToRow(sortedEntryRow(list.at(i)));
            if (list.size() > 1)
                sliderValue = std::clamp(double(q + 1) / double(list.size() - 1), 0.0, 1.0);
            Q_EMIT changed();
            return;
        }
    }
}

// Same search as findLarger, run towards the start of the list.
void SyncFolderCompareDlgState::findSmaller()
{
    if (isTransferBusy() || _selected.size() != 1 || sortedSizeList.isEmpty())
        return;
    const auto &list = sortedListInUse();
    const CompareItem *selected = _selected.first().get();
    int q = -1;
    for (int i = 0; i < list.size(); ++i) {
        if (sortedEntryRow(list.at(i)).get() == selected) {
            q = i;
            break;
        }
    }
    if (q < 0)
        return;
    for (int i = q - 1; i >= 0; --i) {
        if (entryVisible(list.at(i))) {
            jumpToRow(sortedEntryRow(list.at(i)));
            if (list.size() > 1)
                sliderValue = std::clamp(double(q - 1) / double(list.size() - 1), 0.0, 1.0);
            Q_EMIT changed();
            return;
        }
    }
}

void SyncFolderCompareDlgState::moveSlider(double value)
{
    if (isTransferBusy())
        return;
    sliderValue = std::clamp(value, 0.0, 1.0);
    // The slider spans only the entries that are shown, so its two ends always reach the smallest
    // and largest visible ones.
    QList<CompareItemPtr> kept;
    for (const auto &entry : sortedListInUse()) {
        if (entryVisible(entry))
            kept.append(sortedEntryRow(entry));
    }
    // Clamping above keeps the index within the list. With 5 shown entries, a value of 0.7 gives
    // 0.7 * 4 = 2.8, rounded to index 3.
    if (!kept.isEmpty())
        jumpToRow(kept.at(static_cast<int>(std::lround(sliderValue * double(kept.size() - 1)))));
    Q_EMIT changed();
}

QPair<QString, QString> SyncFolderCompareDlgState::percentTexts() const
{
    const auto &list = sortedListInUse();
    // The last size is the divisor below, so an empty list or a largest size of zero has to leave
    // here.
    if (list.isEmpty() || list.last().second <= 0)
        return {QStringLiteral("0%"), QStringLiteral("0%")};
    // The smallest entry as a share of the largest: sizes 50 and 200 give "25%" beside the fixed
    // "100%".
    const double share = double(list.first().second) / double(list.last().second) * 100.0;
    return {QString::number(std::lround(share)) + QLatin1Char('%'), QStringLiteral("100%")};
}

// ---- Copying and deleting ---------------------------------------------------------------------

bool SyncFolderCompareDlgState::locationsChangedSinceRun() const
{
    // Before the first run there is nothing to differ from, so the answer is false. Afterwards a
    // change to any of the four location fields makes the rows count as stale.
    return _hasRun
           && (leftRemoteName != _runLeftRemote || rightRemoteName != _runRightRemote || leftPath != _runLeftPath
               || rightPath != _runRightPath);
}

// Returns true when the action must not go on, and has then already asked for the message. Callers
// test it last, so the message appears only if nothing else stops the action.
bool SyncFolderCompareDlgState::refusesStaleRows()
{
    if (!locationsChangedSinceRun())
        return false;
    const AppLocalizations &l = AppLocalizations::of();
    Q_EMIT messageRequested(l.warning(), l.compareReloadFirst());
    return true;
}

bool SyncFolderCompareDlgState::copySelected(FileOperationType direction)
{
    if (isTransferBusy() || isComparing || refusesStaleRows())
        return false;
    logUsage(direction == FileOperationType::copyToRight ? "click_copy_to_right" : "click_copy_to_left");
    TransferItemsNotifier &queue = TransferItemsNotifier::instance();
    // The queue is emptied first, so the checks for queued items at the end do not count leftovers
    // from an earlier copy.
    queue.clearTransferItems();
    QHash<const CompareItem *, int> shown;
    for (int i = 0; i < visibleItems.size(); ++i)
        shown.insert(visibleItems.at(i).get(), i);
    // The loop runs over a copy, so a change to _selected while items are being queued cannot
    // disturb it.
    const QList<CompareItemPtr> rows = _selected;
    for (const CompareItemPtr &row : rows) {
        // Hidden rows are never copied, even if they are still selected; nor are rows whose type
        // does not fit the direction.
        if (!shown.contains(row.get()) || !takesCopy(row->type, direction))
            continue;
        // The locations come from the run that produced the rows, since the rows' paths belong to
        // those places.
        const auto item = makeTransferItem(row, direction, _runLeftRemote.value_or(QString()), _runLeftPath,
                                           _runRightRemote.value_or(QString()), _runRightPath);
        if (item)
            startTask(queue.addTransferItem(dialogRef ? dialogRef : QPointer<QObject>(this), *item), QStringLiteral("Queueing a compare transfer"));
    }
    // The tasks above are started but not awaited, so this sees only what has entered the queue by
    // now. If every row was skipped, the state stays unchanged and the method returns false.
    if (!queue.state().items.isEmpty())
        transferState = TransferState::start;
    fileOperationType = FileOperationType::none;
    Q_EMIT changed();
    return !queue.state().items.isEmpty();
}

// Keeps the selected rows that are shown, of a fitting type, and have an entry on that side, in
// selection order. An equal row therefore qualifies for either side, a copyToRight row only for
// the left.
QList<CompareItemPtr> SyncFolderCompareDlgState::rowsToDelete(bool leftSide) const
{
    QSet<const CompareItem *> shown;
    for (const CompareItemPtr &row : visibleItems)
        shown.insert(row.get());
    QList<CompareItemPtr> out;
    for (const CompareItemPtr &row : _selected) {
        if (shown.contains(row.get()) && takesDelete(row->type, leftSide) && (leftSide ? row->leftItem : row->rightItem))
            out.append(row);
    }
    return out;
}

QStringList SyncFolderCompareDlgState::deletePlaces(bool leftSide, const QList<CompareItemPtr> &rows) const
{
    const QString remote = (leftSide ? _runLeftRemote : _runRightRemote).value_or(QString());
    QStringList places;
    for (const CompareItemPtr &row : rows) {
        // A row without an entry on this side adds no place, so the list can be shorter than
        // `rows`.
        if (const CompactFileItemPtr &entry = leftSide ? row->leftItem : row->rightItem)
            places << RootGuard::quotedPlace(remote, entry->Path, entry->IsDir);
    }
    return places;
}

// Only hands the deletions to the tracker; the rows themselves change later, in
// applyFinishedDeletes. `rows` is taken by value because it must outlive the caller's list across
// the suspensions.
QCoro::Task<bool> SyncFolderCompareDlgState::deleteRows(bool leftSide, QList<CompareItemPtr> rows)
{
    QPointer<SyncFolderCompareDlgState> self(this);
    if (isTransferBusy() || isComparing || rows.isEmpty() || refusesStaleRows())
        co_return false;
    // Read once before the first suspension, so all deletions of this call carry the same
    // generation even if a new run begins meanwhile. applyFinishedDeletes collects results by the
    // current generation.
    const quint64 generation = _runGeneration;
    const QString remote = (leftSide ? _runLeftRemote : _runRightRemote).value_or(QString());
    CompareDeleteItemNotifier &tracker = CompareDeleteItemNotifier::instance();
    for (const CompareItemPtr &row : rows) {
        const CompactFileItemPtr &entry = leftSide ? row->leftItem : row->rightItem;
        QList<FileItemPtr> items;
        if (entry)
            items.append(makeFileItemFromCompactItem(*entry, remote));
        QCoro::Task<bool> request = tracker.addTransferItem(QPointer<QObject>(this), generation, row, items, leftSide);
        co_await request;
        // The object may have been destroyed while the coroutine was suspended, so no member may
        // be touched before this check.
        if (!self)
            co_return false;
    }
    _selected.clear();
    _selectedSet.clear();
    _anchor.reset();
    Q_EMIT selectionChanged();
    Q_EMIT changed();
    co_return true;
}

// Drops the entry of one side and retypes a row that still has the other: an equal row deleted on
// the left becomes copyToLeft, as only the right entry remains. A one-sided row loses its only
// entry and keeps its type; applyFinishedDeletes then removes it. Deleting on a side the row lacks
// changes nothing.
void SyncFolderCompareDlgState::applyDelete(CompareItem &row, bool leftSide)
{
    switch (row.type) {
    case FileComparisonType::equal:
    case FileComparisonType::notEqual:
        if (leftSide) {
            row.leftItem.reset();
            if (row.rightItem)
                row.type = FileComparisonType::copyToLeft;
        } else {
            row.rightItem.reset();
            if (row.leftItem)
                row.type = FileComparisonType::copyToRight;
        }
        break;
    case FileComparisonType::copyToRight:
        if (leftSide)
            row.leftItem.reset();
        break;
    case FileComparisonType::copyToLeft:
        if (!leftSide)
            row.rightItem.reset();
        break;
    case FileComparisonType::none:
        break;
    }
}

void SyncFolderCompareDlgState::applyFinishedDeletes()
{
    const QList<CompareDeleteDone> done = CompareDeleteItemNotifier::instance().takeCompleted(this, _runGeneration);
    if (done.isEmpty())
        return;
    bool removed = false;
    for (const CompareDeleteDone &d : done) {
        // The tracker's result does not keep the row alive; a row that has gone since the request
        // is skipped.
        const CompareItemPtr row = d.row.lock();
        if (!row)
            continue;
        // An empty error text is replaced by a fallback, so a failed row never carries an empty
        // deleteError.
        if (!d.success) {
            // The entry may still be there: the row stays as it was, marked.
            row->deleteError = d.error.isEmpty() ? QStringLiteral("delete failed") : d.error;
            continue;
        }
        applyDelete(*row, d.isLeftSide);
        if (!row->leftItem && !row->rightItem) {
            // The local `row` keeps the object alive after it leaves the list, so it can still be
            // taken out of the selection and the anchor below.
            removed = compareItems.removeOne(row) || removed;
            removeFromSelection(row.get());
            if (_anchor == row)
                _anchor.reset();
        }
    }
    (void)removed;
    // Needed even if no row was removed, since its signal makes views pick up changed types and
    // error marks. A retyped row keeps its visibility until toggleDisplay runs again.
    rebuildVisibleItems();
    Q_EMIT changed();
}

// ---- The copy run's status ---------------------------------------------------------------------

void SyncFolderCompareDlgState::resetTransferringData()
{
    fileOperationType = FileOperationType::none;
    transferStatusText.clear();
    transferDetailText.clear();
    transferProgress = 0;
    transferSpeed = 0;
    transferTotalSize = 0;
    transferReceivedSize = 0;
    isCloseRequested = false;
    preparingDots = 0;
    Q_EMIT changed();
}

// Takes a snapshot of the queue and may be called repeatedly during a run: it renews the status
// texts and writes finished copies back into their rows.
void SyncFolderCompareDlgState::checkTransfer(const TransferItemsInfo &info)
{
    const AppLocalizations &l = AppLocalizations::of();
    transferSpeed = info.totalSpeed;
    transferTotalSize = info.totalSize;
    transferReceivedSize = info.totalReceivedSize;
    transferProgress = compareProgress(transferReceivedSize, transferTotalSize);
    const qint64 percent = std::lround(transferProgress * 100.0);
    // An empty queue has zero of zero items complete and must not pass for a finished run.
    const bool ended = info.totalCount > 0 && info.totalCompleteCount >= info.totalCount;
    if (ended) {
        _selected.clear();
        _selectedSet.clear();
        _anchor.reset();
        const int errors = info.totalErrorCount;
        const int total = info.totalCount;
        // The complete count includes failed items, so successes are total minus errors: 10 items
        // with 2 errors read "8/10, 2 " and then the errors word, or the cancel word if closing
        // was requested.
        if (errors == 0)
            transferStatusText = QStringLiteral("%1/%2 ").arg(info.totalCompleteCount).arg(total) + l.copied()
                                 + QLatin1Char('.');
        else
            transferStatusText = QStringLiteral("%1/%2, %3 ").arg(total - errors).arg(total).arg(errors)
                                 + (isCloseRequested ? l.cancel() : l.errors()) + QLatin1Char('.');
    } else {
        // Names the item being worked on: 3 of 10 complete shows 4 of 10. The minimum matters for
        // an empty queue, which would otherwise show 1 of 0.
        transferStatusText = l.copyingItems(std::min(info.totalCompleteCount + 1, info.totalCount), info.totalCount);
    }
    QSet<const CompareItem *> rowsOfRun;
    bool anyCompleted = false;
    for (const TransferItem &t : info.items)
        anyCompleted = anyCompleted || t.isCompleted;
    // The set of current rows is built only when a completed item needs it, which spares a walk
    // over all rows on each earlier check.
    if (anyCompleted) {
        for (const CompareItemPtr &row : std::as_const(compareItems))
            rowsOfRun.insert(row.get());
    }
    for (const TransferItem &t : info.items) {
        if (!t.isCompleted)
            continue;
        const CompareItemPtr row = t.row.lock();
        // A row can still be alive without belonging to the current list, so the pointer alone is
        // not enough.
        if (!row || !rowsOfRun.contains(row.get()))
            continue;
        needsReload = true;
        if (!t.isSuccess) {
            // Items that fail after closing was requested are not marked as errors on their rows.
            if (!isCloseRequested)
                row->hasError = true;
            continue;
        }
        const bool toRight = t.operationType == FileOperationType::copyToRight;
        const FileItemPtr &src = toRight ? t.item.leftFileItem : t.item.rightFileItem;
        const FileItemPtr &dst = toRight ? t.item.rightFileItem : t.item.leftFileItem;
        CompactFileItemPtr &target = toRight ? row->rightItem : row->leftItem;
        // Every check goes over all completed items again. An item written below has no ID, so an
        // empty ID on an equal row tells that the work is already done.
        if (target && target->ID.isEmpty() && row->type == FileComparisonType::equal)
            continue; // written back at an earlier check
        // Builds the destination's entry from the source's data without another listing. dst->Path
        // is the destination folder here: "" gives "a.txt", "/" gives "/a.txt" and "docs" gives
        // "docs/a.txt".
        auto c = std::make_shared<CompactFileItem>();
        c->Name = src->Name;
        c->IsDir = src->IsDir;
        c->Size = src->Size;
        c->ModTime = src->ModTime;
        // Below the destination folder as its place names it, a leading
        // "/" kept.
        c->Path = dst->Path.isEmpty()          ? src->Name
                  : dst->Path.endsWith(u'/') ? dst->Path + src->Name
                                               : dst->Path + QLatin1Char('/') + src->Name;
        target = c;
        // A copied file now matches on both sides; a folder row keeps its type.
        if (!row->isDir)
            row->type = FileComparisonType::equal;
        row->hasError = false;
    }
    // Until the first bytes arrive transferState is left as it is and the text shows preparation.
    // An ended run takes this branch even with nothing received, for example when all its files
    // are empty.
    if (transferReceivedSize > 0 || ended) {
        transferState = ended ? TransferState::finish : TransferState::transferring;
        transferDetailText = QStringLiteral("%1%(").arg(percent) + readableFileSize(transferReceivedSize)
                             + QLatin1Char('/') + readableFileSize(transferTotalSize) + QStringLiteral(") ")
                             + l.completed() + QLatin1Char('.');
    } else {
        transferDetailText = QStringLiteral("Preparing copy") + QString(preparingDots, QLatin1Char('.'));
    }
    // The rows are shared objects changed in place, so the list needs no rebuild, only a signal to
    // redraw.
    if (anyCompleted)
        Q_EMIT visibleRowsChanged();
    Q_EMIT changed();
}

QString SyncFolderCompareDlgState::operationPreviewText() const
{
    const AppLocalizations &l = AppLocalizations::of();
    const QList<int> positions = selectedPositions();
    // With no operation chosen the text is just the number of selected rows that are shown, or
    // empty if there are none.
    if (fileOperationType == FileOperationType::none)
        return positions.isEmpty() ? QString() : l.itemsSelected(static_cast<int>(positions.size()));
    int count = 0;
    qint64 size = 0;
    for (int p : positions) {
        const CompareItem &row = *visibleItems.at(p);
        switch (fileOperationType) {
        case FileOperationType::copyToRight:
        case FileOperationType::copyToLeft:
            if (takesCopy(row.type, fileOperationType)) {
                const auto &src = fileOperationType == FileOperationType::copyToRight ? row.leftItem : row.rightItem;
                ++count;
                // A negative size counts as zero so that it cannot lower the total. For
                // copyToRight, a differing row of 100 bytes on the left, a copyToRight row of 50
                // and an equal row of 200 give 2 items and 150 bytes.
                size += src ? std::max<qint64>(src->Size, 0) : 0;
            }
            break;
        case FileOperationType::deleteLeftSide:
        case FileOperationType::deleteRightSide: {
            const bool left = fileOperationType == FileOperationType::deleteLeftSide;
            if (takesDelete(row.type, left)) {
                const auto &entry = left ? row.leftItem : row.rightItem;
                ++count;
                size += entry ? std::max<qint64>(entry->Size, 0) : 0;
            }
            break;
        }
        case FileOperationType::none:
            break;
        }
    }
    const QString sizeText = QStringLiteral(" (") + readableFileSize(size) + QLatin1Char(')');
    switch (fileOperationType) {
    case FileOperationType::copyToRight:
        return l.copyItemsRight(count) + sizeText;
    case FileOperationType::copyToLeft:
        return l.copyItemsLeft(count) + sizeText;
    // Stands for both delete directions, since none has already returned above.
    default:
        return QStringLiteral("Delete %1 items").arg(count) + sizeText;
    }
}

QString SyncFolderCompareDlgState::sideSummaryText(bool left) const
{
    const AppLocalizations &l = AppLocalizations::of();
    return QStringLiteral("%1 ").arg(left ? leftFolderCount : rightFolderCount) + l.folder()
           + QStringLiteral(", %1 ").arg(left ? leftFileCount : rightFileCount) + l.files() + QStringLiteral(", ")
           + readableFileSize(left ? leftTotalSize : rightTotalSize);
}
