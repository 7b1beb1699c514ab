#pragma once

#include "../db/db_test_util.h"
#include "disk_tree.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"

#include "controller/batch/batch_step_executors.h"
#include "controller/jobs/job_run.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/history.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

// What each row of a test of guarded entries starts from: a job database
// of its own, settings and alerts as new, a job monitor that follows no
// job, a guard that has learnt nothing, and a screen for the entries'
// handle.
struct GuardedRowStart {
    std::unique_ptr<DbFolderFixture> db;
    std::unique_ptr<QObject> screen;

    // For init.
    void begin()
    {
        db = std::make_unique<DbFolderFixture>();
        SettingsController::resetInstance();
        AlertNotifier::instance().clearAlert();
        resetJobMonitor();
        PlaceGuard::forget();
        screen = makeScreen();
    }
    // For cleanup.
    void end()
    {
        resetJobMonitor();
        db.reset();
    }
};

// The folders of the confined `rclone` that a guarded entry may change, as
// this process sees them: the folder holding the home folder (the home
// folder and other users' folders in it), and the data folders of the
// remotes "left" and "right".
inline QStringList entryFolders(const RcloneServer &rclone)
{
    return {QFileInfo(rclone.confinedRoot() + QDir::homePath()).path(), rclone.dataDir(QStringLiteral("left")),
            rclone.dataDir(QStringLiteral("right"))};
}

// What they hold, in that order.
inline QList<DiskTree::Tree> entryTrees(const RcloneServer &rclone)
{
    QList<DiskTree::Tree> trees;
    for (const QString &folder : entryFolders(rclone))
        trees << DiskTree::snapshot(folder);
    return trees;
}

// Empties them (made where missing); false where one could not be.
inline bool emptyEntryFolders(const RcloneServer &rclone)
{
    for (const QString &folder : entryFolders(rclone)) {
        if (!QDir().mkpath(folder) || !DiskTree::resetTempDir(folder))
            return false;
    }
    return true;
}

// Runs one destructive or writing action on `remote`:`path` through the entry
// a user reaches, against the selected rclone, and tells why it was refused
// before anything was sent ("" for one that ran, waited for to its end):
//  - "saved delete job": a delete job of the place;
//  - "saved sync job": a sync of left:src into the place;
//  - "saved sync job's --backup-dir": a sync of left:src into `into`
//    ("remote:path") whose custom flag names the place as its backup folder
//    ("remote:path", or `path` alone where `remote` is empty);
//  - "saved copy job from": a copy of the place into right:backup (a read);
//  - "batch delete", "batch sync", "batch move" (into right:moved): a batch
//    job's step.
// A refused saved job must have recorded one failed run: its reason is
// what is told.
inline QString runGuardedEntry(const QString &entry, const QString &remote, const QString &path, QObject *screen,
                               const QString &into = QStringLiteral("right:dst"))
{
    if (entry.startsWith(QLatin1String("batch"))) {
        BatchJobRunner runner{BatchJob()};
        runner.setHandle(screen);
        BatchStepResult result;
        if (entry == QLatin1String("batch delete"))
            result = awaitTask(BatchStepExecutors::executeDelete(
                &runner, QStringLiteral("s"), {{QStringLiteral("remote"), remote}, {QStringLiteral("path"), path}}));
        else if (entry == QLatin1String("batch move"))
            result = awaitTask(BatchStepExecutors::executeMove(&runner, QStringLiteral("s"),
                                                               {{QStringLiteral("src_remote"), remote},
                                                                {QStringLiteral("src_path"), path},
                                                                {QStringLiteral("dst_remote"), QStringLiteral("right")},
                                                                {QStringLiteral("dst_path"), QStringLiteral("moved")}}));
        else
            result = awaitTask(BatchStepExecutors::executeSyncOrCopyFolder(
                &runner, QStringLiteral("s"),
                {{QStringLiteral("src_remote"), QStringLiteral("left")},
                 {QStringLiteral("src_path"), QStringLiteral("src")},
                 {QStringLiteral("dst_remote"), remote},
                 {QStringLiteral("dst_path"), path}},
                JobGroupType::sync));
        return result.success ? QString() : result.error.value_or(QStringLiteral("failed without a word"));
    }
    Job job;
    job.setTitle(entry);
    job.setConfigJson(QStringLiteral("{\"createEmptyDir\":true}"));
    if (entry == QLatin1String("saved delete job")) {
        job.setType(Job::deleteType);
        job.setSrcRemote(remote);
        job.setSrcPath(path);
    } else if (entry == QLatin1String("saved copy job from")) {
        job.setType(Job::copyType);
        job.setSrcRemote(remote);
        job.setSrcPath(path);
        job.setDstRemote(QStringLiteral("right"));
        job.setDstPath(QStringLiteral("backup"));
    } else {
        job.setType(Job::syncType);
        job.setSrcRemote(QStringLiteral("left"));
        job.setSrcPath(QStringLiteral("src"));
        if (entry == QLatin1String("saved sync job's --backup-dir")) {
            job.setDstRemote(into.section(QLatin1Char(':'), 0, 0));
            job.setDstPath(into.section(QLatin1Char(':'), 1));
            const QString place = remote.isEmpty() ? path : remote + QLatin1Char(':') + path;
            job.setConfigJson(QJsonDocument(QJsonObject{{QStringLiteral("createEmptyDir"), true},
                                                        {QStringLiteral("customFlags"), QStringLiteral("--backup-dir=") + place}})
                                  .toJson(QJsonDocument::Compact));
        } else {
            job.setDstRemote(remote);
            job.setDstPath(path);
        }
    }
    job = awaitTask(Job::get(awaitTask(Job::insert(job))));
    QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
    if (awaitTask(JobRunner::runJob(job, screen))) {
        if (completed.isEmpty() && !completed.wait(60000))
            return QStringLiteral("the run did not end");
        return QString();
    }
    const QList<History> runs = awaitTask(History::getHistoryOfJob(*job.id()));
    if (runs.size() != 1 || runs.first().status() != QLatin1String("error"))
        return QStringLiteral("not started, and no failed run recorded");
    return runs.first().failureDetails().value_or(QStringLiteral("a failed run without a reason"));
}
