#pragma once

#include "controller/compare/compare_exclude_filter.h"
#include "controller/compare/compare_item.h"
#include "controller/compare/compare_transfer.h"
#include "controller/compare/folder_comparator.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QPair>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class RemoteItem;

// The state of the dialog's copy run; while it is start or transferring the
// comparison's controls do nothing.
enum class TransferState { none, start, transferring, finish };

// Everything one compare dialog knows, without widgets: the two locations,
// the rows of the current run and their counters, the display toggles, and
// the run itself (start checks, hash choice, totals, consuming the
// comparator's batches through the exclude filter, statistics, stopping,
// the completion counts). The dialog draws it and forwards the user's
// actions; it redraws on the signals.
//
// Each run has a generation number. Stopping ends the run at once; a walk,
// a size query or a listing of an older run that answers later is dropped,
// so a Reload right after Stop never mixes two runs. The remotes and roots
// are frozen when a run starts; a folder the user picks starts the next run
// at once (pickLocation), so the rows shown are those of the folders named
// above them.
class SyncFolderCompareDlgState : public QObject {
    Q_OBJECT
public:
    // Remote names lose one trailing ":"; an empty right remote takes the left one.
    SyncFolderCompareDlgState(const QString &leftRemoteName, const QString &leftPath,
                              const QString &rightRemoteName, const QString &rightPath, QObject *parent = nullptr);
    ~SyncFolderCompareDlgState() override;

    // ---- Locations ----
    std::optional<QString> leftRemoteName;
    std::optional<QString> rightRemoteName;
    QString leftPath;
    QString rightPath;
    // A folder for one side; the next start compares it.
    void setLocation(bool left, const QString &remoteName, const QString &path);
    // A folder the user picked for one side: another place than the run's
    // is compared at once. While a copy runs the rows stay the copy's
    // (refused for copies and deletes) and Reload is highlighted.
    void pickLocation(bool left, const QString &remoteName, const QString &path);

    // ---- Rows of the current run ----
    // Every row in arrival order, and those of them that are visible.
    QList<CompareItemPtr> compareItems;
    QList<CompareItemPtr> visibleItems;

    // ---- Run state and counters ----
    bool isComparing = false;
    bool isStopRequested = false;
    // A copy ended since the last start (highlights Reload).
    bool needsReload = false;
    bool useHashes = false;
    TransferState transferState = TransferState::none;
    qint64 leftFolderCount = 0, leftFileCount = 0, leftTotalSize = 0;
    qint64 rightFolderCount = 0, rightFileCount = 0, rightTotalSize = 0;
    qint64 filteredOutCount = 0;
    // The location ("remote:path") whose listing failed in the last run.
    std::optional<QString> failedListing;
    // Folder row position in compareItems to the bytes and the number of
    // changed files directly in it.
    QMap<int, qint64> folderChangedSizes;
    QMap<int, qint64> folderChangedCounts;
    // The two maps' entries above 0, ascending by value, made when a run ends.
    QList<QPair<int, qint64>> sortedSizeList;
    QList<QPair<int, qint64>> sortedCountList;
    int currentFolderIndex = 0;
    QMap<QString, qint64> leftExtensionStats;
    QMap<QString, qint64> rightExtensionStats;

    // ---- Display toggles (stored as preferences) ----
    bool isShowCopyToRight = false;
    bool isShowDelete = false;
    bool isShowCopyToLeft = false;
    bool isShowEqual = false;
    bool isShowNotEqual = false;
    bool isShowError = false;
    void loadDisplayPreferences();
    void saveDisplayPreferences() const;
    // The first rule of visibility, for one row: by its type's toggle, a
    // folder row with an error by the error toggle; everything when no
    // toggle is on.
    void applyVisibilityPhase1(CompareItem &row) const;

    // Which display toggle a press flips.
    enum class DisplayToggle { copyToRight, copyToLeft, equal, notEqual, error };
    bool isShown(DisplayToggle t) const;
    // A toggle pressed: flips it, recomputes every row's visibility (both
    // rules), rebuilds the visible rows and stores the toggles. Does nothing
    // while a copy run is busy.
    void pressDisplayToggle(DisplayToggle t);
    // Both rules of visibility over every row, then visibleItems anew.
    void toggleDisplay();
    void rebuildVisibleItems();

    // ---- Selection (held as rows, never as positions) ----
    // The selected rows in the order they were selected; the Shift anchor.
    const QList<CompareItemPtr> &selectedRows() const { return _selected; }
    bool isSelected(const CompareItem *row) const { return _selectedSet.contains(row); }
    CompareItemPtr anchorRow() const { return _anchor; }
    // The visible positions of the selected rows (selection order); hidden
    // rows are left out.
    QList<int> selectedPositions() const;
    // The visible position of a row, or -1.
    int visiblePosition(const CompareItem *row) const;
    // A click on the visible row at `position`, with Ctrl and Shift as held.
    void handleItemTap(int position, bool ctrl, bool shift);
    // The drag box: started (selection emptied, anchor kept), moved (rows
    // whose band meets the span from `top` to `bottom`, in list
    // coordinates at scroll offset `offset`), ended.
    void startDragSelection();
    void selectItemsInDragBox(int top, int bottom, int offset);
    void clearSelection();
    // The selection becomes the visible row at `position` alone, anchored.
    void selectedOneItem(int position);

    // ---- Navigation and the find-folder tools ----
    // The next folder row after the anchor (the first one without a
    // selection); the nearest one before it (the last one without).
    void lowerFolder();
    void upperFolder();
    QString findFolderMode = QStringLiteral("Count");
    double sliderValue = 0;
    const QList<QPair<int, qint64>> &sortedListInUse() const
    {
        return findFolderMode == QLatin1String("Size") ? sortedSizeList : sortedCountList;
    }
    void findSmallest();
    void findLargest();
    void findLarger();
    void findSmaller();
    void moveSlider(double value);
    // The texts under the slider: the smallest value as a share of the largest, and "100%".
    QPair<QString, QString> percentTexts() const;

    // ---- Copying and deleting ----
    // The dialog whose copies and deletes these are (for the operation log
    // and to tell whether it is still open).
    QPointer<QObject> dialogRef;
    FileOperationType fileOperationType = FileOperationType::none;
    // A side was re-picked since the run: its rows belong to the old
    // locations, so copies and deletes wait for Reload.
    bool locationsChangedSinceRun() const;
    // The same as a refusal: true, with the message that asks for Reload.
    bool refusesStaleRows();
    // Copies the selected rows that have a source on that side; false
    // (and a message) when refused.
    bool copySelected(FileOperationType direction);
    // The selected rows a delete on that side takes (in selection order).
    QList<CompareItemPtr> rowsToDelete(bool leftSide) const;
    // Where a delete of `rows` on that side acts, as its confirmation names
    // each entry (RootGuard::quotedPlace of the run's remote and the path).
    QStringList deletePlaces(bool leftSide, const QList<CompareItemPtr> &rows) const;
    // One delete job per row, requested one after another; the selection
    // is emptied. Refused (false, a message) after a side was re-picked.
    QCoro::Task<bool> deleteRows(bool leftSide, QList<CompareItemPtr> rows);
    // Applies the finished deletes of this run to their rows.
    void applyFinishedDeletes();

    // ---- The copy run's status ----
    bool isCloseRequested = false;
    QString transferStatusText;
    QString transferDetailText;
    double transferProgress = 0;
    double transferSpeed = 0;
    qint64 transferTotalSize = 0;
    qint64 transferReceivedSize = 0;
    int preparingDots = 0;
    // Reads the copy queue's state into the fields above and writes
    // finished copies into their rows.
    void checkTransfer(const TransferItemsInfo &info);
    void resetTransferringData();
    // The middle text of the summary line for the pointed operation.
    QString operationPreviewText() const;
    // "<folders> Folder, <files> Files, <size>" of one side.
    QString sideSummaryText(bool left) const;

    // ---- The run ----
    // Starts a comparison of the current locations; ends when the run ends
    // (or is stopped or superseded).
    QCoro::Task<> startComparison();
    // Stop: ends the run at once with the rows so far.
    void stopComparison();
    // Reload: a new run, unless a copy run is busy.
    void reload();
    bool isTransferBusy() const
    {
        return transferState == TransferState::start || transferState == TransferState::transferring;
    }
    // The generation of the latest run (0 before the first).
    quint64 runGeneration() const { return _runGeneration; }
    FolderComparator &comparator() { return *_comparator; }

    // ---- Statistics ----
    void checkChangeFilesInFolder(qint64 bytes);
    void sortFolderList();
    void collectLeftExtensionStats();
    void collectRightExtensionStats();
    // The extension a file counts under ("(no ext)" for none).
    static QString extensionOf(const QString &name);

    struct CompletionCounts {
        qint64 leftOnly = 0;
        qint64 rightOnly = 0;
        qint64 different = 0;
        qint64 identical = 0;
    };
    CompletionCounts completionCounts() const;

    // ---- The top bar's figures ----
    // Files listed on both sides plus the entries filtered out.
    qint64 comparedCount() const;
    // The larger of rclone's reported total and comparedCount().
    qint64 totalCount() const;
    // What a run retrieved, or which listing made it fail.
    QString statusText() const;

    // The hash both sides are compared by when hashes are asked for: crc32
    // between local folders; otherwise one the remote side(s) report (crc32,
    // then md5, then the first in common); none when there is none.
    static std::optional<QString> chooseHashType(const RemoteItem &left, const RemoteItem &right);

Q_SIGNALS:
    // Any figure or flag the bars show changed.
    void changed();
    // A run started: the rows are gone (and with them any selection).
    void rowsReset();
    // visibleItems grew by `count` rows from `first`.
    void rowsAppended(int first, int count);
    // The visible rows were rebuilt (toggles, applied deletes).
    void visibleRowsChanged();
    // The selection changed.
    void selectionChanged();
    // Scroll the row at this visible position into the middle of the list.
    void scrollRequested(int position);
    // A message the user must see (title, text).
    void messageRequested(const QString &title, const QString &text);
    // The completion message, when the setting asks for it.
    void completionRequested(SyncFolderCompareDlgState::CompletionCounts counts);
    // A run reached its end (by itself, by Stop or by a failed listing).
    void runFinished();

private:
    void resetRun();
    void countRow(const CompareItem &row, int position);
    bool consumeBatch(CompareBatch batch);
    void finishRun(bool showCompletion);
    void endWithoutListing();

    std::unique_ptr<FolderComparator> _comparator;
    quint64 _runGeneration = 0;
    // The generation of the run in progress; 0 when none is.
    quint64 _liveRun = 0;
    // Frozen for the run in progress.
    QString _runLeftPath;
    QString _runRightPath;
    CompareExcludeFilter _runFilter;
    std::optional<QString> _runLeftRemote;
    std::optional<QString> _runRightRemote;
    bool _hasRun = false;

    void setSelection(QList<CompareItemPtr> rows);
    void addToSelection(const CompareItemPtr &row);
    void removeFromSelection(const CompareItem *row);
    CompareItemPtr sortedEntryRow(const QPair<int, qint64> &entry) const;
    bool entryVisible(const QPair<int, qint64> &entry) const;
    void jumpToRow(const CompareItemPtr &row);
    void applyDelete(CompareItem &row, bool leftSide);
    QList<CompareItemPtr> _selected;
    QSet<const CompareItem *> _selectedSet;
    CompareItemPtr _anchor;
    // The folder row of each sorted-list key, fixed when the run ended.
    QHash<int, CompareItemPtr> _sortedRows;
};

Q_DECLARE_METATYPE(SyncFolderCompareDlgState::CompletionCounts)
