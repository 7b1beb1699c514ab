#pragma once

#include "db/db_record.h"

#include <QDateTime>
#include <QList>

#include <qcoro6/qcoro/qcorotask.h>

// One finished run of a batch job: a row of table "batch_job_history",
// deleted together with its batch job.
class BatchJobHistory : public DbRecord {
public:
    BatchJobHistory();
    static const QList<DbField> &columns();

    TARN_DB_FIELD(qint64, id, setId)
    TARN_DB_FIELD(qint64, batchJobId, setBatchJobId)
    TARN_DB_FIELD(QString, startTime, setStartTime)
    TARN_DB_FIELD(QString, endTime, setEndTime)
    TARN_DB_FIELD(qint64, elapsedTime, setElapsedTime)
    TARN_DB_FIELD(QString, status, setStatus)
    TARN_DB_FIELD(qint64, stepsCompleted, setStepsCompleted)
    TARN_DB_FIELD(qint64, totalSteps, setTotalSteps)
    TARN_DB_FIELD(QString, failedStepId, setFailedStepId)
    TARN_DB_FIELD(QString, errorMessage, setErrorMessage)
    TARN_DB_FIELD(QString, executionLog, setExecutionLog)

    // The new row id, or -1 on any failure.
    static QCoro::Task<qint64> insert(BatchJobHistory history);
    // In one transaction, inserts `history` unless its batch job has a run
    // that covers the minute starting at `minute` (started in it, or started
    // before and ended at or after its start). The new row id, or nullopt
    // when such a run exists; database errors are passed on.
    static QCoro::Task<std::optional<qint64>> insertUnlessMinuteCovered(BatchJobHistory history, QDateTime minute);
    // The job's runs, newest start first.
    static QCoro::Task<QList<BatchJobHistory>> getHistoryOfBatchJob(qint64 batchJobId);
    // Runs whose start lies between the bounds (both included); a missing
    // from is 1 January 2000, a missing to 1 January 2100, local time.
    static QCoro::Task<QList<BatchJobHistory>> getHistoryOfBatchJobWithDateRange(qint64 batchJobId,
                                                                                 std::optional<QDateTime> from,
                                                                                 std::optional<QDateTime> to);
    // Runs that started on the local days from `firstDay` to `lastDay`, both
    // whole days included: from the first day's midnight up to, but not
    // including, the midnight after the last day. A missing day leaves its
    // side open. Newest start first.
    static QCoro::Task<QList<BatchJobHistory>> getHistoryOfBatchJobInDays(qint64 batchJobId,
                                                                          std::optional<QDate> firstDay,
                                                                          std::optional<QDate> lastDay);
    static QCoro::Task<> remove(qint64 id);
    static QCoro::Task<> deleteAll(qint64 batchJobId);

    QString toString() const;
};
