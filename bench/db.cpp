// Saves 1,000 finished job groups of 100 transferred files each into a new
// job database and reads them back; prints the rates.
#include "db/database.h"
#include "db/db_job_group_info.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <qcoro6/qcoro/qcorotask.h>

#include <cstdio>

namespace {
constexpr int kGroups = 1000;
constexpr int kFilesPerGroup = 100;

// Builds one finished group whose id, start time and file names all derive from `n`, so no two
// groups of a run share an id.
JobGroupInfo makeGroup(int n)
{
    JobGroupInfo g;
    g.jobGroupIdString = QStringLiteral("job/%1").arg(n);
    g.jobName = QStringLiteral("Nightly backup");
    g.jobManagerJobId = 3;
    g.srcRemote = QStringLiteral("left");
    g.srcPath = QStringLiteral("photos/2026");
    g.dstRemote = QStringLiteral("right");
    g.dstPath = QStringLiteral("backup/photos/2026");
    g.jobGroupType = JobGroupType::sync;
    g.startTime = QDateTime(QDate(2026, 3, 1), QTime(8, 0)).addSecs(n);
    // Both totals match the files built below: 100 files of 1,000,000 bytes give 100,000,000. The
    // cast makes the product 64-bit, so a larger file count can't overflow an int.
    g.totalBytes = g.bytes = qint64(kFilesPerGroup) * 1'000'000;
    g.transfers = g.totalTransfers = kFilesPerGroup;
    g.transferTime = 12.5;
    g.speed = 8e6;
    for (int i = 0; i < kFilesPerGroup; ++i) {
        TransferredItem t;
        // The name is also the map key, so it has to differ within a group or the read-back count
        // falls short. Group 7, file 42 becomes IMG_7_0042.jpg.
        t.name = QStringLiteral("photos/2026/03/IMG_%1_%2.jpg").arg(n).arg(i, 4, 10, QLatin1Char('0'));
        t.size = 1'000'000;
        t.bytes = 1'000'000;
        // The modulo keeps the seconds field valid: file 75 starts at 08:00:15.
        t.started_at = QStringLiteral("2026-03-01T08:00:%1.123456789Z").arg(i % 60, 2, 10, QLatin1Char('0'));
        t.completed_at = QStringLiteral("2026-03-01T08:01:%1.5Z").arg(i % 60, 2, 10, QLatin1Char('0'));
        t.group = g.jobGroupIdString;
        g.transferredItemMap.insert(*t.name, t);
    }
    return g;
}

QCoro::Task<int> run()
{
    // All groups are built before the timer starts, so the save figure leaves out the cost of
    // making them.
    QList<JobGroupInfo> groups;
    for (int n = 1; n <= kGroups; ++n)
        groups.append(makeGroup(n));

    QElapsedTimer timer;
    timer.start();
    // Each save is awaited before the next begins, so the rate is that of saves made one at a
    // time.
    for (const JobGroupInfo &g : std::as_const(groups))
        co_await DbJobGroupInfo::saveJobGroup(g);
    const double saveSeconds = timer.nsecsElapsed() / 1e9;

    timer.restart();
    const QList<JobGroupInfoPtr> loaded = co_await DbJobGroupInfo::loadCompletedJobGroups();
    const double loadSeconds = timer.nsecsElapsed() / 1e9;

    qsizetype files = 0;
    for (const JobGroupInfoPtr &g : loaded)
        files += g->transferredItemMap.size();
    // Compares counts only, 1,000 groups and 100,000 files; field values are not checked.
    if (loaded.size() != kGroups || files != qsizetype(kGroups) * kFilesPerGroup) {
        std::fprintf(stderr, "read back %lld groups and %lld files\n", qint64(loaded.size()), qint64(files));
        co_return 1;
    }
    std::printf("saved %d groups of %d files in %.3f s, loaded them in %.3f s\n", kGroups, kFilesPerGroup,
                saveSeconds, loadSeconds);
    std::printf("db: save %.0f groups/s, load %.0f groups/s\n", kGroups / saveSeconds, kGroups / loadSeconds);
    co_await JobDatabase::close();
    co_return 0;
}

QCoro::Task<int> runGuarded()
{
    // The inner co_await must stay inside the try: an exception from the task is rethrown there,
    // and so ends as a message and exit code 1.
    try {
        co_return co_await run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        co_return 1;
    }
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.path();
    // Set before the first database call, so the job database lands in the temporary folder. `dir`
    // outlives the awaited run and removes the folder when main returns.
    JobDatabase::setFolderSetting([folder] { return folder; }, [](const QString &) {});
    return QCoro::waitFor(runGuarded());
}
