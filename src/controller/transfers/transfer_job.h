#pragma once

#include "model/job_group_info.h"

#include <QDateTime>
#include <QList>
#include <QString>

// What a row of the transfer list says about its job or file.
enum class TransferJobStatus { queued, running, successOperated, successNoOperation, failed, canceled };

// "TransferJobStatus." followed by the member name.
QString transferJobStatusText(TransferJobStatus status);

struct TransferJobStatusInfo {
    TransferJobStatus status = TransferJobStatus::queued;
    QString label;
    bool isError = false;
    // The group's error text; only a failed parent row carries one.
    QString errorMessage;
    // A dry run's success: nothing was changed.
    bool dryRun = false;

    // The explanation line under the status.
    QString getStatusExplain() const;
    // The status colour (ARGB) and the name of its icon.
    static quint32 statusColor(TransferJobStatus status);
    static QString statusIcon(TransferJobStatus status);
    bool operator==(const TransferJobStatusInfo &o) const = default;
};

// Which rows the transfer list shows.
enum class TransfersFilter { all, running, failedOrCanceled, success };
QString transfersFilterText(TransfersFilter filter);
// Whether a status passes a filter.
bool transfersFilterKeeps(TransfersFilter filter, TransferJobStatus status);

// One row of the transfer list: a job group (parent row) or one of its
// files (child row). Rows are made from the groups and never changed, except
// that working out a status gives the row's error a capital first letter.
struct TransferJob {
    qint64 jobId = 0;
    // The group the row was made from ("job/<id>", possibly with a suffix
    // for a group of an earlier rclone).
    QString groupId;
    QString jobType;
    QString srcRemotePath;
    QString dstRemotePath;
    qint64 bytes = 0;
    qint64 totalBytes = 0;
    double speed = 0;
    // rclone's estimate of the seconds left (a parent row while it runs).
    std::optional<qint64> eta;
    QString name;
    bool isChild = false;
    bool isExpanded = false;
    QDateTime startTime;
    QString error;
    qint64 totalFiles = 0;
    qint64 transferredFiles = 0;
    bool isFinish = false;
    QString jobName;
    // The connection the job was started through ("" when not recorded).
    QString connectionName;
    // A file row: rclone only checked the file (core/transferred "checked"),
    // what it did with it ("deleting" ...; see TransferredItem::what), and
    // whether the file is in progress (core/stats "transferring") rather
    // than reported done.
    bool checked = false;
    QString what;
    bool inProgress = false;
    // A retry of the row's job (or a later run of its saved job) is running
    // or has succeeded: a failed row offers no Retry, which would only run
    // it once more.
    bool rerun = false;
    // The group itself; may be null for a row made without one (tests).
    JobGroupInfoPtr group;
    // What of the group the row's status and texts read, as it was when the
    // row was made (the group changes in place).
    bool groupCancelled = false;
    int groupErrorCount = 0;
    qsizetype groupActiveFiles = 0;
    qsizetype groupDoneFiles = 0;
    double groupSpeed = 0;

    static TransferJob parentRow(const JobGroupInfoPtr &group);
    static TransferJob childRow(const JobGroupInfoPtr &group, const TransferredItem &file, bool inProgress = false);

    // The status. `errorCount` is whether (and how often) the group counts
    // errors: its own count and its files' errors.
    TransferJobStatusInfo getStatusInfo();
    TransferJobStatusInfo getParentStatusInfo(int errorCount);
    TransferJobStatusInfo getChildStatusInfo();

    // Whether the row's status is a success (with or without changes).
    bool succeeded() const;
    // Whether the row offers Retry: a failed job row not run again since.
    bool offersRetry();
    QString displaySpeed() const;
    QString getRemainingTime() const;
    QString displayPercentage() const;
    double getProgress() const;
    QString getFiles() const;
    QString displaySize() const;
    QString receivedSize() const;
    QString getSrcRemotePath() const;
    QString getDstRemotePath() const;
    QString getFormattedStartTime() const;
    // The job name cell: the name or "#<id>", shortened from 21 characters on.
    QString jobNameText() const;
    // The job name or "#<id>" unshortened (the cell's tooltip).
    QString jobNameFull() const;
    QString toString() const;

    // Same identity: same group, same kind of row and (for a file) same name.
    bool sameRow(const TransferJob &o) const { return isChild == o.isChild && groupId == o.groupId && name == o.name; }
    // Same shown content (identity and every figure).
    bool sameContent(const TransferJob &o) const;
};

// The group's error count as the list sees it: 1 when the group counted
// errors, plus each of its files (in progress or done) that has an error.
int countErrorsForGroup(const JobGroupInfo &group);

// The rows of the visible groups of `groups` (newest first): the parent row
// and, while the group is expanded, one row per file, files in progress
// first. Files that rclone has reported transferred meanwhile leave the
// group's activeItems. A finished parent row is marked `rerun` when a
// group among `groups` (shown or not) that is running or has succeeded
// retried it, directly or through retries of its retries, or, for a saved
// job, is a later run of the same job (dry runs and real runs apart).
QList<TransferJob> buildTransferRows(const QList<JobGroupInfoPtr> &groups);

// Whether the list shows `row` under `filter`: child rows only while their
// group is expanded and passes the filter, parent rows always under `all`
// and else while their group passes the filter.
bool matchesTransferJob(const TransferJob &row, TransfersFilter filter);
