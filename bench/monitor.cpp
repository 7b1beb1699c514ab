// Watches four slow copies (2 MB/s shared, 20 MB each) through the job
// monitor against one real rclone for 20 s of real time, then prints the CPU
// time our process used per second of wall time (the share of one core),
// the rc calls per second that reached rclone (counted from rclone's debug
// log of each call) and the CPU time per call. While it measures, the
// process waits in its event loop as the application does, and rclone
// writes its log to a file, which is read only afterwards.
// Then, with the jobs gone, a bare QNetworkAccessManager makes the same
// number of rc calls in the monitor's pattern; the last line is the
// monitor's CPU as a ratio to that floor.

#include "../tests/controller/rc_test_helpers.h"
#include "rclone_server.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/file_operation.h"
#include "controller/shared_state/job_status_notifier.h"
#include "db/database.h"
#include "db/preferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

// The CPU share of one core that the monitor's rc calls cost when a bare
// QNetworkAccessManager makes them as the monitor does: each job every
// second core/transferred and job/status at once, then core/stats after the
// status, the jobs' seconds spread over the second; `calls` calls in all.
double bareCallsCpuShare(const RcloneServer &rclone, const QList<qint64> &ids, qsizetype calls)
{
    QNetworkAccessManager manager;
    const auto request = [&](const QString &method) {
        QNetworkRequest r(QUrl(rclone.address() + QLatin1Char('/') + method));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        r.setRawHeader("Authorization",
                       "Basic " + (rclone.user() + QLatin1Char(':') + rclone.password()).toUtf8().toBase64());
        r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        return r;
    };
    qsizetype sent = 0;
    qsizetype answered = 0;
    QEventLoop loop;
    std::function<void(const QString &, const QByteArray &, std::function<void()>)> post;
    post = [&](const QString &method, const QByteArray &body, std::function<void()> then) {
        if (sent == calls)
            return;
        ++sent;
        QNetworkReply *reply = manager.post(request(method), body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, then] {
            (void)reply->readAll();
            reply->deleteLater();
            if (++answered == calls)
                loop.quit();
            else if (then)
                then();
        });
    };
    std::vector<std::unique_ptr<QTimer>> timers;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const qint64 id = ids.at(i);
        const QByteArray group = QStringLiteral("{\"group\":\"job/%1\"}").arg(id).toUtf8();
        const QByteArray job = QStringLiteral("{\"jobid\":%1}").arg(id).toUtf8();
        auto timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, &manager, [&post, group, job] {
            post(QStringLiteral("core/transferred"), group, {});
            post(QStringLiteral("job/status"), job,
                 [&post, group] { post(QStringLiteral("core/stats"), group, {}); });
        });
        QTimer *t = timer.get();
        QTimer::singleShot(int(1000 * i / ids.size()), t, [t] { t->start(1000); });
        timers.push_back(std::move(timer));
    }
    const double user0 = cpuSeconds();
    const double system0 = cpuSeconds(true);
    QElapsedTimer wall;
    wall.start();
    if (calls > 0)
        loop.exec();
    const double cpu = cpuSeconds() - user0 + cpuSeconds(true) - system0;
    return 100.0 * cpu / (wall.nsecsElapsed() / 1e9);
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
    const double share = 100.0 * cpu / seconds;
    std::printf("monitor: cpu %.2f %% of one core, rc calls %.1f/s, %.2f ms of CPU per rc call\n", share,
                calls / seconds, calls ? 1000.0 * cpu / calls : 0.0);
    std::fflush(stdout);
    const double bare = bareCallsCpuShare(rclone, ids, calls);
    std::printf("bare rc calls at the same rate: cpu %.2f %% of one core\n", bare);
    std::printf("monitor: cpu %.2f %% of one core, ratio %.2f to bare rc calls at %.1f calls/s\n", share,
                bare > 0 ? share / bare : 0.0, calls / seconds);
    return 0;
}
