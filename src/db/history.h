#pragma once

#include "db/db_record.h"

#include <QDateTime>
#include <QList>

#include <qcoro6/qcoro/qcorotask.h>

// One run of a saved job: a row of table "history". A run starts "running"
// and ends "completed" or "error"; a row still "running" when the main
// window starts again becomes "unknown".
class History : public DbRecord {
public:
    History();
    static const QList<DbField> &columns();

    TARN_DB_FIELD(qint64, id, setId)
    TARN_DB_FIELD(qint64, jobId, setJobId)
    TARN_DB_FIELD(QString, startTime, setStartTime)
    TARN_DB_FIELD(qint64, elapsedTime, setElapsedTime)
    TARN_DB_FIELD(QString, status, setStatus)
    TARN_DB_FIELD(qint64, numFiles, setNumFiles)
    TARN_DB_FIELD(qint64, numBytes, setNumBytes)
    TARN_DB_FIELD(qint64, executionType, setExecutionType)
    TARN_DB_FIELD(QString, failureDetails, setFailureDetails)

    // The form of startTime: local ISO-8601 with milliseconds, no zone.
    static QString isoText(const QDateTime &time);

    // The new row id, or -1 when the statement fails (a failure to open the
    // database is passed on).
    static QCoro::Task<qint64> insert(History history);
    // The start guard of a run: in one transaction, inserts `history` (a
    // "running" row) unless its job already has a "running" row. The new
    // row id, or nullopt when the job is running; database errors are
    // passed on.
    static QCoro::Task<std::optional<qint64>> insertUnlessRunning(History history);
    // In one transaction, inserts `history` unless its job has a row that
    // covers the minute starting at `minute`: one that started in that
    // minute, or started before it and was still running then (a run whose
    // row is still "running" counts as running now). The new row id, or
    // nullopt when such a row exists; database errors are passed on.
    static QCoro::Task<std::optional<qint64>> insertUnlessMinuteCovered(History history, QDateTime minute);
    static QCoro::Task<> update(History history);
    static QCoro::Task<std::optional<History>> getHistory(qint64 id);
    static QCoro::Task<bool> isJobRunning(qint64 jobId);
    // The job's newest row, or a record with every field unset.
    static QCoro::Task<History> getLatestHistoryOfJob(qint64 jobId);
    static QCoro::Task<QList<History>> getHistoryOfJob(qint64 jobId);
    // Runs that started between the bounds (both included); a missing from
    // is 1 January 2000, a missing to 1 January 2100, local time.
    static QCoro::Task<QList<History>> getHistoryOfJobWithDateRange(qint64 jobId, std::optional<QDateTime> from,
                                                                    std::optional<QDateTime> to);
    static QCoro::Task<> remove(qint64 id);
    static QCoro::Task<> deleteAll(qint64 jobId);
    static QCoro::Task<> updateJobId(qint64 oldJobId, qint64 newJobId);
    // Marks every "running" row "unknown" (the main window, at start).
    static QCoro::Task<> resetAllJobStatuses();

    QString toString() const;
};
