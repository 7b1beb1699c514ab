// Times the folder comparison of two local trees of 50,000 files each (500
// folders of 100 files, 5 % of the files differing in size) through one
// real rclone, with the compare dialog on screen (offscreen): from opening
// until the run has ended. In the same run it times `rclone check
// --size-only` of the same trees and the bare sequential operations/list
// walk of both trees over rc (one folder at a time), and watches the UI loop
// with a 5 ms heartbeat. Prints the figures; the last line gives the ratio
// of the comparison to rclone check (the median of the rounds' ratios).
//
//   bench_compare [--sweep | --walk-only | --compare-only]
// --sweep first times the comparator's walk alone with several limits of
// listing requests under way; --walk-only runs one such walk and ends,
// --compare-only one comparison (for a profiler).

#include "bench_figures.h"
#include "rclone_server.h"

#include "controller/compare/folder_comparator.h"
#include "controller/compare/sync_folder_compare_state.h"
#include "controller/connection_controller.h"
#include "controller/shared_state/settings_controller.h"
#include "db/preferences.h"
#include "view/compare/sync_folder_compare_dlg.h"
#include "view/components/dialog_host.h"
#include "view/resources_init.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
using bench::median;
using bench::cpuSeconds;
using bench::peakRssMb;
constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr int kRounds = 3;

bool writeSmallFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return ok;
}

// The two trees, made once and kept in the temporary folder. Every 20th
// file of the right tree is one byte longer.
QString benchTrees()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/tarnvale-bench-compare-%1").arg(kFiles);
    const QString done = dir + QStringLiteral("/.complete");
    if (QFile::exists(done))
        return dir;
    QDir(dir).removeRecursively();
    for (const char *side : {"left", "right"}) {
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = dir + QStringLiteral("/%1/d%2").arg(QLatin1String(side)).arg(f, 3, 10, QLatin1Char('0'));
            QDir().mkpath(folder);
            const QByteArray base = QFile::encodeName(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const int n = f * kFilesPerFolder + i;
                const bool differs = qstrcmp(side, "right") == 0 && n % 20 == 0;
                const QByteArray name = base + "/f" + QByteArray::number(n).rightJustified(5, '0') + ".txt";
                writeSmallFile(name, differs ? QByteArrayLiteral("content-x") : QByteArrayLiteral("content"));
            }
        }
    }
    writeSmallFile(QFile::encodeName(done), "1");
    return dir;
}

// The largest gap between two ticks of a 5 ms timer while it runs.
class Heartbeat {
public:
    Heartbeat()
    {
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.elapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
    }
    void start()
    {
        _longest = 0;
        _clock.start();
        _last = 0;
        _timer.start();
    }
    qint64 stop()
    {
        _timer.stop();
        return _longest;
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = 0;
    qint64 _longest = 0;
};

// One operations/list over rc with a bare client; the folder paths it holds.
QStringList listFolders(QNetworkAccessManager &nam, const RcloneServer &rclone, const QString &path)
{
    QNetworkRequest req(QUrl(rclone.address() + QStringLiteral("/operations/list")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    req.setRawHeader("Authorization",
                     "Basic " + (rclone.user() + QLatin1Char(':') + rclone.password()).toUtf8().toBase64());
    const QJsonObject body{{"fs", "/"}, {"remote", path}, {"opt", QJsonObject{{"showOrigIDs", true}}}};
    QNetworkReply *reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!reply->isFinished())
        QSignalSpy(reply, &QNetworkReply::finished).wait(120000);
    const QJsonArray list = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("list")).toArray();
    reply->deleteLater();
    QStringList folders;
    for (const QJsonValue &v : list) {
        const QJsonObject e = v.toObject();
        if (e.value(QStringLiteral("IsDir")).toBool())
            folders << e.value(QStringLiteral("Path")).toString();
    }
    return folders;
}

// Both trees level by level, left then right, one request at a time.
double rawWalk(QNetworkAccessManager &nam, const RcloneServer &rclone, const QString &left, const QString &right)
{
    QElapsedTimer t;
    t.start();
    QStringList pending{left, right};
    while (!pending.isEmpty()) {
        const QString path = pending.takeFirst();
        const QStringList sub = listFolders(nam, rclone, path);
        pending = sub + pending;
    }
    return t.nsecsElapsed() / 1e9;
}

// The comparator's walk alone (no dialog) with `inFlight` listing requests
// under way at most.
double comparatorWalk(const QString &left, const QString &right, int inFlight)
{
    FolderComparator comparator(QStringLiteral("/"), left, QStringLiteral("/"), right);
    FolderComparator::ListingLimits limits;
    limits.listingsInFlight = inFlight;
    comparator.setListingLimits(limits);
    qsizetype rows = 0;
    const double cpu = cpuSeconds();
    QElapsedTimer t;
    t.start();
    const FolderComparator::Outcome outcome =
        QCoro::waitFor(comparator.compareFolders(left, right, std::nullopt, [&rows](CompareBatch batch) {
            rows += batch.size();
            return true;
        }));
    const double s = t.nsecsElapsed() / 1e9;
    if (!outcome.finished || rows != kFiles + kFolders)
        std::fprintf(stderr, "walk with %d in flight: %lld rows\n", inFlight, static_cast<long long>(rows));
    std::printf("  walk with %2d listing requests under way: %.2f s, %.2f CPU s here\n", inFlight, s,
                cpuSeconds() - cpu);
    return s;
}

double rcloneCheck(const RcloneServer &rclone, const QString &left, const QString &right)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(RcloneServer::executable(), {QStringLiteral("check"), QStringLiteral("--size-only"),
                                         QStringLiteral("--config"), rclone.configPath(), QStringLiteral("/") + left,
                                         QStringLiteral("/") + right});
    p.waitForFinished(600000);
    const double s = t.nsecsElapsed() / 1e9;
    const QByteArray out = p.readAll();
    if (!out.contains("2500 differences found"))
        std::fprintf(stderr, "rclone check said: %s\n", out.right(300).constData());
    return s;
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    initTarnResources();
    QTemporaryDir home;
    Preferences::setFilePath(home.path() + QStringLiteral("/prefs.ini"));

    std::printf("preparing 2 x %d files in %d folders...\n", kFiles, kFolders);
    std::fflush(stdout);
    const QString trees = benchTrees();
    const QString left = trees.mid(1) + QStringLiteral("/left");
    const QString right = trees.mid(1) + QStringLiteral("/right");

    RcloneServer rclone;
    if (!rclone.start()) {
        std::fprintf(stderr, "rclone did not start\n");
        return 1;
    }
    auto connection = std::make_shared<ConnectionInfo>(false, false, QStringLiteral("bench"), rclone.address(),
                                                       rclone.user(), rclone.password(), true);
    QSignalSpy tested(&ConnectionController::instance(), &ConnectionController::selectionTested);
    ConnectionController::instance().setSelectedConnection(connection);
    tested.wait(10000);
    SettingsController::instance().updateShowComparisonCompleted(false);

    QWidget window;
    window.resize(1400, 900);
    window.show();
    // The host window's first drawing is not the comparison's.
    (void)QTest::qWaitForWindowExposed(&window);
    QCoreApplication::processEvents();

    Heartbeat heartbeat;
    std::vector<double> compareCpu;
    auto runCompare = [&]() {
        heartbeat.start();
        const double cpu = cpuSeconds();
        QElapsedTimer t;
        t.start();
        SyncFolderCompareDlg *dlg = SyncFolderCompareDlg::show(&window, QStringLiteral("/"), left,
                                                               QStringLiteral("/"), right);
        QSignalSpy finished(dlg->state(), &SyncFolderCompareDlgState::runFinished);
        finished.wait(600000);
        const double s = t.nsecsElapsed() / 1e9;
        const qint64 stall = heartbeat.stop();
        compareCpu.push_back(cpuSeconds() - cpu);
        const auto counts = dlg->state()->completionCounts();
        const qsizetype rows = dlg->state()->compareItems.size();
        if (counts.identical != kFiles * 19 / 20 || counts.different != kFiles / 20 || rows != kFiles + kFolders)
            std::fprintf(stderr, "unexpected result: %lld rows, %lld equal, %lld different\n", (long long)rows,
                         (long long)counts.identical, (long long)counts.different);
        DialogHost::closeDialog(dlg);
        QCoreApplication::processEvents();
        return std::make_pair(s, stall);
    };

    // One walk of the comparator alone, or one comparison, for a profiler.
    if (application.arguments().contains(QStringLiteral("--walk-only"))) {
        comparatorWalk(left, right, FolderComparator::kListingsInFlight);
        return 0;
    }
    if (application.arguments().contains(QStringLiteral("--compare-only"))) {
        const auto [s, stall] = runCompare();
        std::printf("compare %.2f s (%.2f CPU s here, longest UI stall %lld ms)\n", s, compareCpu.back(),
                    static_cast<long long>(stall));
        return 0;
    }
    QNetworkAccessManager nam;
    rawWalk(nam, rclone, left, right); // warm the file system and rclone once
    if (application.arguments().contains(QStringLiteral("--sweep"))) {
        for (int inFlight : {2, 4, 6, 8, 12, 16}) {
            std::vector<double> walks;
            for (int i = 0; i < kRounds; ++i)
                walks.push_back(comparatorWalk(left, right, inFlight));
            const double check = rcloneCheck(rclone, left, right);
            std::printf("walk with %2d listing requests under way: %.2f s (rclone check %.2f s)\n", inFlight,
                        median(walks), check);
            std::fflush(stdout);
        }
    }
    std::vector<double> compareTimes, rawTimes, checkTimes, ratios;
    qint64 stall = 0;
    for (int i = 0; i < kRounds; ++i) {
        const auto [s, roundStall] = runCompare();
        compareTimes.push_back(s);
        stall = std::max(stall, roundStall);
        checkTimes.push_back(rcloneCheck(rclone, left, right));
        rawTimes.push_back(rawWalk(nam, rclone, left, right));
        ratios.push_back(compareTimes.back() / checkTimes.back());
        std::printf("round %d: compare %.2f s (%.2f CPU s here, longest UI stall %lld ms), rclone check %.2f s "
                    "(ratio %.2f), sequential rc walk %.2f s\n",
                    i + 1, compareTimes.back(), compareCpu.back(), static_cast<long long>(roundStall),
                    checkTimes.back(), ratios.back(), rawTimes.back());
        std::fflush(stdout);
    }
    std::printf("medians of %d rounds: compare 2x%d files %.2f s, rclone check --size-only %.2f s, sequential rc "
                "walk %.2f s; longest UI stall %lld ms; peak RSS %.0f MB\n",
                kRounds, kFiles, median(compareTimes), median(checkTimes), median(rawTimes),
                static_cast<long long>(stall), peakRssMb());
    std::printf("compare ratio to rclone check --size-only: %.2f\n", median(ratios));
    return 0;
}
