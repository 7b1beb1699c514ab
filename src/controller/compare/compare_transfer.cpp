/*
 * Runs a queue of copies between the two compared sides and turns compare rows into such copies.
 * An added item goes into _state.items and its position into _transferQueue; processQueue starts
 * copies under _lock while fewer than kMaxActive run, and a monitor per job polls until it ends,
 * books the result and serves the queue again. Statistics signals fill in received bytes
 * meanwhile. Clearing raises _generation, which suspended coroutines compare on resuming to drop
 * work of an earlier run. The free functions at the end build the items and format progress, time
 * and speed.
 */
#include "controller/compare/compare_transfer.h"

#include "controller/api.h"
#include "controller/compare/compare_job_poll.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "controller/shared_state/job_status_notifier.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "util/rclone_path.h"
#include "util/started_task.h"

#include <algorithm>
#include <cmath>

namespace {
std::unique_ptr<TransferItemsNotifier> &transferQueueHolder()
{
    static std::unique_ptr<TransferItemsNotifier> n;
    return n;
}
} // namespace

TransferItemsNotifier &TransferItemsNotifier::instance()
{
    // The constructor is private, so make_unique could not reach it. After resetInstance the
    // holder is empty and the next call makes a fresh notifier.
    if (!transferQueueHolder())
        transferQueueHolder().reset(new TransferItemsNotifier);
    return *transferQueueHolder();
}

void TransferItemsNotifier::resetInstance()
{
    transferQueueHolder().reset();
}

TransferItemsNotifier::TransferItemsNotifier() = default;

qint64 TransferItemsNotifier::clampedReceived(qint64 bytes, qint64 size)
{
    // An unknown size is -1, and std::clamp needs a lower bound not above the upper one. With size
    // 100, 150 bytes give 100; with size -1 the result is 0.
    if (size <= 0)
        return 0;
    return std::clamp<qint64>(bytes, 0, size);
}

void TransferItemsNotifier::publish()
{
    Q_EMIT stateChanged();
}

void TransferItemsNotifier::recomputeTotals()
{
    int complete = 0;
    int errors = 0;
    qint64 received = 0;
    qint64 size = 0;
    // Counted afresh from the list, so no item is counted twice. Negative sizes add 0 to the sums,
    // and a waiting or running item is no error because its isSuccess is still true.
    for (const TransferItem &t : std::as_const(_state.items)) {
        complete += t.isCompleted ? 1 : 0;
        errors += t.isSuccess ? 0 : 1;
        received += std::max<qint64>(t.receivedByte, 0);
        size += std::max<qint64>(t.size, 0);
    }
    _state.totalCompleteCount = complete;
    _state.totalErrorCount = errors;
    _state.totalReceivedSize = received;
    _state.totalSize = size;
    _speedCalculator.update(received);
    _state.totalSpeed = _speedCalculator.smoothedSpeed;
}

QCoro::Task<> TransferItemsNotifier::addTransferItem(QPointer<QObject> dialog, TransferItem item)
{
    _dialogRef = dialog;
    _hasDialog = true;
    startCoreStatsListener();
    _state.items.append(item);
    _state.totalCount += 1;
    _state.totalSize += std::max<qint64>(item.size, 0);
    // The position stays valid because items are only appended, or the whole list is replaced and
    // this queue emptied with it.
    _transferQueue.push_back(static_cast<int>(_state.items.size()) - 1);
    publish();
    // This ends when no more copies can be started, not when the copy is done: of six items added,
    // four start and two wait until a running job finishes.
    QCoro::Task<> serve = processQueue();
    co_await serve;
}

void TransferItemsNotifier::clearTransferItems()
{
    // Coroutines suspended in a start, a poll or a cancel see the new number when they resume and
    // leave the new list alone.
    ++_generation;
    _state = TransferItemsInfo();
    _transferQueue.clear();
    _activeJobIds.clear();
    _cancelledJobIds.clear();
    _speedCalculator.start(Clock::get().now());
    publish();
}

QCoro::Task<> TransferItemsNotifier::processQueue()
{
    if (_isCancelling || !_hasDialog)
        co_return;
    // Held across each start, so a new job's id is in _activeJobIds before the size is checked
    // again. Without it two callers could both see three active jobs and start a fourth and a
    // fifth.
    auto guard = co_await _lock.scopedLock();
    while (!_isCancelling && _activeJobIds.size() < kMaxActive && !_transferQueue.empty() && dialogOpen()) {
        const int position = _transferQueue.front();
        _transferQueue.pop_front();
        if (position < 0 || position >= _state.items.size())
            continue;
        QCoro::Task<> start = startFileTransfer(position);
        co_await start;
    }
}

QCoro::Task<> TransferItemsNotifier::startFileTransfer(int position)
{
    const quint64 generation = _generation;
    // A copy, since the list may grow or be cleared during the await below.
    const TransferItem item = _state.items.at(position);
    const bool toRight = item.operationType == FileOperationType::copyToRight;
    const FileItemPtr source = toRight ? item.item.leftFileItem : item.item.rightFileItem;
    const FileItemPtr destination = toRight ? item.item.rightFileItem : item.item.leftFileItem;
    QList<FileItemPtr> sources{source};
    // The copy goes to the selected rclone as it starts.
    const ConnectionInfoPtr rclone = ConnectionController::instance().selectedConnection();
    QCoro::Task<qint64> request = FileOperation::copyFileItems(_dialogRef, sources, destination);
    const qint64 jobId = co_await request;
    // Cleared meanwhile: the copy belongs to a run that is gone.
    if (generation != _generation || position >= _state.items.size())
        co_return;
    // The reference is taken only after the await: an item appended meanwhile may have moved the
    // list's storage.
    TransferItem &t = _state.items[position];
    if (jobId > 0) {
        _activeJobIds.insert(jobId);
        t.jobid = jobId;
        t.rclone = rclone;
        publish();
        // The watch runs as its own task. Awaiting it here would keep processQueue's lock for the
        // whole copy and let only one run at a time.
        startTask(monitorTransferCompletion(jobId, rclone), QStringLiteral("Watching a compare transfer"));
        co_return;
    }
    // No job id means the copy did not start. The item ends as failed without taking an active
    // place, so processQueue goes on to the next one.
    t.isCompleted = true;
    t.isSuccess = false;
    recomputeTotals();
    publish();
}

void TransferItemsNotifier::finishJob(qint64 jobId, bool success)
{
    for (TransferItem &t : _state.items) {
        if (t.jobid != jobId || t.isCompleted)
            continue;
        t.isCompleted = true;
        t.isSuccess = success;
        // The last statistics may lag behind the end of the job, so a successful copy is set to
        // its full size. A failed one keeps the bytes last seen.
        if (success)
            t.receivedByte = std::max<qint64>(t.size, 0);
    }
    recomputeTotals();
    _activeJobIds.remove(jobId);
    _cancelledJobIds.remove(jobId);
    publish();
}

QCoro::Task<> TransferItemsNotifier::monitorTransferCompletion(qint64 jobId, ConnectionInfoPtr rclone)
{
    // resetInstance may destroy the notifier while this coroutine is suspended, so self is tested
    // before any member is read after an await.
    QPointer<TransferItemsNotifier> self(this);
    const quint64 generation = _generation;
    CompareJobPoll poll;
    for (;;) {
        if (!self || generation != _generation)
            co_return;
        // The id set is needed besides the flag: cancelTransferring may have finished and lowered
        // _isCancelling while this monitor slept, and the id then still ends the watch.
        if (_isCancelling || _cancelledJobIds.contains(jobId)) {
            _activeJobIds.remove(jobId);
            _cancelledJobIds.remove(jobId);
            co_return;
        }
        if (!dialogOpen())
            co_return;
        QCoro::Task<> pause = Clock::get().sleep(Ms(kPollMs));
        co_await pause;
        if (!self || generation != _generation)
            co_return;
        // Goes back to the top of the loop, where the job's id is taken out of both sets.
        if (_isCancelling || _cancelledJobIds.contains(jobId))
            continue;
        // Stays nullopt when the request throws, which poll.read counts as a failed poll.
        std::optional<JobStatus> status;
        try {
            QCoro::Task<JobStatus> read = API::getJobStatus(jobId, rclone);
            status = co_await read;
        } catch (const std::exception &e) {
            // The count is raised only by poll.read below, hence the 1 added for the log.
            appLogDebug(QStringLiteral("Error fetching job status for job %1: %2 (Error count: %3)")
                            .arg(jobId)
                            .arg(QString::fromUtf8(e.what()))
                            .arg(poll.failuresInARow + 1));
        }
        if (!self || generation != _generation)
            co_return;
        // The job may have been cancelled while its status was read; the reply must not be booked
        // as an ordinary result.
        if (_isCancelling || _cancelledJobIds.contains(jobId))
            continue;
        const std::optional<bool> ended = poll.read(status);
        if (!ended)
            continue;
        finishJob(jobId, *ended);
        // The finished job has left _activeJobIds, so a waiting copy can take its place.
        QCoro::Task<> serve = processQueue();
        co_await serve;
        co_return;
    }
}

void TransferItemsNotifier::startCoreStatsListener()
{
    // A second connection would run updateTransferItems twice for one signal.
    if (_isCancelling || _coreStatsSubscription)
        return;
    _coreStatsSubscription = connect(&CoreStatsNotifier::instance(), &CoreStatsNotifier::stateChanged, this,
                                     &TransferItemsNotifier::updateTransferItems);
}

void TransferItemsNotifier::stopCoreStatsListener()
{
    disconnect(_coreStatsSubscription);
    // The emptied handle lets startCoreStatsListener connect again.
    _coreStatsSubscription = {};
}

void TransferItemsNotifier::updateTransferItems()
{
    if (_isCancelling || !dialogOpen())
        return;
    const auto stats = CoreStatsNotifier::instance().state();
    bool changed = false;
    for (TransferItem &t : _state.items) {
        if (t.isCompleted || t.jobid <= 0)
            continue;
        for (const JobStatsItemJobId &e : stats->items) {
            // The copy's own job: another rclone may run a job of its id.
            if (e.jobId != t.jobid || !t.rclone || e.connectionName != t.rclone->displayName)
                continue;
            const qint64 received = clampedReceived(e.stats.bytes.value_or(0), t.size);
            changed = changed || received != t.receivedByte;
            t.receivedByte = received;
            break;
        }
    }
    // Runs even when no byte count moved, so the speed calculator gets its sample; listeners are
    // told only of a changed count.
    recomputeTotals();
    if (changed)
        publish();
}

QCoro::Task<> TransferItemsNotifier::cancelTransferring()
{
    QPointer<TransferItemsNotifier> self(this);
    // Raised before waiting for the lock: a processQueue that holds it then stops after the start
    // under way, and that copy's job id is known by the time the items are gone through.
    _isCancelling = true;
    stopCoreStatsListener();
    const quint64 generation = _generation;
    {
        auto guard = co_await _lock.scopedLock();
        if (!self)
            co_return;
        for (int position : _transferQueue) {
            if (position >= 0 && position < _state.items.size())
                _state.items[position].isCancelled = true;
        }
        _transferQueue.clear();
        // Only copies whose job was started are stopped in rclone.
        QList<QPair<qint64, ConnectionInfoPtr>> started;
        // Ids and connections are collected first, because the list may be cleared or grow during
        // the awaits of the stop requests.
        for (TransferItem &t : _state.items) {
            if (t.isCancelled || t.isCompleted)
                continue;
            if (t.jobid > 0)
                started.append({t.jobid, t.rclone});
            t.isCancelled = true;
        }
        for (const auto &[id, rclone] : std::as_const(started)) {
            // Entered before the request, so the job's monitor finds it whenever it next wakes.
            _cancelledJobIds.insert(id);
            QCoro::Task<bool> stop = API::cancelJob(id, rclone);
            co_await stop;
            if (!self)
                co_return;
        }
        // After a clear in between, the items belong to a new run and must not be marked
        // cancelled.
        if (generation == _generation) {
            _activeJobIds.clear();
            for (TransferItem &t : _state.items) {
                if (t.isCompleted)
                    continue;
                t.isCompleted = true;
                t.isSuccess = false;
                t.isCancelled = true;
            }
            recomputeTotals();
        }
    }
    // Lowered before the listener starts, which refuses to connect while the flag is up.
    _isCancelling = false;
    startCoreStatsListener();
    publish();
}

// ---- Rows to copies ------------------------------------------------------------

FileItemPtr makeFileItemFromCompactItem(const CompactFileItem &c, const QString &remoteName)
{
    // The compact record holds only the parent's path, so the parent is a bare folder without ID
    // or name and with size -1.
    auto parent = std::make_shared<FileItem>();
    parent->ID = QString();
    parent->IsDir = true;
    parent->Path = c.ParentPath;
    parent->Size = -1;
    parent->Remote = remoteName;
    auto item = std::make_shared<FileItem>();
    item->ID = c.ID;
    item->IsDir = c.IsDir;
    item->ModTime = c.ModTime;
    item->Name = c.Name;
    item->Path = c.Path;
    item->Size = c.Size;
    item->Remote = remoteName;
    item->parent = parent;
    return item;
}

namespace {
QString trimOuterSlashes(QString p)
{
    // "//a/b/" becomes "a/b", and "/" becomes empty, which stands for the root.
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

QString joinRelPaths(const QString &a, const QString &b)
{
    // An empty part adds no slash, so the result gets no stray one at either end.
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a + QLatin1Char('/') + b;
}
} // namespace

std::optional<QString> compareDestinationFolder(const QString &sourcePathIn, const QString &sourceRootIn,
                                                const QString &destRootIn)
{
    const QString sourcePath = trimOuterSlashes(sourcePathIn);
    const QString sourceRoot = trimOuterSlashes(sourceRootIn);
    // The destination keeps its leading "/": "/b" and "b" are two folders
    // of a remote of type local.
    const bool rooted = destRootIn.startsWith(QLatin1Char('/'));
    QString destRoot = trimOuterSlashes(destRootIn);
    QString relative;
    // The slash in the comparison keeps root "a/b" from matching "a/bc/x". For source
    // "docs/a/x.txt", root "docs" and destination "/bak", relative is "a/x.txt" and the result
    // "/bak/a".
    if (sourceRoot.isEmpty())
        relative = sourcePath;
    else if (sourcePath.startsWith(sourceRoot + QLatin1Char('/')))
        relative = sourcePath.mid(sourceRoot.size() + 1);
    else
        return std::nullopt;
    // Reached with an empty source path below an empty root: there is no entry to copy.
    if (relative.isEmpty())
        return std::nullopt;
    const QString folder = joinRelPaths(destRoot, getParentPath(relative));
    return rooted ? QLatin1Char('/') + folder : folder;
}

std::optional<TransferItem> makeTransferItem(const CompareItemPtr &row, FileOperationType direction,
                                             const QString &leftRemote, const QString &leftRoot,
                                             const QString &rightRemote, const QString &rightRoot)
{
    const bool toRight = direction == FileOperationType::copyToRight;
    const CompactFileItemPtr &src = toRight ? row->leftItem : row->rightItem;
    // Folder rows give no copy; only files are transferred.
    if (!src || src->IsDir)
        return std::nullopt;
    const QString &srcRemote = toRight ? leftRemote : rightRemote;
    const QString &dstRemote = toRight ? rightRemote : leftRemote;
    const auto folder = compareDestinationFolder(src->Path, toRight ? leftRoot : rightRoot,
                                                 toRight ? rightRoot : leftRoot);
    if (!folder)
        return std::nullopt;
    const FileItemPtr source = makeFileItemFromCompactItem(*src, srcRemote);
    auto destination = std::make_shared<FileItem>();
    destination->ID = QString();
    destination->IsDir = true;
    destination->Name = lastPathComponent(*folder);
    destination->Path = *folder;
    destination->Size = -1;
    destination->Remote = dstRemote;
    TransferItem t;
    // The source sits on its own side and the destination folder on the other, the layout
    // startFileTransfer reads back by operationType.
    t.item.leftFileItem = toRight ? source : destination;
    t.item.rightFileItem = toRight ? destination : source;
    t.item.comparisonType = toRight ? FileComparisonType::copyToRight : FileComparisonType::copyToLeft;
    // Held weakly, so a queued copy does not keep a dropped row alive.
    t.row = row;
    t.size = src->Size;
    t.operationType = direction;
    return t;
}

// ---- Texts --------------------------------------------------------------------------

double compareProgress(qint64 received, qint64 total)
{
    if (total <= 0)
        return 0;
    return std::clamp(static_cast<double>(received) / static_cast<double>(total), 0.0, 1.0);
}

QString compareRemainingTime(qint64 total, qint64 received, double speed)
{
    const qint64 remaining = total - received;
    qint64 seconds = 0;
    // With nothing left or no speed the time stays 0 and reads "00:00:00". 400000 bytes left at 1
    // byte per second read "111:06:40".
    if (remaining > 0 && speed > 0)
        seconds = static_cast<qint64>(std::floor(static_cast<double>(remaining) / speed));
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(seconds / 3600) + QLatin1Char(':') + two((seconds / 60) % 60) + QLatin1Char(':') + two(seconds % 60);
}

QString compareDisplaySpeed(double v)
{
    // The unit is chosen before rounding, in steps of 1024: 1048575 is still below the first limit
    // and reads "1024.00 kB/s".
    if (v >= 1048576.0)
        return QString::number(v / 1048576.0, 'f', 2) + QStringLiteral(" MB/s");
    if (v >= 1024.0)
        return QString::number(v / 1024.0, 'f', 2) + QStringLiteral(" kB/s");
    return QString::number(v, 'f', 2) + QStringLiteral(" B/s");
}
