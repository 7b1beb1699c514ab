#pragma once

#include "controller/workflow.h"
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

// The workflow of a batch job's history (shaped as controller/workflow.h
// says): reads its runs in a range of days (only the newest read counts: an
// older one that ends later changes nothing), deletes one run or all of them
// and reads again. The dialog shows the state and its errors.
class BatchHistoryNotifier : public StateWorkflow<BatchHistoryState> {
    Q_OBJECT
public:
    explicit BatchHistoryNotifier(BatchJob job, QObject *parent = nullptr);

    // A new range of days; reads the runs again.
    QCoro::Task<> setRange(std::optional<QDate> from, std::optional<QDate> to);
    QCoro::Task<> load();
    // A failed delete leaves the list as it is (and failed() tells why).
    QCoro::Task<> deleteRun(qint64 historyId);
    // Every run of the job; false (the list unchanged, failed() telling why)
    // when deleting fails.
    QCoro::Task<bool> deleteAll();

Q_SIGNALS:
    // A read ended and its outcome is in the state.
    void loaded();

private:
    // Awaits `removal`, then reads again; a failure is logged and shown
    // under `title`.
    QCoro::Task<bool> removeThenLoad(QCoro::Task<> removal, QString title, QString logText);

    quint64 _loadSerial = 0;
};
