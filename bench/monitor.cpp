// Watches four slow copies (2 MB/s shared, 20 MB each) through the job
// monitor against one real rclone for 20 s of real time, then prints the CPU
// time our process used per second of wall time and the rc calls per second
// that reached rclone (counted from rclone's debug log of each call).

#include "../tests/controller/rc_test_helpers.h"
#include "rclone_server.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "controller/provider/job_status_notifier.h"
#include "db/database.h"
#include "db/preferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>

namespace {
constexpr int kJobs = 4;
constexpr int kWatchSeconds = 20;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

qsizetype rcCalls(const RcloneServer &rclone)
{
    return rclone.log().count(QStringLiteral("\": with parameters"));
}
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    Preferences::setFilePath(home.path() + QStringLiteral("/prefs.ini"));
    Preferences::instance().setString(JobDatabase::folderPreferenceKey(), home.path());

    RcloneServer::Options options;
    options.extraArgs = {QStringLiteral("-vv")};
    RcloneServer rclone(options);
    if (!rclone.start()) {
        std::fprintf(stderr, "rclone did not start\n");
        return 1;
    }
    selectConnection(rclone.address(), rclone.user(), rclone.password());
    rclone.call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}});

    QList<FileItemPtr> items;
    for (int i = 0; i < kJobs; ++i) {
        const QString path = QStringLiteral("big/f%1.bin").arg(i);
        rclone.writeFile(QStringLiteral("left"), path, QByteArray(20 * 1024 * 1024, 'x'));
        auto item = FileItem::folder(QStringLiteral("left"), path);
        item->IsDir = false;
        item->Name = path.section(QLatin1Char('/'), -1);
        item->parent = FileItem::folder(QStringLiteral("left"), QStringLiteral("big"));
        items.append(item);
    }
    QObject screen;
    const FileItemPtr destination = FileItem::folder(QStringLiteral("right"), QString());
    QList<qint64> ids;
    for (const FileItemPtr &item : std::as_const(items))
        ids.append(QCoro::waitFor(FileOperation::copyFileItems(&screen, {item}, destination)));

    // Let the monitor take up all four jobs before measuring.
    (void)QTest::qWaitFor([]() { return CoreStatsNotifier::instance().state()->items.size() == kJobs; }, 10000);
    const qsizetype calls0 = rcCalls(rclone);
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    (void)QTest::qWaitFor([&]() { return wall.elapsed() >= kWatchSeconds * 1000; }, kWatchSeconds * 1000 + 1000);
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpu0;
    const qsizetype calls = rcCalls(rclone) - calls0;
    qint64 bytes = 0;
    for (const JobGroupInfoPtr &g : CoreTransferredNotifier::instance().state()->items)
        bytes += g->bytes;

    for (qint64 id : std::as_const(ids))
        QCoro::waitFor(API::cancelJob(id));
    (void)QTest::qWaitFor([]() { return JobStatusNotifier::instance().registeredJobCount() == 0; }, 20000);

    std::printf("watched %d jobs for %.1f s: %.3f CPU s, %lld rc calls, %.1f MB transferred\n", kJobs, seconds, cpu,
                static_cast<long long>(calls), bytes / 1048576.0);
    std::printf("monitor: cpu %.2f %% of one core, rc calls %.1f/s\n", 100.0 * cpu / seconds, calls / seconds);
    return 0;
}
