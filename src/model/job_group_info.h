#pragma once

#include "model/job_group_type.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

// One entry of rclone's list of transferred files of a job group.
struct TransferredItem {
    QString error;
    QString name;
    qint64 size = 0;
    qint64 bytes = 0;
    bool checked = false;
    QString startedAt;   // rclone's "started_at"
    QString completedAt; // rclone's "completed_at"
    QString group;       // rclone's "group", e.g. "job/12"
};

// The live state of one rclone job, keyed "job/<rclone job id>".
struct JobGroupInfo {
    QString jobGroupId;
    std::optional<qint64> jobManagerJobId;
    QString jobName;
    QString srcRemote;
    QString srcPath;
    QString dstRemote;
    QString dstPath;
    JobGroupType type = JobGroupType::none;
    QDateTime startTime;
    qint64 bytes = 0;
    qint64 totalBytes = 0;
    qint64 transfers = 0;
    qint64 totalTransfers = 0;
    double transferTime = 0.0; // seconds
    qint64 errors = 0;
    // The error count a group rebuilt from the database started with.
    qint64 initialErrors = 0;
    QString lastError;
    double currentSpeedBps = 0.0;
    bool finished = false;
    bool cancelled = false;
    bool visible = true;
    // The transferred files kept, by file name.
    QMap<QString, TransferredItem> transferredItems;
};
