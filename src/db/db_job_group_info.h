#pragma once

#include "db/db_record.h"
#include "model/job_group_info.h"
#include "util/iso_date_time.h"

#include <QDateTime>
#include <QList>

#include <qcoro6/qcoro/qcorotask.h>

class DbTransferredItem;

// A finished job group as stored in table "JobGroupInfo". rclone numbers its
// jobs from 1 at every start, so one "job/<n>" may have been saved by an
// earlier program run, or by this run on an rclone that has since
// restarted or been replaced: such a row is kept under "job/<n>#<its
// sessionId>", or "job/<n>#<sessionId>-<its start in ms>" for this run.
class DbJobGroupInfo : public DbRecord {
public:
    DbJobGroupInfo();
    static const QList<DbField> &columns();

    TARN_DB_FIELD(qint64, id, setId)
    TARN_DB_FIELD(QString, sessionId, setSessionId)
    TARN_DB_FIELD(QString, jobGroupIdString, setJobGroupIdString)
    TARN_DB_FIELD(qint64, jobManagerJobId, setJobManagerJobId)
    TARN_DB_FIELD(QString, jobName, setJobName)
    TARN_DB_FIELD(QString, srcRemote, setSrcRemote)
    TARN_DB_FIELD(QString, srcPath, setSrcPath)
    TARN_DB_FIELD(QString, dstRemote, setDstRemote)
    TARN_DB_FIELD(QString, dstPath, setDstPath)
    TARN_DB_FIELD(QString, jobGroupType, setJobGroupType)
    TARN_DB_FIELD(QString, startTime, setStartTime)
    TARN_DB_FIELD(qint64, bytes, setBytes)
    TARN_DB_FIELD(qint64, totalBytes, setTotalBytes)
    TARN_DB_FIELD(double, speed, setSpeed)
    TARN_DB_FIELD(qint64, transfers, setTransfers)
    TARN_DB_FIELD(qint64, totalTransfers, setTotalTransfers)
    TARN_DB_FIELD(double, transferTime, setTransferTime)
    TARN_DB_FIELD(qint64, errors, setErrors)
    TARN_DB_FIELD(bool, isCancelJob, setIsCancelJob)
    TARN_DB_FIELD(bool, visible, setVisible)
    // NULL in rows stored before it was recorded.
    TARN_DB_FIELD(bool, isDirectory, setIsDirectory)
    TARN_DB_FIELD(bool, isOutcomeUnknown, setIsOutcomeUnknown)
    // A run its own flags made a dry run: nothing was changed.
    TARN_DB_FIELD(bool, isDryRun, setIsDryRun)
    TARN_DB_FIELD(QString, lastError, setLastError)
    // The row of the group whose Retry started this one; NULL for others.
    TARN_DB_FIELD(qint64, retryOfId, setRetryOfId)
    // The display name of the connection the job ran through; NULL when
    // not known (rows stored before it was recorded).
    TARN_DB_FIELD(QString, connectionName, setConnectionName)

    // startTime parsed (nullopt when unset, NULL or not a date); the setter
    // stores ISO-8601 text.
    std::optional<QDateTime> startTimeAsDateTime() const;
    void setStartTimeAsDateTime(const QDateTime &time);
    // nullopt when jobGroupType is unset or NULL; none for an unknown text.
    std::optional<JobGroupType> jobGroupTypeEnum() const;
    void setJobGroupTypeEnum(JobGroupType type);

    // The write map, booleans as 1 or 0.
    DbValues mapForDb() const;

    static QCoro::Task<qint64> insert(DbJobGroupInfo record);
    // The number of rows changed.
    static QCoro::Task<qint64> update(DbJobGroupInfo record);
    // The row of this identifier saved by the current program run.
    static QCoro::Task<std::optional<DbJobGroupInfo>> getByJobGroupIdString(QString identifier);
    // Every row, newest first.
    static QCoro::Task<QList<DbJobGroupInfo>> getAll();
    static QCoro::Task<> deleteAll();
    // Deletes the rows of these identifiers and their files, in one
    // transaction; the number of group rows deleted.
    static QCoro::Task<qint64> deleteByJobGroupIdStrings(QStringList identifiers);
    // The rows of a connection follow its new name.
    static QCoro::Task<> updateConnectionName(QString oldName, QString newName);
    // The record's files, by started_at; empty when the record has no id.
    QCoro::Task<QList<DbTransferredItem>> getTransferredItems() const;

    // Saves a finished group and its files in one transaction: the current
    // run's row of the same identifier and start time (the same group) is
    // updated and its files replaced; another row of the identifier is
    // renamed (see above) and kept. Returns the group's row id.
    static QCoro::Task<qint64> save(DbJobGroupInfo record, QList<DbTransferredItem> items);

    // The name under which this run keeps an earlier group of `identifier`
    // that started at `startMs`.
    static QString earlierJobName(const QString &identifier, const QString &session, qint64 startMs);

    // The stored form of a live group of this program run.
    static DbJobGroupInfo fromJobGroupInfo(const JobGroupInfo &group);
    // Saves a live group that has finished, with its files, as save() does;
    // file times are stored as ISO-8601 text, or NULL when they are no date.
    static QCoro::Task<qint64> saveJobGroup(JobGroupInfo group);
    // The visible stored groups, newest first, as finished live groups with
    // their files. Rows whose identifier is not "job/<n>" (optionally with
    // "#<sessionId>") are skipped and logged.
    static QCoro::Task<QList<JobGroupInfoPtr>> loadCompletedJobGroups();
};

// One transferred file of a stored job group (table "TransferredItem").
class DbTransferredItem : public DbRecord {
public:
    DbTransferredItem();
    static const QList<DbField> &columns();

    TARN_DB_FIELD(qint64, id, setId)
    TARN_DB_FIELD(qint64, jobGroupInfoId, setJobGroupInfoId)
    TARN_DB_FIELD(QString, error, setError)
    TARN_DB_FIELD(QString, name, setName)
    TARN_DB_FIELD(qint64, size, setSize)
    TARN_DB_FIELD(qint64, bytes, setBytes)
    TARN_DB_FIELD(bool, checked, setChecked)
    TARN_DB_FIELD(QString, started_at, setStartedAt)
    TARN_DB_FIELD(QString, completed_at, setCompletedAt)
    TARN_DB_FIELD(QString, original_group_field, setOriginalGroupField)
    TARN_DB_FIELD(QString, what, setWhat)

    std::optional<QDateTime> startedAtAsDateTime() const;
    std::optional<QDateTime> completedAtAsDateTime() const;

    static QCoro::Task<qint64> insert(DbTransferredItem item);
    static QCoro::Task<QList<DbTransferredItem>> getAllByJobGroupInfoDbId(qint64 groupId);
    static QCoro::Task<qint64> deleteAllByJobGroupInfoDbId(qint64 groupId);
    static QCoro::Task<qint64> deleteAll();
};
