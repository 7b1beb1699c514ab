#pragma once

#include "db/job.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// One save of the job editor: the main row and one child row per extra
// destination, written in one transaction, so a failure anywhere leaves the
// stored jobs as they were.
struct JobSaveRequest {
    struct Destination {
        QString remote;
        QString path;
        // The child row the destination was loaded from (edit mode); its
        // history moves to the new child row.
        std::optional<qint64> jobId;
    };

    // The job being edited; none to insert a new job.
    std::optional<qint64> editedJobId;
    // The columns of the main row to write: title, type, lastUpdated,
    // created, srcRemote, srcPath, dstRemote, dstPath, configJson,
    // connectionName. Columns left unset keep their stored values.
    Job main;
    // Extra destinations; a move job has none (its old children are dropped).
    QList<Destination> destinations;
};

class JobSave {
public:
    // Writes the request: in edit mode the old child rows are deleted; each
    // destination becomes a child row (title, type, stamps, source and
    // configuration of the main row, isChildJob "true", parentId the main
    // id) whose loaded-from id hands its history over; the main row is
    // updated or inserted with isChildJob "false" and, for a job with
    // children or a sync or copy job, anotherAddTargetList = the new child
    // ids (a job changed to move gets "[]" when it listed children). The
    // main id; DbError is passed on and nothing is written then.
    static QCoro::Task<qint64> save(JobSaveRequest request);

    // Tests: called inside the transaction after each step ("children
    // deleted", "child inserted", "main written", "parents linked"); a throw
    // aborts the save.
    static void setFaultHook(std::function<void(const QString &step)> hook);
};
