/*
 * Runs the comparison of two folder locations and keeps its rows, counters and display flags,
 * reporting progress through Qt signals. A start freezes the two locations, refuses pairs that
 * cannot be compared, loads the exclude filter and picks a hash if asked; the comparator's batches
 * then flow through the filter into the row lists and counters. Ending a run sorts the per-folder
 * change figures and collects extension statistics. Because the run is a coroutine, the object may
 * be gone or a newer run begun after each co_await, so the generation number is checked before
 * state is touched again.
 */
#include "controller/compare/sync_folder_compare_state.h"

#include "controller/connection_controller.h"
#include "controller/places/place_guard.h"
#include "model/place.h"
#include "model/root_guard.h"

#include "controller/api.h"
#include "controller/compare/compare_retrieving_notifier.h"
#include "controller/compare/filter_settings_notifier.h"
#include "controller/fetch_remote_list.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "model/remote_item.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "util/rclone_path.h"
#include "util/started_task.h"

#include <QPointer>

#include <algorithm>

namespace {
// The position in this array ties a key to its flag: loadDisplayPreferences and
// saveDisplayPreferences list the flags in the same order. Reordering one of the three alone would
// swap settings, and renaming a key would lose the stored value.
const char *const kDisplayKeys[] = {"isShowCopyToRight", "isShowDelete", "isShowCopyToLeft",
                                    "isShowEqual",       "isShowNotEqual", "isShowError"};

// Turns a remote's name into the form kept in the state. "gdrive:" becomes "gdrive", while "" and
// ":" both become nullopt, which startComparison later treats as a side not yet chosen. One colon
// is removed, so "a::" keeps one.
std::optional<QString> nonEmptyRemote(QString name)
{
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

void logEvent(const char *name, std::optional<QJsonObject> params = std::nullopt)
{
    UsageDataCollector::instance().logEvent(QString::fromLatin1(name), params);
}

// Either mark is enough, so an item counts as local by its flag or by its type.
bool isLocalSide(const RemoteItem &item)
{
    return item.isLocal || item.remoteType == QLatin1String("local");
}

// Drops entries at 0 and orders the rest by value. The map is walked by ascending key and the sort
// is stable, so equal values stay in row order: {0:3, 4:0, 7:1, 9:3} gives (7,1), (0,3), (9,3).
QList<QPair<int, qint64>> sortedEntries(const QMap<int, qint64> &map)
{
    QList<QPair<int, qint64>> out;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.value() > 0)
            out.append({it.key(), it.value()});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    return out;
}

// The `fs` text of a whole location for rclone's size query; a local root
// stays an absolute path.
QString locationFs(const QString &remote, const QString &path)
{
    return makeFsString(remote, path).first;
}
} // namespace

SyncFolderCompareDlgState::SyncFolderCompareDlgState(const QString &leftRemote, const QString &leftPathIn,
                                                     const QString &rightRemote, const QString &rightPathIn,
                                                     QObject *parent)
    : QObject(parent)
{
    // A side without a chosen place stays empty (the run asks for one); it
    // never falls back to the other side's remote and so to its root.
    leftRemoteName = nonEmptyRemote(leftRemote);
    rightRemoteName = nonEmptyRemote(rightRemote);
    leftPath = leftPathIn;
    rightPath = rightPathIn;
    // Created here so that the destructor, resetRun and stopComparison can use it without a null
    // check. The locations given now are provisional: startComparison hands over the run's own
    // before it walks.
    _comparator = std::make_unique<FolderComparator>(leftRemoteName.value_or(QString()), leftPath,
                                                     rightRemoteName.value_or(QString()), rightPath);
}

SyncFolderCompareDlgState::~SyncFolderCompareDlgState()
{
    // A walk under way ends at its next check and reports nothing more.
    _comparator->setStopped(true);
}

// Stores the location and starts nothing. The frozen copies of the run stay as they are, which is
// how a difference between the named folders and the rows shown can be noticed.
void SyncFolderCompareDlgState::setLocation(bool left, const QString &remoteName, const QString &path)
{
    (left ? leftRemoteName : rightRemoteName) = nonEmptyRemote(remoteName);
    (left ? leftPath : rightPath) = path;
    Q_EMIT changed();
}

void SyncFolderCompareDlgState::pickLocation(bool left, const QString &remoteName, const QString &path)
{
    setLocation(left, remoteName, path);
    // Picking the place the run already compared keeps its rows instead of listing everything
    // again.
    if (!locationsChangedSinceRun())
        return;
    // A new run would clear the rows the copy still works on, so the new location is kept and the
    // run is left to a later Reload.
    if (isTransferBusy()) {
        needsReload = true;
        Q_EMIT changed();
        return;
    }
    transferState = TransferState::none;
    // A QCoro task starts eagerly: startComparison has already run up to its first suspension when
    // startTask receives it. The changed signals sent during that stretch still show the old
    // needsReload, hence the one after it is cleared.
    startTask(startComparison(), QStringLiteral("Comparing the folders"));
    needsReload = false;
    Q_EMIT changed();
}

// ---- Display toggles ------------------------------------------------------

void SyncFolderCompareDlgState::loadDisplayPreferences()
{
    Preferences &p = Preferences::instance();
    bool *fields[] = {&isShowCopyToRight, &isShowDelete, &isShowCopyToLeft,
                      &isShowEqual,       &isShowNotEqual, &isShowError};
    // A key that was never stored reads as false; with all of them missing, every toggle is off
    // and applyVisibilityPhase1 shows every row.
    for (size_t i = 0; i < std::size(kDisplayKeys); ++i)
        *fields[i] = p.getBool(QString::fromLatin1(kDisplayKeys[i])).value_or(false);
    Q_EMIT changed();
}

void SyncFolderCompareDlgState::saveDisplayPreferences() const
{
    Preferences &p = Preferences::instance();
    // Same order as kDisplayKeys, since the loop pairs the two by index.
    const bool values[] = {isShowCopyToRight, isShowDelete, isShowCopyToLeft, isShowEqual, isShowNotEqual, isShowError};
    for (size_t i = 0; i < std::size(kDisplayKeys); ++i)
        p.setBool(QString::fromLatin1(kDisplayKeys[i]), values[i]);
}

void SyncFolderCompareDlgState::applyVisibilityPhase1(CompareItem &row) const
{
    // With none of these five toggles on there is no filter, so the row is shown. isShowDelete is
    // stored with the others but does not take part here: switched on alone, it still leaves every
    // row visible.
    if (!isShowCopyToRight && !isShowCopyToLeft && !isShowEqual && !isShowNotEqual && !isShowError) {
        row.isVisible = true;
        return;
    }
    switch (row.type) {
    case FileComparisonType::copyToRight:
        row.isVisible = isShowCopyToRight;
        break;
    case FileComparisonType::copyToLeft:
        row.isVisible = isShowCopyToLeft;
        break;
    case FileComparisonType::equal:
        row.isVisible = isShowEqual;
        break;
    case FileComparisonType::notEqual:
        row.isVisible = isShowNotEqual;
        break;
    case FileComparisonType::none:
        // A row of type none without an error keeps the visibility it had; no toggle decides about
        // it here.
        if (row.hasError)
            row.isVisible = isShowError;
        break;
    }
}

// ---- The run -----------------------------------------------------------------

void SyncFolderCompareDlgState::resetRun()
{
    // Selections of the view go with the rows (rowsReset). A walk of an
    // earlier run ends at its next check.
    _comparator->setStopped(true);
    // The same comparator serves the next run, so the stop is lifted again before that run's walk
    // begins.
    _comparator->setStopped(false);
    failedListing.reset();
    leftFolderCount = leftFileCount = leftTotalSize = 0;
    rightFolderCount = rightFileCount = rightTotalSize = 0;
    currentFolderIndex = 0;
    filteredOutCount = 0;
    folderChangedSizes.clear();
    folderChangedCounts.clear();
    sortedSizeList.clear();
    sortedCountList.clear();
    compareItems.clear();
    visibleItems.clear();
    // The list holds the selection order and the set answers isSelected; they describe the same
    // rows and must be emptied together.
    _selected.clear();
    _selectedSet.clear();
    _anchor.reset();
    _sortedRows.clear();
    // Sent last, so that a slot reading the lists or counters finds them already empty.
    Q_EMIT rowsReset();
}

QCoro::Task<> SyncFolderCompareDlgState::startComparison()
{
    QPointer<SyncFolderCompareDlgState> self(this);
    // Taking a new generation and making it the live one supersedes any run before it. If run 3 is
    // waiting when run 4 starts, run 3 wakes, finds _liveRun is 4 and leaves without a word; its
    // late batches are refused by the same test.
    const quint64 gen = ++_runGeneration;
    _liveRun = gen;
    const QString leftRemote = leftRemoteName.value_or(QString());
    const QString rightRemote = rightRemoteName.value_or(QString());
    const FetchRemoteList &remotes = FetchRemoteList::instance();
    logEvent("on_start_comparison",
             QJsonObject{{QStringLiteral("src"), remotes.getRemoteType(leftRemote).value_or(QString())},
                         {QStringLiteral("dst"), remotes.getRemoteType(rightRemote).value_or(QString())}});

    isComparing = true;
    isStopRequested = false;
    resetRun();
    // The run works from these copies, so a setLocation call during the walk changes neither what
    // is listed nor which places the rows belong to.
    _runLeftPath = leftPath;
    _runRightPath = rightPath;
    _runLeftRemote = leftRemoteName;
    _runRightRemote = rightRemoteName;
    _hasRun = true;
    _comparator->setRemote(leftRemote, rightRemote);
    _comparator->setFolderPath(_runLeftPath, _runRightPath);
    CompareRetrievingNotifier::instance().clearValue();
    Q_EMIT changed();

    const AppLocalizations &l = AppLocalizations::of();
    // A side without a remote cannot be listed: asked to choose, as for two
    // equal locations.
    if (leftRemote.isEmpty() || rightRemote.isEmpty()
        || (leftRemote == rightRemote && _runLeftPath == _runRightPath)) {
        // The run is closed before the message goes out, so a slot that shows it already finds
        // isComparing false.
        endWithoutListing();
        Q_EMIT messageRequested(l.compareSelectRemote(), l.compareSelectRemoteAndPath());
        co_return;
    }

    // One folder through two names (an alias and the folder, two remotes of
    // one server, a server of this machine's folder) is no comparison: its
    // rows would copy and delete a file onto itself. Judged by what the two
    // reach, before anything is listed.
    {
        const ConnectionInfoPtr rclone = ConnectionController::instance().selectedConnection();
        RootGuard::Hit hit;
        std::optional<Place> left = Place::read(rclone, leftRemote, _runLeftPath, &hit);
        // The right side is read only when the left one succeeded; otherwise hit would no longer
        // surely describe the left side's refusal.
        std::optional<Place> right = left ? Place::read(rclone, rightRemote, _runRightPath, &hit) : std::nullopt;
        std::optional<RootGuard::Hit> refused;
        if (!left || !right) {
            refused = hit;
        } else {
            const PlaceGuard::Judged<CheckedPair> judged =
                co_await PlaceGuard::judge(PlaceGuard::PairAction::compare, std::move(*left), std::move(*right));
            refused = judged.hit;
        }
        // The judging may suspend, and meanwhile the dialog can close, Stop can be pressed or
        // another run can start. self must be tested first, because _liveRun belongs to the object
        // that may be gone.
        if (!self || _liveRun != gen)
            co_return;
        if (refused) {
            appLogError(QStringLiteral("SyncFolderCompareDlg: not compared: ")
                        + RootGuard::describe(*refused, PlaceGuard::actionText(PlaceGuard::PairAction::compare)));
            endWithoutListing();
            Q_EMIT messageRequested(l.error(), PlaceGuard::refusalText(*refused));
            co_return;
        }
    }

    // rclone's file totals, beside the listing; a total of an older run is dropped.
    const auto addTotal = [self, gen](qint64 n) {
        // Tested against _runGeneration, not _liveRun: a total that arrives after the run has
        // ended still belongs to the rows on show and may complete their figure. Only a newer run
        // makes it stale.
        if (self && self->_runGeneration == gen)
            CompareRetrievingNotifier::instance().addFileCount(n);
    };
    startTask(API::getTotalSize(locationFs(leftRemote, _runLeftPath), addTotal), QStringLiteral("Counting the left side's files"));
    startTask(API::getTotalSize(locationFs(rightRemote, _runRightPath), addTotal), QStringLiteral("Counting the right side's files"));

    try {
        // Read once per run, so rules edited during the walk cannot filter later batches
        // differently from earlier ones.
        _runFilter = CompareExcludeFilter::fromRules(FilterSettingsNotifier::instance().loadFilters());
    } catch (const FilterFormatError &e) {
        appLogError(QStringLiteral("SyncFolderCompareDlg: exclude rule rejected: ") + e.message());
        endWithoutListing();
        Q_EMIT messageRequested(l.filter(), e.message());
        co_return;
    }

    // Stays empty when hashes are not asked for, and also when chooseHashType finds none that
    // suits both sides.
    std::optional<QString> hashType;
    if (useHashes) {
        const RemoteItemPtr leftItem = remotes.resolveRemoteItem(leftRemote);
        const RemoteItemPtr rightItem = remotes.resolveRemoteItem(rightRemote);
        if (!leftItem || !rightItem) {
            appLogError(QStringLiteral("SyncFolderCompareDlg: cannot compare hashes, remote not found: ")
                        + (leftItem ? rightRemote : leftRemote));
            endWithoutListing();
            co_return;
        }
        hashType = chooseHashType(*leftItem, *rightItem);
    }

    // Built outside the co_await expression: g++ 12 may destroy a temporary
    // there twice.
    FolderComparator::BatchSink sink = [self, gen](CompareBatch batch) {
        // The order matters: a destroyed state must not be touched, and a batch of a run that is
        // over must not reach the new run's rows. In both cases the walk gets false as its answer.
        return self && self->_liveRun == gen && self->consumeBatch(std::move(batch));
    };
    QCoro::Task<FolderComparator::Outcome> walk =
        _comparator->compareFolders(_runLeftPath, _runRightPath, hashType, std::move(sink));
    const FolderComparator::Outcome outcome = co_await walk;
    // Closed, stopped or superseded meanwhile: whoever ended it has said all.
    if (!self || _liveRun != gen)
        co_return;
    if (outcome.failedListing) {
        // Set before finishRun, whose changed signals make the bars read statusText; set later,
        // they would first show a partial run as retrieved. The rows received before the failure
        // stay and enter the statistics.
        failedListing = outcome.failedListing;
        finishRun(false);
        Q_EMIT messageRequested(l.error(), l.failedToFetchFileItems(*outcome.failedListing));
        co_return;
    }
    finishRun(true);
}

// For runs that end before any row exists: unlike finishRun it sorts nothing, collects no
// statistics and sends neither runFinished nor the completion message.
void SyncFolderCompareDlgState::endWithoutListing()
{
    _liveRun = 0;
    isComparing = false;
    Q_EMIT changed();
}

void SyncFolderCompareDlgState::stopComparison()
{
    logEvent("on_stop_comparison");
    _comparator->setStopped(true);
    isStopRequested = true;
    // With a run in progress, its rows so far are closed here and now, without waiting for the
    // walk. finishRun sets _liveRun to 0, so the coroutine that wakes later no longer matches and
    // does not finish the run a second time.
    if (_liveRun)
        finishRun(true);
    else
        Q_EMIT changed();
}

void SyncFolderCompareDlgState::reload()
{
    // Starting over would empty the rows under a busy copy run.
    if (isTransferBusy())
        return;
    logEvent("click_start_comparison");
    transferState = TransferState::none;
    startTask(startComparison(), QStringLiteral("Comparing the folders"));
    needsReload = false;
    Q_EMIT changed();
}

bool SyncFolderCompareDlgState::consumeBatch(CompareBatch batch)
{
    if (isStopRequested)
        return false;
    // The filter comes before any counting, so excluded entries reach neither the rows nor the
    // per-side counters; filteredOutCount is handed over to account for them in comparedCount.
    if (_runFilter.isActive())
        batch = _runFilter.apply(batch, _runLeftPath, _runRightPath, filteredOutCount);
    // Remembered so the view can be told exactly which rows are new. With 40 visible rows and a
    // batch of 10 of which 3 are visible, rowsAppended(40, 3) is sent; a batch with none visible
    // sends no such signal.
    const int firstVisible = static_cast<int>(visibleItems.size());
    for (const CompareItemPtr &row : std::as_const(batch)) {
        // Taken before the append, so it is the row's own index in compareItems, the key under
        // which countRow files a folder.
        const int position = static_cast<int>(compareItems.size());
        compareItems.append(row);
        countRow(*row, position);
        applyVisibilityPhase1(*row);
        if (row->isVisible)
            visibleItems.append(row);
    }
    const int added = static_cast<int>(visibleItems.size()) - firstVisible;
    if (added > 0)
        Q_EMIT rowsAppended(firstVisible, added);
    Q_EMIT changed();
    return true;
}

void SyncFolderCompareDlgState::finishRun(bool showCompletion)
{
    // Cleared first, so that anything reacting to the signals below already finds the run over and
    // no further batch is taken.
    _liveRun = 0;
    sortFolderList();
    isComparing = false;
    Q_EMIT changed();
    if (showCompletion && SettingsController::instance().state()->showComparisonCompleted)
        Q_EMIT completionRequested(completionCounts());
    collectLeftExtensionStats();
    collectRightExtensionStats();
    Q_EMIT changed();
    // Comes after the statistics, so a slot on this signal can read the sorted lists and both
    // extension maps.
    Q_EMIT runFinished();
}

// ---- Statistics -----------------------------------------------------------------

void SyncFolderCompareDlgState::countRow(const CompareItem &row, int position)
{
    const CompactFileItem *l = row.leftItem.get();
    const CompactFileItem *r = row.rightItem.get();
    // An unreported size (-1) adds nothing to the byte totals.
    const auto bytes = [](const CompactFileItem *item) { return std::max<qint64>(item->Size, 0); };
    bool folderRow = false;
    if (l && !r) {
        if (l->IsDir) {
            ++leftFolderCount;
            folderRow = true;
        } else {
            ++leftFileCount;
            leftTotalSize += bytes(l);
            // A file found on one side alone counts as a change of the folder row that came last.
            checkChangeFilesInFolder(bytes(l));
        }
    } else if (!l && r) {
        if (r->IsDir) {
            ++rightFolderCount;
            folderRow = true;
        } else {
            ++rightFileCount;
            rightTotalSize += bytes(r);
            checkChangeFilesInFolder(bytes(r));
        }
    } else if (l && r) {
        // A folder on either side makes this a folder row. If the other side holds a file of that
        // name, the file enters neither the file counts nor the byte totals here.
        if (l->IsDir || r->IsDir) {
            leftFolderCount += l->IsDir ? 1 : 0;
            rightFolderCount += r->IsDir ? 1 : 0;
            folderRow = true;
        } else {
            ++leftFileCount;
            leftTotalSize += bytes(l);
            ++rightFileCount;
            rightTotalSize += bytes(r);
            // For a pair, a difference in size is what counts as a change, and the left size is
            // what is added: 500 bytes against 700 adds 500. An unreported left size adds one
            // change and 0 bytes.
            if (l->Size != r->Size)
                checkChangeFilesInFolder(bytes(l));
        }
    }
    if (folderRow) {
        // Files that follow are booked on this row until the next folder row arrives, so the
        // figures depend on the order in which the rows come in.
        currentFolderIndex = position;
        folderChangedCounts[position] = 0;
        folderChangedSizes[position] = 0;
    }
}

void SyncFolderCompareDlgState::checkChangeFilesInFolder(qint64 bytes)
{
    // Before the first folder row there is nothing to book on. Without this test, operator[] would
    // create an entry for row 0, which may be a file.
    if (folderChangedCounts.isEmpty())
        return;
    folderChangedCounts[currentFolderIndex] += 1;
    folderChangedSizes[currentFolderIndex] += bytes;
}

void SyncFolderCompareDlgState::sortFolderList()
{
    sortedCountList = sortedEntries(folderChangedCounts);
    sortedSizeList = sortedEntries(folderChangedSizes);
    // The sorted lists carry positions; this maps each of them to its row, so a later lookup need
    // not index compareItems. A folder in both lists is inserted twice with the same row.
    _sortedRows.clear();
    for (const auto *list : {&sortedCountList, &sortedSizeList}) {
        for (const auto &entry : *list) {
            if (entry.first >= 0 && entry.first < compareItems.size())
                _sortedRows.insert(entry.first, compareItems.at(entry.first));
        }
    }
}

// The part after the last dot, in lower case: "a.tar.GZ" gives "gz" and ".profile" gives
// "profile". A name without a dot or ending in one falls under "(no ext)".
QString SyncFolderCompareDlgState::extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    return ext.isEmpty() ? QStringLiteral("(no ext)") : ext;
}

void SyncFolderCompareDlgState::collectLeftExtensionStats()
{
    QMap<QString, qint64> stats;
    // Walks all rows, not just the visible ones, so the toggles do not affect the figures. A file
    // present on both sides is counted in the left map and in the right one.
    for (const CompareItemPtr &row : std::as_const(compareItems)) {
        if (row->leftItem && !row->leftItem->IsDir)
            ++stats[extensionOf(row->leftItem->Name)];
    }
    leftExtensionStats = stats;
    UsageDataCollector::instance().logFileExtensionStats(QStringLiteral("compare_left_ext_stat"), stats);
    Q_EMIT changed();
}

void SyncFolderCompareDlgState::collectRightExtensionStats()
{
    QMap<QString, qint64> stats;
    for (const CompareItemPtr &row : std::as_const(compareItems)) {
        if (row->rightItem && !row->rightItem->IsDir)
            ++stats[extensionOf(row->rightItem->Name)];
    }
    rightExtensionStats = stats;
    UsageDataCollector::instance().logFileExtensionStats(QStringLiteral("compare_right_ext_stat"), stats);
    Q_EMIT changed();
}

SyncFolderCompareDlgState::CompletionCounts SyncFolderCompareDlgState::completionCounts() const
{
    CompletionCounts c;
    for (const CompareItemPtr &row : compareItems) {
        switch (row->type) {
        case FileComparisonType::copyToRight:
            ++c.leftOnly;
            break;
        case FileComparisonType::copyToLeft:
            ++c.rightOnly;
            break;
        case FileComparisonType::notEqual:
            ++c.different;
            break;
        case FileComparisonType::equal:
            ++c.identical;
            break;
        // Rows of type none belong to no group, so the four counts may add up to less than the
        // number of rows.
        case FileComparisonType::none:
            break;
        }
    }
    return c;
}

// ---- Top bar -------------------------------------------------------------------------

qint64 SyncFolderCompareDlgState::comparedCount() const
{
    // Counts per side, to match a total that sums both sides: a file present on both counts twice.
    // 10 left files, 8 right files and 2 filtered entries give 20.
    return leftFileCount + rightFileCount + filteredOutCount;
}

qint64 SyncFolderCompareDlgState::totalCount() const
{
    // The size queries run beside the walk and may answer late or not at all. Taking the larger
    // value keeps the figure from falling behind: 20 compared against a reported 12 shows 20.
    return std::max(CompareRetrievingNotifier::instance().state(), comparedCount());
}

QString SyncFolderCompareDlgState::statusText() const
{
    const AppLocalizations &l = AppLocalizations::of();
    const qint64 compared = comparedCount();
    const qint64 total = totalCount();
    if (isComparing)
        return l.retrievingData() + QStringLiteral("... (%1 / %2)").arg(compared).arg(total);
    // Tested before the figures, since a failed run may hold some rows and would otherwise read as
    // an ordinary partial result.
    if (failedListing)
        return l.failedToFetchFileItems(*failedListing);
    // totalCount is at least comparedCount, so unequal means that fewer entries were compared than
    // rclone reported.
    if (compared != total)
        return l.dataRetrieved(compared, total);
    if (filteredOutCount == 0)
        return l.allDataRetrieved(compared, total);
    return l.allDataRetrieved(compared, total) + QStringLiteral(", %1 ").arg(filteredOutCount) + l.filteredOut();
}

std::optional<QString> SyncFolderCompareDlgState::chooseHashType(const RemoteItem &left, const RemoteItem &right)
{
    const QString crc32 = QStringLiteral("crc32");
    const QString md5 = QStringLiteral("md5");
    const bool leftLocal = isLocalSide(left);
    const bool rightLocal = isLocalSide(right);
    if (leftLocal && rightLocal)
        return crc32;
    // Used when one side is local: the remote's list alone decides, and the local side's is not
    // consulted. Without crc32 the first reported hash is taken, so {"md5", "sha1"} gives md5; an
    // empty list gives none.
    const auto preferCrc32 = [&crc32](const QStringList &hashes) -> std::optional<QString> {
        if (hashes.contains(crc32))
            return crc32;
        if (!hashes.isEmpty())
            return hashes.first();
        return std::nullopt;
    };
    if (leftLocal)
        return preferCrc32(right.getHashes());
    if (rightLocal)
        return preferCrc32(left.getHashes());
    const QStringList l = left.getHashes();
    const QStringList r = right.getHashes();
    if (l.isEmpty() || r.isEmpty())
        return std::nullopt;
    if (l.contains(crc32) && r.contains(crc32))
        return crc32;
    if (l.contains(md5) && r.contains(md5))
        return md5;
    // Here the left side's order decides: left {"sha1", "whirlpool"} and right {"whirlpool",
    // "sha1"} give sha1. Lists that share nothing fall through to no hash.
    for (const QString &h : l) {
        if (r.contains(h))
            return h;
    }
    return std::nullopt;
}
