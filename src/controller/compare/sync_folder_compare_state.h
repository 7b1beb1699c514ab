#pragma once

#include "controller/compare/compare_exclude_filter.h"
#include "controller/compare/compare_item.h"
#include "controller/compare/folder_comparator.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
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
// are frozen when a run starts: picking another folder affects the next run.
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
    // A folder picked for one side; the next start compares it.
    void setLocation(bool left, const QString &remoteName, const QString &path);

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
};

Q_DECLARE_METATYPE(SyncFolderCompareDlgState::CompletionCounts)
