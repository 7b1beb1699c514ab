#pragma once

#include "controller/batch/batch_job_runner.h"
#include "model/job_group_info.h"
#include "model/job_group_type.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

// How a step's rclone job is shown by the job monitor.
struct BatchJobWatch {
    QStringList folders; // refreshed in the explorer when the job ends
    QString destination;
    JobGroupType type = JobGroupType::none;
    QString source;
    bool visible = true; // in the transfer list
    QString jobName;
    // The connection whose rclone runs the job (its places'); null: the
    // selected one as the job is registered.
    ConnectionInfoPtr connection;
};

// How waiting for one rclone job ended.
struct BatchJobWaitResult {
    bool timedOut = false;
    // The job's group as the monitor reported it at the end; nullptr when
    // it had none (or the wait timed out).
    JobGroupInfoPtr group;
};

// The executors of every step type, run by BatchJobRunner. Each turns the
// step's resolved parameters into rclone calls through the rc client, waits
// for the rclone jobs through the job monitor and answers a result with the
// step's outputs; it never throws.
class BatchStepExecutors {
public:
    // Gives the runner an executor for every step type.
    static void install(BatchJobRunner &runner);

    // Registers `jobId` with the job monitor as the runner's current job and
    // waits for its end, at most `limit` from the registration. A report of
    // the monitor after the limit is ignored (the job goes on).
    static QCoro::Task<BatchJobWaitResult> waitForJob(BatchJobRunner *runner, qint64 jobId, BatchJobWatch watch,
                                                     Ms limit);
    // Why a finished job counts as failed; empty when it succeeded (a group
    // that says it finished without errors).
    static QString failureOf(const JobGroupInfoPtr &group);

    static QCoro::Task<BatchStepResult> executeMkdir(BatchJobRunner *runner, QString stepId,
                                                    QMap<QString, QString> params);
    // copy, copyFolder (type copy) and sync (type sync). A destination that
    // stands for a root fails the step before anything is sent.
    static QCoro::Task<BatchStepResult> executeSyncOrCopyFolder(BatchJobRunner *runner, QString stepId,
                                                               QMap<QString, QString> params, JobGroupType type);
    static QCoro::Task<BatchStepResult> executeCopyFiles(BatchJobRunner *runner, QString stepId,
                                                        QMap<QString, QString> params);
    // move and rename: neither a source nor a destination that stands for
    // a root; a rename's new path must be free.
    static QCoro::Task<BatchStepResult> executeMove(BatchJobRunner *runner, QString stepId,
                                                   QMap<QString, QString> params, bool rename = false);
    static QCoro::Task<BatchStepResult> executeDelete(BatchJobRunner *runner, QString stepId,
                                                     QMap<QString, QString> params);
    static QCoro::Task<BatchStepResult> executeFilelist(BatchJobRunner *runner, QString stepId,
                                                       QMap<QString, QString> params);
    // A copyFiles step whose source path holds wildcards: every matching
    // file copied as its own rclone job.
    static QCoro::Task<BatchStepResult> executeCopyFilesWithWildcard(BatchJobRunner *runner, QString stepId,
                                                                    QString srcRemote, QString srcPath,
                                                                    QString dstRemote, QString dstPath);
};
