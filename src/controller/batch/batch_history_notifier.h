#pragma once

#include "db/batch_job.h"
#include "db/batch_job_history.h"

#include <QDate>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The recorded runs of one batch job within a range of days.
struct BatchHistoryState {
    BatchJob job;
    bool loading = true;
    // Whole local days, both included; a missing day leaves its side open.
    std::optional<QDate> fromDate;
    std::optional<QDate> toDate;
    // Newest start first.
    QList<BatchJobHistory> histories;
    // Why the last read failed (the runs read before stay); empty after a
    // read that worked.
    QString loadError;
};

// The workflow of a batch job's history: reads its runs in a range of days
// (only the newest read counts: an older one that ends later changes
// nothing), deletes one run or all of them and reads again. The dialog shows
// the state.
class BatchHistoryNotifier : public QObject {
    Q_OBJECT
public:
    explicit BatchHistoryNotifier(BatchJob job, QObject *parent = nullptr);

    std::shared_ptr<const BatchHistoryState> state() const { return _state; }

    // A new range of days; reads the runs again.
    QCoro::Task<> setRange(std::optional<QDate> from, std::optional<QDate> to);
    QCoro::Task<> load();
    // A failed delete leaves the list as it is.
    QCoro::Task<> deleteRun(qint64 historyId);
    // Every run of the job; false (and the list unchanged) when deleting fails.
    QCoro::Task<bool> deleteAll();

Q_SIGNALS:
    void changed();
    // A read ended and its outcome is in the state.
    void loaded();

private:
    template <typename F>
    void update(F change);

    std::shared_ptr<const BatchHistoryState> _state;
    quint64 _loadSerial = 0;
};
