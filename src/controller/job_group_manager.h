#pragma once

#include "model/job_group_info.h"
#include "util/async_mutex.h"

#include <QHash>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

// The process's job groups by "job/<id>", behind a first-come lock: a group
// added before a read is seen by that read. Groups stay until the map is
// emptied or a later group of the same key replaces them.
class JobGroupManager {
public:
    static JobGroupManager &instance();
    // Drops the process's manager (tests).
    static void resetInstance();

    QCoro::Task<JobGroupInfoPtr> getJobGroupInfo(QString jobGroupIdString);
    // The group as the map holds it now, without waiting for the lock.
    JobGroupInfoPtr getJobGroupInfoNoWait(const QString &jobGroupIdString) const;
    QCoro::Task<> addJobGroupInfo(JobGroupInfoPtr group);
    // A group read back from the database: added only when no group of its
    // key is there, so a stored group never replaces a live one. Returns
    // whether it was added.
    QCoro::Task<bool> addStoredJobGroupInfo(JobGroupInfoPtr group);
    // A fresh group of a registered job on the rclone `rcloneInstance`;
    // replaces any group of that key, except a group of another rclone
    // (its job ids restarted): that one is kept under the name its stored
    // row gets (DbJobGroupInfo::earlierJobName).
    QCoro::Task<JobGroupInfoPtr> addOrUpdateJobGroupInfo(QString jobGroupIdString, QString srcRemote, QString srcPath,
                                                         QString dstRemote, JobGroupType type, QDateTime startTime,
                                                         bool visible, bool isDirectory,
                                                         std::optional<qint64> jobManagerJobId, QString jobName,
                                                         QString rcloneInstance = QString());
    QCoro::Task<> removeAllJobGroupInfos();
    // The groups of a renamed connection follow its new name.
    void renameConnection(const QString &oldName, const QString &newName);

private:
    QHash<QString, JobGroupInfoPtr> _groups;
    AsyncMutex _lock;
};
