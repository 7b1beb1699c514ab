/*
 * Keeps the job groups in one hash, keyed by id string, inside a manager built on first use. The
 * coroutine methods hold the same async lock while they touch the hash, so their reads and changes
 * run one at a time; the plain methods go to it directly. Entries are pointers, so a change made
 * to a group through one holder shows to the others.
 */
#include "controller/job_group_manager.h"

#include "db/db_job_group_info.h"
#include "util/global.h"

#include <memory>

namespace {
std::unique_ptr<JobGroupManager> &holder()
{
    static std::unique_ptr<JobGroupManager> manager;
    return manager;
}
}

JobGroupManager &JobGroupManager::instance()
{
    if (!holder())
        holder() = std::make_unique<JobGroupManager>();
    return *holder();
}

void JobGroupManager::resetInstance()
{
    // References taken from instance() earlier dangle after this; the next instance() call builds
    // an empty manager.
    holder().reset();
}

QCoro::Task<JobGroupInfoPtr> JobGroupManager::getJobGroupInfo(QString jobGroupIdString)
{
    auto guard = co_await _lock.scopedLock();
    co_return _groups.value(jobGroupIdString);
}

JobGroupInfoPtr JobGroupManager::getJobGroupInfoNoWait(const QString &jobGroupIdString) const
{
    return _groups.value(jobGroupIdString);
}

QCoro::Task<> JobGroupManager::addJobGroupInfo(JobGroupInfoPtr group)
{
    auto guard = co_await _lock.scopedLock();
    _groups.insert(group->jobGroupIdString, group);
}

QCoro::Task<bool> JobGroupManager::addStoredJobGroupInfo(JobGroupInfoPtr group)
{
    auto guard = co_await _lock.scopedLock();
    // Test and insert share one lock hold, so no other locked add can slip in between.
    if (_groups.contains(group->jobGroupIdString))
        co_return false;
    _groups.insert(group->jobGroupIdString, group);
    co_return true;
}

QCoro::Task<JobGroupInfoPtr> JobGroupManager::addOrUpdateJobGroupInfo(QString jobGroupIdString, QString srcRemote,
                                                                      QString srcPath, QString dstRemote,
                                                                      JobGroupType type, QDateTime startTime,
                                                                      bool visible, bool isDirectory,
                                                                      std::optional<qint64> jobManagerJobId,
                                                                      QString jobName, QString rcloneInstance)
{
    auto guard = co_await _lock.scopedLock();
    const JobGroupInfoPtr earlier = _groups.value(jobGroupIdString);
    // An earlier group with no instance recorded fails this test and is simply replaced.
    if (earlier && !earlier->rcloneInstance.isEmpty()
        && !sameRcloneInstance(earlier->rcloneInstance, rcloneInstance)) {
        // The new name must be set before the insert, which uses it as key. With "job/5" taken by
        // another instance, the old group gains a second key here, and the insert below then gives
        // "job/5" to the fresh group.
        earlier->jobGroupIdString = DbJobGroupInfo::earlierJobName(jobGroupIdString, Global::sessionId(),
                                                                   earlier->startTime.toMSecsSinceEpoch());
        _groups.insert(earlier->jobGroupIdString, earlier);
    }
    JobGroupInfo::Extra extra;
    extra.isDirectory = isDirectory;
    extra.jobManagerJobId = jobManagerJobId;
    extra.jobName = jobName;
    JobGroupInfoPtr group = JobGroupInfo::create(jobGroupIdString, srcRemote, srcPath, dstRemote, QString(), type,
                                                 startTime, visible, extra);
    group->rcloneInstance = rcloneInstance;
    _groups.insert(jobGroupIdString, group);
    co_return group;
}

QCoro::Task<> JobGroupManager::removeAllJobGroupInfos()
{
    auto guard = co_await _lock.scopedLock();
    _groups.clear();
}

void JobGroupManager::renameConnection(const QString &oldName, const QString &newName)
{
    // Only the groups' fields change, not the keys, so iterating the const view is enough.
    for (const JobGroupInfoPtr &group : std::as_const(_groups)) {
        if (group->connectionName == oldName)
            group->connectionName = newName;
    }
}
