#pragma once

#include "controller/compare/compare_item.h"
#include "controller/compare/compare_job_poll.h"
#include "model/connection_info.h"
#include "model/file_item.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

#include <qcoro6/qcoro/qcorotask.h>

// One finished delete of a compare row: which row of which run of which
// dialog, on which side, and whether rclone reported success.
struct CompareDeleteDone {
    QPointer<QObject> owner;
    quint64 runGeneration = 0;
    std::weak_ptr<CompareItem> row;
    bool isLeftSide = true;
    bool success = true;
    QString error;
};

// The compare dialog's delete tracker: one rclone delete job per row, one
// job/status poll every 500 ms for all pending deletes (a tick starts only
// after the previous one has ended), and the list of finished deletes the
// dialog has not applied yet. A delete whose status cannot be read
// CompareJobPoll::kFailedPollLimit times in a row ends failed. One per
// process; a delete still pending when its dialog closes is dropped when it
// ends.
class CompareDeleteItemNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollMs = 500;

    static CompareDeleteItemNotifier &instance();
    static void resetInstance();

    // Deletes are being started or tracked.
    bool isLoading() const { return _isLoading; }
    bool isLeftSide() const { return _isLeftSide; }
    const QList<CompareDeleteDone> &completed() const { return _completed; }
    int pendingCount() const { return static_cast<int>(_pending.size()); }

    // Starts one delete job for `items` (one row's entry on one side) and
    // tracks it; ends when the job was requested. False when it did not start.
    QCoro::Task<bool> addTransferItem(QPointer<QObject> owner, quint64 runGeneration, CompareItemPtr row,
                                      QList<FileItemPtr> items, bool isLeftSide);
    // Stops the poll; loading ends. Pending deletes are polled again when a
    // later delete starts the poll.
    void stopPolling();
    // Takes the finished deletes of `owner`'s run `runGeneration` off the
    // list (and those of closed dialogs or older runs).
    QList<CompareDeleteDone> takeCompleted(QObject *owner, quint64 runGeneration);

Q_SIGNALS:
    void stateChanged();

private:
    struct Pending {
        qint64 jobId = 0;
        ConnectionInfoPtr rclone; // the one the delete's job runs on
        CompareDeleteDone done;
        CompareJobPoll poll;
    };
    void startPolling();
    void scheduleTick();
    QCoro::Task<> tick();

    bool _isLoading = false;
    bool _isLeftSide = true;
    bool _polling = false;
    bool _ticking = false;
    quint64 _tickTimer = 0;
    QList<Pending> _pending;
    QList<CompareDeleteDone> _completed;
};
