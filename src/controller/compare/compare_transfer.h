#pragma once

#include "controller/compare/compare_item.h"
#include "model/connection_info.h"
#include "model/file_item.h"
#include "util/async_mutex.h"
#include "util/speed_calculator.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <deque>
#include <memory>

#include <qcoro6/qcoro/qcorotask.h>

// The direction of one compare copy; in the dialog, also the file-operation
// button under the pointer.
enum class FileOperationType { copyToRight, copyToLeft, deleteLeftSide, deleteRightSide, none };

// The two ends of one copy: the left end is the source of a copy to the
// right and the destination folder of a copy to the left; the right end the
// other way round.
struct CompareTransferItem {
    FileItemPtr leftFileItem;
    FileItemPtr rightFileItem;
    FileComparisonType comparisonType = FileComparisonType::copyToRight;
};

// One queued copy.
struct TransferItem {
    qint64 jobid = 0;
    // The rclone the copy's job runs on: its status and its stop are asked
    // there, whichever connection is selected by then.
    ConnectionInfoPtr rclone;
    CompareTransferItem item;
    // The row the copy was made from; a copy writes back only into this row.
    std::weak_ptr<CompareItem> row;
    bool isCompleted = false;
    // Not failed; true while waiting or running.
    bool isSuccess = true;
    bool isCancelled = false;
    qint64 receivedByte = 0;
    qint64 size = 0;
    FileOperationType operationType = FileOperationType::copyToRight;
};

// The copy queue's published state.
struct TransferItemsInfo {
    QList<TransferItem> items;
    double totalSpeed = 0;
    int totalCount = 0;
    int totalCompleteCount = 0;
    qint64 totalSize = 0;
    qint64 totalReceivedSize = 0;
    int totalErrorCount = 0;
};

// The copies of the compare dialog's current copy run. At most four rclone
// copy jobs run at once; each is watched by its own job/status poll every
// 500 ms; live byte counts come from the job monitor's statistics. One per
// process: every copy action starts by clearing it.
class TransferItemsNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxActive = 4;
    static constexpr int kPollMs = 500;

    static TransferItemsNotifier &instance();
    static void resetInstance();

    const TransferItemsInfo &state() const { return _state; }

    // Appends a copy and serves the queue; `dialog` is the handle the
    // copies are started for (a copy starts only while it lives).
    QCoro::Task<> addTransferItem(QPointer<QObject> dialog, TransferItem item);
    void clearTransferItems();
    // Stops every started copy and marks every unfinished one cancelled.
    QCoro::Task<> cancelTransferring();

    int activeCount() const { return static_cast<int>(_activeJobIds.size()); }
    int waitingCount() const { return static_cast<int>(_transferQueue.size()); }

    // The received figure of a running copy from rclone's byte count: never
    // more than the size, 0 while the size is unknown.
    static qint64 clampedReceived(qint64 bytes, qint64 size);

Q_SIGNALS:
    void stateChanged();

private:
    TransferItemsNotifier();
    QCoro::Task<> processQueue();
    QCoro::Task<> startFileTransfer(int position);
    QCoro::Task<> monitorTransferCompletion(qint64 jobId, ConnectionInfoPtr rclone);
    void startCoreStatsListener();
    void stopCoreStatsListener();
    void updateTransferItems();
    void recomputeTotals();
    void finishJob(qint64 jobId, bool success);
    bool dialogOpen() const { return !_dialogRef.isNull(); }
    void publish();

    TransferItemsInfo _state;
    SpeedCalculator _speedCalculator{3};
    QPointer<QObject> _dialogRef;
    bool _hasDialog = false;
    QMetaObject::Connection _coreStatsSubscription;
    bool _isCancelling = false;
    QSet<qint64> _cancelledJobIds;
    // Copies waiting to start, as positions in _state.items; the list's
    // generation guards against a clear in between.
    std::deque<int> _transferQueue;
    QSet<qint64> _activeJobIds;
    quint64 _generation = 0;
    AsyncMutex _lock;
};

// ---- Making copies from rows and the copy run's texts --------------------

// A FileItem for one side's entry, on that side's remote; its parent is
// the folder the entry was listed in.
FileItemPtr makeFileItemFromCompactItem(const CompactFileItem &item, const QString &remoteName);

// The folder a copy of `sourcePath` goes into: the path below the source
// root `sourceRoot` (matched on a "/" boundary) moved under `destRoot`, less
// the entry's own name. Paths are below the remote's root, without a
// leading "/"; an empty root stands for the remote's root. nullopt when the
// source lies outside its root.
std::optional<QString> compareDestinationFolder(const QString &sourcePath, const QString &sourceRoot,
                                                const QString &destRoot);

// A copy of one row in `direction`, from the compared roots of both sides;
// nullopt when the row has no source on that side or lies outside its root.
std::optional<TransferItem> makeTransferItem(const CompareItemPtr &row, FileOperationType direction,
                                             const QString &leftRemote, const QString &leftRoot,
                                             const QString &rightRemote, const QString &rightRoot);

// received ÷ total, 0 when the total is not above 0; never above 1.
double compareProgress(qint64 received, qint64 total);
// "HH:MM:SS" of the time left at `speed`; hours do not wrap.
QString compareRemainingTime(qint64 total, qint64 received, double speed);
// "1.00 MB/s", "1.50 kB/s", "1023.50 B/s".
QString compareDisplaySpeed(double bytesPerSecond);
