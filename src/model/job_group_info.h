#pragma once

#include "model/job_group_type.h"
#include "model/job_status.h"
#include "model/stats_item.h"
#include "util/speed_calculator.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Whether the transfer list shows speed and progress for a row of this type
// text ("Copy", "Move", "Download", "Upload", "Sync").
bool jobGroupTypeShowsProgress(const QString &typeText);

// The transferred files of a group by name, in the order they were added.
// Inserting a name already present replaces its value in place.
class TransferredItemMap {
public:
    void insert(const QString &name, const TransferredItem &item);
    bool remove(const QString &name);
    void removeFirst() { _items.removeFirst(); }
    bool contains(const QString &name) const { return indexOf(name) >= 0; }
    void clear() { _items.clear(); }
    qsizetype size() const { return _items.size(); }
    bool isEmpty() const { return _items.isEmpty(); }
    QStringList keys() const;
    const QList<TransferredItem> &values() const { return _items; }
    QList<TransferredItem>::const_iterator begin() const { return _items.cbegin(); }
    QList<TransferredItem>::const_iterator end() const { return _items.cend(); }

private:
    qsizetype indexOf(const QString &name) const;
    QList<TransferredItem> _items;
};

// The live state of one rclone job, keyed "job/<rclone job id>". Shared by
// pointer: the monitor updates it, the screens read it.
struct JobGroupInfo {
    QString jobGroupIdString;
    QString srcRemote;
    QString srcPath;
    QString dstRemote;
    QString dstPath;
    JobGroupType jobGroupType = JobGroupType::none;
    QDateTime startTime;
    bool visible = true;
    bool isErrorNotified = false;
    bool isExpanded = true;
    qint64 bytes = 0;
    // Bytes per second and the seconds left, as rclone's statistics give
    // them (the speed smoothed from the byte counts where they lack one);
    // no time left while rclone does not tell one.
    double speed = 0.0;
    std::optional<qint64> eta;
    // Bytes to transfer; for a delete group the number of deleted folders.
    qint64 totalBytes = 0;
    qint64 totalTransfers = 0;
    // Files transferred; for a delete group files deleted.
    qint64 transfers = 0;
    double transferTime = 0.0; // seconds
    qint64 errors = 0;
    // The error count a group started with (a stored group's count).
    qint64 initialErrors = 0;
    QString lastError;
    QString jobName;
    std::optional<qint64> jobManagerJobId;
    bool isFinished = false;
    // The user asked rclone to stop the job.
    bool isCancelJob = false;
    // rclone had forgotten the finished job before its end was seen and its
    // statistics counted no error: neither a success nor a failure is known.
    bool isOutcomeUnknown = false;
    // The run was a dry run (a saved job's flags made it one): nothing was
    // changed, whatever rclone counted.
    bool isDryRun = false;
    // The rclone that runs the job ("<address>#<process id>", "?" for an id
    // rclone does not tell); "" when unknown (groups read back from the
    // database). rclone numbers its jobs afresh at every start, so a job
    // id means a job only together with its rclone.
    QString rcloneInstance;
    // The connection the job was started through, by its display name:
    // what names a connection across restarts (its address may change, and
    // an rclone's process id does). Retry, Cancel and every other action on
    // the group go to that connection; "" when not known (a row stored
    // before it was recorded).
    QString connectionName;
    bool isFilterVisible = true;
    SpeedCalculator speedCalculator{1};
    bool isDirectory = false;
    // false for a group read back from a row stored before isDirectory was
    // recorded: whether it was a folder is not known.
    bool isDirectoryRecorded = true;
    // Files and folders rclone deleted (core/stats "deletes").
    qint64 deletes = 0;
    // The files a delete of several chosen files named (paths as sent to
    // rclone), so that a retry deletes exactly those again; empty for every
    // other group and for groups read back from the database.
    QStringList deletedFilePaths;
    // The group whose Retry started this one (held weakly: its row may go)
    // and that group's stored row (0 when not known); this group's own
    // stored row once it is saved or read back (0 until then).
    std::weak_ptr<JobGroupInfo> retryOf;
    qint64 retryOfRowId = 0;
    qint64 storedRowId = 0;
    // The files rclone reported transferred, the newest last, at most 100.
    TransferredItemMap transferredItemMap;
    // Files seen in progress and not (yet) transferred, newest first.
    QList<TransferredItem> activeItems;

    static constexpr qsizetype kMaxTransferredItems = 100;

    struct Extra {
        qint64 initialTotalBytes = 0;
        double initialTransferTime = 0.0;
        qint64 initialErrors = 0;
        QString jobName;
        std::optional<qint64> jobManagerJobId;
        bool isDirectory = false;
    };
    // A new group; the speed calculator starts at `startTime`. A copy of a
    // single file counts one file to transfer.
    static std::shared_ptr<JobGroupInfo> create(const QString &jobGroupIdString, const QString &srcRemote,
                                                const QString &srcPath, const QString &dstRemote,
                                                const QString &dstPath, JobGroupType type, const QDateTime &startTime,
                                                bool visible, const Extra &extra);

    // Applies one core/stats reply of the group. Absent figures keep their
    // values, so a failed (empty) reply changes nothing.
    void updateStats(const StatsItem &stats);
    // Notes one file seen in progress.
    void addTransferredItem(const TransferredItem &item);
    double currentSpeedBps() const { return speed; }
    QString srcRemotePathFormatted() const;
    QString dstRemotePathFormatted() const;
    // "HH:MM:SS"; hours are not limited to a day.
    QString transferTimeDisplay() const;
    // The rclone job id of "job/<id>" (with an optional "#..." suffix).
    std::optional<qint64> rcloneJobId() const;
};
using JobGroupInfoPtr = std::shared_ptr<JobGroupInfo>;

// Whether two rclone instance texts (JobGroupInfo::rcloneInstance) may name
// the same rclone: an unknown text or process id matches any.
bool sameRcloneInstance(const QString &a, const QString &b);
// The address part of an rclone instance text (without "#<process id>").
QString rcloneInstanceAddress(const QString &instance);

// A file's average speed in bytes per second; 0 without bytes or times or
// when they are less than 0.1 s apart.
double transferredItemSpeed(const TransferredItem &item);
