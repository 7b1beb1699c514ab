/*
 * Loads, sorts and tracks the selection of one folder listing. A load awaits the lister, builds a
 * snapshot of rows and figures, swaps it in and then signals; a sort reorders the rows in hand.
 * Both are coroutines during which the object may change or be destroyed, so after each wait they
 * check a guarded pointer and a generation number before touching members. The selection is kept
 * twice, as a list in order of selection and as a pointer set for quick lookup, and select() and
 * deselect() keep the two in step.
 */
#include "controller/explorer/explorer_list_state.h"

#include "controller/api_listing.h"
#include "util/dprint.h"
#include "util/listing_worker.h"
#include "service/explorer/local_cloud_folders.h"
#include "util/started_task.h"

#include <QHash>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

QCoro::Task<ExplorerListState::Listing> ExplorerListState::listWithRclone(FileItemPtr folder)
{
    QString error;
    Listing out;
    out.items = co_await fetchChildFileItemsOrFailure(folder, false, false, std::nullopt, 3, false, &error);
    // A failure without a message gets a general one, so missing items always come with some text.
    if (!out.items)
        out.error = error.isEmpty() ? QStringLiteral("the folder could not be listed") : error;
    co_return out;
}

// No load starts here, yet the loading flag begins as true: the owner must start the first load,
// and sortBy() does nothing until it ends. Because the given folder also counts as shown,
// updateFolder() with the same root and path will not load it either.
ExplorerListState::ExplorerListState(QList<RemoteItemPtr> rootItems, RemoteItemPtr selectedRoot, FileItemPtr folder,
                                     int panelIndex, int tabIndex, QObject *parent)
    : QObject(parent), _rootItems(std::move(rootItems)), _currentRemoteItem(std::move(selectedRoot)),
      _currentFolder(folder), _shownFolder(folder), _panelIndex(panelIndex), _tabIndex(tabIndex),
      _lister(&ExplorerListState::listWithRclone)
{
}

QString ExplorerListState::rootPath() const
{
    return _currentRemoteItem ? rootFolderPath(*_currentRemoteItem) : QString();
}

void ExplorerListState::setLoadingFlag(bool on)
{
    // Only real changes are signalled, so a load that overtakes another does not announce loading
    // twice.
    if (_loading == on)
        return;
    _loading = on;
    Q_EMIT loadingChanged(on);
}

void ExplorerListState::setLoading()
{
    setLoadingFlag(true);
}

QCoro::Task<> ExplorerListState::loadListChildren()
{
    const int generation = ++_generation;
    setLoadingFlag(true);
    QPointer<ExplorerListState> self = this;
    // Folder, root and sort are copied now because the members may change during the waits; a
    // double click, for instance, moves _currentFolder.
    const FileItemPtr folder = _currentFolder;
    const QString root = rootPath();
    const std::optional<SortColumn> sort = _sort;

    Listing listing = co_await _lister(folder);
    // The pointer is tested first, since reading _generation of a destroyed object would be
    // invalid. An overtaken load leaves the loading flag alone, as the newer load still needs it.
    if (!self || _generation != generation)
        co_return;
    if (!listing.items) {
        _loadError = listing.error;
        appLogError(QStringLiteral("ExplorerListState: Failed to load data: ") + listing.error);
        Q_EMIT loadFailed(QStringLiteral("Failed to load data: ") + listing.error);
        setLoadingFlag(false);
        co_return;
    }
    QList<FileItemPtr> entries = std::move(*listing.items);
    // Done before the snapshot is built, so that the added entries are counted and sorted with the
    // rest.
    injectLocalCloudFolders(entries, folder);
    // Counting, finding duplicates and ordering 100,000 entries take longer
    // than a frame: they run on a worker thread.
    ListingSnapshot snapshot;
    if (entries.size() > 2000) {
        // The future is named: g++ 12 destroys the captures of a lambda
        // that is a temporary of the awaited expression twice.
        QFuture<ListingSnapshot> building = QtConcurrent::run(&listingWorker(), [entries, folder, root, sort]() {
            return buildListingSnapshot(entries, folder, root, sort);
        });
        snapshot = co_await building;
        // The second wait needs the same check again: a newer load may have begun while the worker
        // was busy.
        if (!self || _generation != generation)
            co_return;
    } else {
        snapshot = buildListingSnapshot(entries, folder, root, sort);
    }
    // A sort chosen while this load ran wins over the one it started with.
    if (_sort != sort)
        snapshot.children = resortRows(snapshot.children, _sort);
    // From here to the signal nothing waits, so listeners find rows and figures of the same load.
    _children = std::move(snapshot.children);
    _duplicateNames = std::move(snapshot.duplicateNames);
    _numFiles = snapshot.numFiles;
    _numFolders = snapshot.numFolders;
    _totalSize = snapshot.totalSize;
    _loadError.clear();
    _loaded = true;
    ++_sortGeneration; // a sort of the old rows is stale now
    // The rows are announced before the selection is remapped: the table model must hold the new
    // rows when selectionChanged makes it announce them.
    Q_EMIT rowsReplaced();
    remapSelection();
    setLoadingFlag(false);
}

void ExplorerListState::reloadRequired(const QString &path)
{
    // The folder object is shared, so a copy gets the new path; writing to the original would also
    // change it for its other holders, such as _shownFolder. _currentFolder must not be null.
    auto folder = std::make_shared<FileItem>(*_currentFolder);
    folder->Path = path;
    _currentFolder = folder;
    clearSelection();
    startTask(loadListChildren(), QStringLiteral("Listing a folder"));
}

void ExplorerListState::updateFolder(RemoteItemPtr selectedRoot, FileItemPtr folder)
{
    // Two absent roots count as equal, an absent and a present one do not, and two present ones
    // are compared by value. This must come before selectedRoot is moved away.
    const bool sameRoot = (!_currentRemoteItem && !selectedRoot)
        || (_currentRemoteItem && selectedRoot && *_currentRemoteItem == *selectedRoot);
    _currentRemoteItem = std::move(selectedRoot);
    // The comparison uses _shownFolder because a double click has already moved _currentFolder.
    // With "a" shown and "a/b" opened, _currentFolder is "a/b" at once; comparing with it would
    // find no change and skip the load.
    const bool samePath = _shownFolder && folder && _shownFolder->Path == folder->Path;
    _shownFolder = folder;
    if (sameRoot && samePath)
        return;
    _currentFolder = folder;
    clearSelection();
    startTask(loadListChildren(), QStringLiteral("Listing a folder"));
}

std::optional<SortColumn> ExplorerListState::nextSort(std::optional<SortColumn> current, ColumnId clicked)
{
    // A different column always starts ascending: size descending followed by a click on name
    // gives name ascending.
    if (!current || current->column != clicked)
        return SortColumn{clicked, true};
    if (current->ascending)
        return SortColumn{clicked, false};
    return std::nullopt;
}

QCoro::Task<> ExplorerListState::sortBy(std::optional<SortColumn> sort)
{
    if (_loading)
        co_return;
    _sort = sort;
    const int generation = ++_sortGeneration;
    QPointer<ExplorerListState> self = this;
    QList<FileItemPtr> rows = _children;
    if (rows.size() > 2000) {
        QFuture<QList<FileItemPtr>> sorting =
            QtConcurrent::run(&listingWorker(), [rows, sort]() { return resortRows(rows, sort); });
        rows = co_await sorting;
        // A later sort, or a load applied meanwhile, has raised the number; storing this result
        // would bring back old rows or an old order.
        if (!self || _sortGeneration != generation)
            co_return;
    } else {
        rows = resortRows(rows, sort);
    }
    _children = std::move(rows);
    Q_EMIT rowsReordered();
}

// ---- Selection -------------------------------------------------------------------

void ExplorerListState::clearSelection()
{
    // An empty selection gives no signal. The anchor is kept, so a later Shift click can still
    // extend from it.
    if (_selection.isEmpty())
        return;
    _selection.clear();
    _selected.clear();
    Q_EMIT selectionChanged();
}

// Neither this nor deselect() signals; the caller does so once after its whole change.
void ExplorerListState::select(const FileItemPtr &row)
{
    if (_selected.contains(row.get()))
        return;
    _selected.insert(row.get());
    _selection << row;
}

void ExplorerListState::deselect(const FileItemPtr &row)
{
    if (!_selected.remove(row.get()))
        return;
    _selection.removeOne(row);
}

void ExplorerListState::replaceSelection(const QList<FileItemPtr> &rows)
{
    _selection.clear();
    _selected.clear();
    for (const FileItemPtr &r : rows)
        select(r);
    Q_EMIT selectionChanged();
}

void ExplorerListState::remapSelection()
{
    if (_selection.isEmpty() && !_anchor)
        return;
    QHash<QString, FileItemPtr> byPath;
    byPath.reserve(_children.size());
    // Row 0 is the dot row and is left out. Going backwards lets the earliest row win a shared
    // path, since insert() overwrites: with rows 3 and 5 on one path, row 3 remains.
    for (qsizetype i = _children.size() - 1; i >= 1; --i)
        byPath.insert(_children[i]->Path, _children[i]);
    QList<FileItemPtr> kept;
    for (const FileItemPtr &s : std::as_const(_selection)) {
        // A path that is gone from the new rows yields null, and its row drops out of the
        // selection.
        if (const FileItemPtr r = byPath.value(s->Path))
            kept << r;
    }
    _anchor = _anchor ? byPath.value(_anchor->Path) : nullptr;
    replaceSelection(kept);
}

void ExplorerListState::onDataRowSingleTap(const FileItemPtr &row, bool ctrl, bool shift)
{
    if (row->IsDir && row->Name == QLatin1String("..")) {
        // The row is opened as a normal folder, so its name becomes the last part of its path:
        // "a/b" gives "b". This changes the shared row object itself.
        row->Name = row->Path.section(QLatin1Char('/'), -1);
        _currentFolder = row;
        Q_EMIT folderOpened(row);
        return;
    }
    if (row->Name == QLatin1String("."))
        return;
    if (ctrl) {
        if (isSelected(row))
            deselect(row);
        else
            select(row);
        Q_EMIT selectionChanged();
        return;
    }
    if (shift) {
        const qsizetype a = _anchor ? _children.indexOf(_anchor) : -1;
        const qsizetype b = _children.indexOf(row);
        // Without an anchor among the current rows there is no range, and the selection stays as
        // it was.
        if (a < 0 || b < 0)
            return;
        QList<FileItemPtr> range;
        // The range includes both ends and the anchor does not move: with the anchor at row 5,
        // Shift clicks on 2 and then 8 select 2 to 5 and then 5 to 8.
        for (qsizetype i = std::min(a, b); i <= std::max(a, b); ++i)
            range << _children[i];
        replaceSelection(range);
        return;
    }
    // A plain click on the only selected row deselects it.
    if (_selection.size() == 1 && _selection.first() == row) {
        clearSelection();
        return;
    }
    _anchor = row;
    replaceSelection({row});
}

void ExplorerListState::onDataRowDoubleTap(const FileItemPtr &row)
{
    if (row->IsDir) {
        _currentFolder = row;
        Q_EMIT folderOpened(row);
        return;
    }
    Q_EMIT downloadRequested({row});
}

void ExplorerListState::setRowTicked(const FileItemPtr &row, bool ticked)
{
    // Keeping dot rows out here matters to headerTick(), which compares the selection with the
    // entry rows.
    if (isDotRow(*row))
        return;
    if (ticked)
        select(row);
    else
        deselect(row);
    Q_EMIT selectionChanged();
}

ExplorerListState::HeaderTick ExplorerListState::headerTick() const
{
    // One row is taken off for the dot row: of 11 rows, 10 selected means ticked and 3 means
    // indeterminate. The size check keeps a listing with just the dot row from counting as ticked,
    // since 0 would equal 0.
    if (_children.size() > 1 && _selection.size() == _children.size() - 1)
        return HeaderTick::ticked;
    return _selection.isEmpty() ? HeaderTick::unticked : HeaderTick::indeterminate;
}

void ExplorerListState::onHeaderTickClicked()
{
    if (headerTick() != HeaderTick::unticked) {
        appLogDebug(QStringLiteral("onChanged: false"));
        clearSelection();
        return;
    }
    appLogDebug(QStringLiteral("onChanged: true"));
    QList<FileItemPtr> all;
    all.reserve(_children.size());
    for (const FileItemPtr &r : std::as_const(_children)) {
        if (!isDotRow(*r))
            all << r;
    }
    replaceSelection(all);
}

void ExplorerListState::pressOutsideRows(bool ctrl)
{
    if (!ctrl)
        clearSelection();
}
