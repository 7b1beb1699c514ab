// Watches four slow copies (2 MB/s shared, 20 MB each) through the job
// monitor against one real rclone for 20 s of real time, then prints the CPU
// time our process used per second of wall time (the share of one core),
// the rc calls per second that reached rclone (counted from rclone's debug
// log of each call) and the CPU time per call. While it measures, the
// process waits in its event loop as the application does, and rclone
// writes its log to a file, which is read only afterwards.

#include "../tests/controller/rc_test_helpers.h"
#include "rclone_server.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "controller/provider/job_status_notifier.h"
#include "db/database.h"
#include "util/preferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <cstdio>

namespace {
constexpr int kJobs = 4;
constexpr int kWatchSeconds = 20;

double cpuSeconds(bool system = false)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const timeval &t = system ? usage.ru_stime : usage.ru_utime;
    return t.tv_sec + t.tv_usec / 1e6;
}

qsizetype rcCalls(const RcloneServer &rclone)
{
    return rclone.log().count(QStringLiteral("\": with parameters"));
}

// Runs the event loop for `ms` (or until `done` holds, checked every 50 ms).
void runLoop(int ms, const std::function<bool()> &done = {})
{
    QEventLoop loop;
    QTimer check;
    if (done) {
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        check.start(50);
    }
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    Preferences::setFilePath(home.path() + QStringLiteral("/prefs.ini"));
    Preferences::instance().setString(JobDatabase::folderPreferenceKey(), home.path());

    RcloneServer::Options options;
    const QString logFile = home.path() + QStringLiteral("/rclone.log");
    options.extraArgs = {QStringLiteral("-vv")};
    options.logFile = logFile;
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
    runLoop(10000, []() { return CoreStatsNotifier::instance().state()->items.size() == kJobs; });
    const qsizetype calls0 = rcCalls(rclone);
    const double user0 = cpuSeconds();
    const double system0 = cpuSeconds(true);
    QElapsedTimer wall;
    wall.start();
    runLoop(kWatchSeconds * 1000);
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double user = cpuSeconds() - user0;
    const double system = cpuSeconds(true) - system0;
    const double cpu = user + system;
    const qsizetype calls = rcCalls(rclone) - calls0;
    qint64 bytes = 0;
    for (const JobGroupInfoPtr &g : CoreTransferredNotifier::instance().state()->items)
        bytes += g->bytes;

    for (qint64 id : std::as_const(ids))
        QCoro::waitFor(API::cancelJob(id));
    (void)QTest::qWaitFor([]() { return JobStatusNotifier::instance().registeredJobCount() == 0; }, 20000);

    std::printf("watched %d jobs for %.1f s: %.3f CPU s (%.3f s in the program, %.3f s in the system), %lld rc "
                "calls, %.1f MB transferred\n",
                kJobs, seconds, cpu, user, system, static_cast<long long>(calls), bytes / 1048576.0);
    std::printf("monitor: cpu %.2f %% of one core, rc calls %.1f/s, %.2f ms of CPU per rc call\n",
                100.0 * cpu / seconds, calls / seconds, calls ? 1000.0 * cpu / calls : 0.0);
    return 0;
}
