#pragma once

#include "db/db_record.h"

#include <QList>

#include <qcoro6/qcoro/qcorotask.h>

// The outcome a job-completion e-mail reports.
enum class JobCompletionEmailStatus { success, partial, failed, cancelled, unknown };
// "JobCompletionEmailStatus.<member>".
QString jobCompletionEmailStatusText(JobCompletionEmailStatus status);

// One saved job: a row of table "job". A job with additional destinations is
// a parent row plus one child row per extra destination (isChildJob "true",
// parentId the parent's id as text); the parent lists the children's ids in
// anotherAddTargetList as a JSON array.
class Job : public DbRecord {
public:
    // Job type codes of the "type" column.
    enum Type { deleteType = 3, renameType = 4, moveType = 5, newFolderType = 6, syncType = 7, bisyncType = 8, copyType = 9 };

    Job();
    static const QList<DbField> &columns();

    TARN_DB_FIELD(qint64, id, setId)
    TARN_DB_FIELD(QString, title, setTitle)
    TARN_DB_FIELD(qint64, type, setType)
    TARN_DB_FIELD(QString, lastUpdated, setLastUpdated)
    TARN_DB_FIELD(QString, lastExecution, setLastExecution)
    TARN_DB_FIELD(QString, created, setCreated)
    TARN_DB_FIELD(QString, srcRemote, setSrcRemote)
    TARN_DB_FIELD(QString, srcPath, setSrcPath)
    TARN_DB_FIELD(QString, dstRemote, setDstRemote)
    TARN_DB_FIELD(QString, dstPath, setDstPath)
    TARN_DB_FIELD(QString, configJson, setConfigJson)
    TARN_DB_FIELD(QString, anotherAddTargetList, setAnotherAddTargetList)
    TARN_DB_FIELD(QString, createFolderName, setCreateFolderName)
    TARN_DB_FIELD(QString, createFolderAutoGenerate, setCreateFolderAutoGenerate)
    TARN_DB_FIELD(QString, renameNewName, setRenameNewName)
    TARN_DB_FIELD(QString, isChildJob, setIsChildJob)
    TARN_DB_FIELD(QString, parentId, setParentId)
    TARN_DB_FIELD(QString, connectionName, setConnectionName)

    // Every row, in table order.
    static QCoro::Task<QList<Job>> getAll();
    // The row with this id, or a record with every field unset.
    static QCoro::Task<Job> get(qint64 id);
    // The child jobs listed in the job's anotherAddTargetList, in list order
    // (a record with every field unset for an id without a row). Text that
    // is not JSON throws; an element that is not a whole number gives an
    // empty list.
    static QCoro::Task<QList<Job>> getChildJobs(std::optional<Job> job);
    // Inserts the set fields (replacing the row of a set id); the row id.
    static QCoro::Task<qint64> insert(Job job);
    static QCoro::Task<> update(Job job);
    static QCoro::Task<> remove(qint64 id);
    static QCoro::Task<> deleteChildJobs(qint64 parentId);
    static QCoro::Task<> deleteJobByConnectionName(QString name);
    static QCoro::Task<> updateConnectionName(QString oldName, QString newName);
    static QCoro::Task<> updateParentId(qint64 id, qint64 parentId);
    // True when no row has exactly this title; with an id, that job and its
    // child rows do not count.
    static QCoro::Task<bool> isJobNameUnique(QString title, std::optional<qint64> id = std::nullopt);

    QString toString() const;
};
