/*
 * Starts rclone delete jobs for compare rows and polls them on one shared timer until they end.
 * addTransferItem puts a started job into _pending, tick() reads the job states and moves ended
 * jobs to _completed, and takeCompleted hands them to the dialog after stateChanged. startPolling
 * and scheduleTick keep to one timer and one tick at a time. During each co_await the list may
 * change or the object may be destroyed, so the code after it checks again.
 */
#include "controller/compare/compare_delete_tracker.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "util/clock.h"
#include "util/started_task.h"

#include <algorithm>

namespace {
// Created on first use and again after resetInstance(), which leaves references obtained earlier
// dangling.
std::unique_ptr<CompareDeleteItemNotifier> &deleteTrackerHolder()
{
    static std::unique_ptr<CompareDeleteItemNotifier> n;
    return n;
}
} // namespace

CompareDeleteItemNotifier &CompareDeleteItemNotifier::instance()
{
    if (!deleteTrackerHolder())
        deleteTrackerHolder() = std::make_unique<CompareDeleteItemNotifier>();
    return *deleteTrackerHolder();
}

void CompareDeleteItemNotifier::resetInstance()
{
    deleteTrackerHolder().reset();
}

QCoro::Task<bool> CompareDeleteItemNotifier::addTransferItem(QPointer<QObject> owner, quint64 runGeneration,
                                                             CompareItemPtr row, QList<FileItemPtr> items,
                                                             bool isLeftSide)
{
    // resetInstance() can destroy this object while the request is awaited; no member may be
    // touched until `self` has been checked.
    QPointer<CompareDeleteItemNotifier> self(this);
    _isLoading = true;
    _isLeftSide = isLeftSide;
    Q_EMIT stateChanged();
    // The delete goes to the selected rclone as it starts.
    const ConnectionInfoPtr rclone = ConnectionController::instance().selectedConnection();
    QCoro::Task<qint64> request = FileOperation::deleteFileItems(owner, items);
    const qint64 jobId = co_await request;
    if (!self)
        co_return false;
    if (jobId != -1) {
        Pending p;
        p.jobId = jobId;
        p.rclone = rclone;
        p.done.owner = owner;
        p.done.runGeneration = runGeneration;
        p.done.row = row;
        p.done.isLeftSide = isLeftSide;
        _pending.append(p);
        startPolling();
        co_return true;
    }
    // Ends the loading state set above, unless other deletes are still tracked.
    if (_pending.isEmpty())
        stopPolling();
    co_return false;
}

void CompareDeleteItemNotifier::startPolling()
{
    if (_polling)
        return;
    _polling = true;
    // A running tick sees _polling set again when it ends and schedules the next one itself.
    if (!_ticking)
        scheduleTick();
}

void CompareDeleteItemNotifier::scheduleTick()
{
    if (_tickTimer)
        return;
    _tickTimer = Clock::get().callLater(Ms(kPollMs), this, [this] {
        // The timer has fired, so its id is cleared first; otherwise scheduleTick would take it
        // for a waiting one and return.
        _tickTimer = 0;
        if (!_polling)
            return;
        // One tick at a time: a tick still waiting for rclone schedules the next.
        if (!_ticking)
            startTask(tick(), QStringLiteral("Checking the compare deletions"));
    });
}

QCoro::Task<> CompareDeleteItemNotifier::tick()
{
    QPointer<CompareDeleteItemNotifier> self(this);
    if (_pending.isEmpty()) {
        stopPolling();
        co_return;
    }
    _ticking = true;
    // Iterates over a copy, because addTransferItem can append to _pending while a status is
    // awaited.
    const QList<Pending> snapshot = _pending;
    QList<CompareDeleteDone> noted;
    QList<qint64> finishedIds;
    for (const Pending &p : snapshot) {
        QCoro::Task<JobStatus> read = API::getJobStatus(p.jobId, p.rclone);
        const JobStatus status = co_await read;
        if (!self)
            co_return;
        // The live entry is looked up again because its `poll` has to carry its state over to the
        // next tick; the copy is thrown away.
        const auto pending = std::find_if(_pending.begin(), _pending.end(),
                                          [&p](const Pending &q) { return q.jobId == p.jobId; });
        if (pending == _pending.end())
            continue;
        const std::optional<bool> ended = pending->poll.read(status);
        if (!ended)
            continue;
        CompareDeleteDone done = p.done;
        done.success = *ended;
        done.error = status.error.value_or(QString());
        noted.append(done);
        finishedIds.append(p.jobId);
    }
    _ticking = false;
    // Ended jobs leave _pending before the signal, so listeners see each one only in completed().
    _pending.erase(std::remove_if(_pending.begin(), _pending.end(),
                                  [&finishedIds](const Pending &p) { return finishedIds.contains(p.jobId); }),
                   _pending.end());
    if (!noted.isEmpty()) {
        _completed.append(noted);
        Q_EMIT stateChanged();
    }
    if (_pending.isEmpty()) {
        stopPolling();
        co_return;
    }
    // Stopped by the user meanwhile: the next delete starts the poll again.
    if (_polling)
        scheduleTick();
}

void CompareDeleteItemNotifier::stopPolling()
{
    _polling = false;
    if (_tickTimer) {
        Clock::get().cancel(_tickTimer);
        _tickTimer = 0;
    }
    // Signals only when loading really ends, so repeated calls are silent.
    if (_isLoading) {
        _isLoading = false;
        Q_EMIT stateChanged();
    }
}

QList<CompareDeleteDone> CompareDeleteItemNotifier::takeCompleted(QObject *owner, quint64 runGeneration)
{
    // If dialog A has results of runs 1 and 2 and open dialog B has one, asking for A's run 2
    // returns that, keeps B's and drops A's run 1.
    QList<CompareDeleteDone> mine;
    QList<CompareDeleteDone> rest;
    for (const CompareDeleteDone &d : std::as_const(_completed)) {
        if (d.owner == owner && d.runGeneration == runGeneration)
            mine.append(d);
        else if (d.owner && d.owner != owner)
            rest.append(d);
        // Entries of a closed dialog, or of an older run of this one, go.
    }
    _completed = rest;
    return mine;
}
