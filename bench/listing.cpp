// Times one listing of a folder of 100,000 empty files against one real
// rclone: through API::fetchChildFileItems into FileItem records, as the
// same operations/list request sent by a bare HTTP client (rclone's own
// cost), and as `rclone lsjson`. Prints the figures; the last line sums up.

#include "bench_figures.h"
#include "rclone_server.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "util/preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
using bench::median;
using bench::rssMb;
using bench::peakRssMb;
constexpr int kFiles = 100000;
constexpr int kRounds = 5;

// The folder of empty files, made once and kept in the temporary folder.
QString benchFolder()
{
    // The count is part of the folder name, so a changed kFiles gets a folder of its own instead
    // of reusing one of the wrong size.
    const QString dir = QDir::tempPath() + QStringLiteral("/tarnvale-bench-listing-%1").arg(kFiles);
    // Marked complete beside it: counting 100,000 names would weigh on
    // the memory figure.
    const QString done = dir + QStringLiteral(".complete");
    QDir d(dir);
    if (d.exists() && QFile::exists(done))
        return dir;
    // A folder without its marker comes from a run that stopped halfway, so it is cleared and
    // built anew.
    d.removeRecursively();
    QDir().mkpath(dir);
    const QByteArray base = QFile::encodeName(dir);
    for (int i = 0; i < kFiles; ++i) {
        // Padding to six digits gives all names the same length, as in file-000042.txt.
        const QByteArray path = base + "/file-" + QByteArray::number(i).rightJustified(6, '0') + ".txt";
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    // Written last, because its presence is what lets a later run skip the whole build.
    QFile marker(done);
    if (!marker.open(QIODevice::WriteOnly))
        std::perror("marker");
    return dir;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    // Points the preferences at a temporary file before the connection controller is first used,
    // which keeps the benchmark away from the user's own settings.
    Preferences::setFilePath(home.path() + QStringLiteral("/prefs.ini"));

    std::printf("preparing %d empty files...\n", kFiles);
    std::fflush(stdout);
    const QString folder = benchFolder();

    RcloneServer rclone;
    if (!rclone.start()) {
        std::fprintf(stderr, "rclone did not start\n");
        return 1;
    }
    auto connection = std::make_shared<ConnectionInfo>(false, false, QStringLiteral("bench"), rclone.address(),
                                                       rclone.user(), rclone.password(), true);
    // The spy is connected before the connection is selected, since selecting it is what sets off
    // the test. The wait then lasts until the signal comes or ten seconds pass, and the run goes
    // on in either case.
    QSignalSpy tested(&ConnectionController::instance(), &ConnectionController::selectionTested);
    ConnectionController::instance().setSelectedConnection(connection);
    tested.wait(10000);

    // rclone gets the root as the file system and the folder relative to it, so the leading slash
    // is cut: /tmp/x becomes tmp/x. The raw request below splits the path the same way.
    const FileItemPtr target = FileItem::folder(QStringLiteral("/"), folder.mid(1));
    QNetworkAccessManager nam;
    JsonMap body;
    body.insert(QStringLiteral("fs"), QStringLiteral("/"));
    body.insert(QStringLiteral("remote"), folder.mid(1));
    body.insert(QStringLiteral("opt"), API::buildOptions(false, false));
    const QByteArray bodyText = body.toJson();

    // Times the application's path up to the finished list of records. waitFor runs the event loop
    // until the task completes, and the clock is read before the count is checked.
    auto runApp = [&]() {
        QElapsedTimer t;
        t.start();
        const auto items = QCoro::waitFor(API::fetchChildFileItems(target, false, false, std::nullopt, 1));
        const double s = t.nsecsElapsed() / 1e9;
        if (items.size() != kFiles)
            std::fprintf(stderr, "app listing returned %lld entries\n", static_cast<long long>(items.size()));
        return s;
    };
    // Times the bare request. The request is built before the clock starts, and the body is only
    // counted and dropped chunk by chunk, so neither parsing nor holding the whole reply enters
    // the figure.
    auto runRaw = [&]() {
        QNetworkRequest req(QUrl(rclone.address() + QStringLiteral("/operations/list")));
        for (const auto &[name, value] : API::httpHeader())
            req.setRawHeader(name, value);
        QElapsedTimer t;
        t.start();
        QNetworkReply *reply = nam.post(req, bodyText);
        qint64 bytes = 0;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&]() { bytes += reply->readAll().size(); });
        // A reply that has already finished won't emit the signal again, so waiting for it would
        // use up the full 120 seconds. The wait also runs the event loop that delivers readyRead.
        if (!reply->isFinished())
            QSignalSpy(reply, &QNetworkReply::finished).wait(120000);
        // Picks up whatever arrived after the last readyRead was handled.
        bytes += reply->readAll().size();
        const double s = t.nsecsElapsed() / 1e9;
        reply->deleteLater();
        return std::make_pair(s, bytes);
    };
    // Times a whole rclone process, so its startup and exit are part of the figure, unlike the two
    // requests to the server that is already running.
    auto runLsjson = [&]() {
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer t;
        t.start();
        p.start(RcloneServer::executable(),
                {QStringLiteral("lsjson"), QStringLiteral("--config"), rclone.configPath(), folder});
        qint64 bytes = 0;
        // Both conditions are needed: output can still be buffered after the process has ended. No
        // event loop runs here, so waitForReadyRead is what moves the data and notices the exit.
        while (p.state() != QProcess::NotRunning || p.bytesAvailable() > 0) {
            p.waitForReadyRead(1000);
            bytes += p.readAllStandardOutput().size();
        }
        return t.nsecsElapsed() / 1e9;
    };

    runRaw(); // warm the file system and rclone once
    std::vector<double> appTimes, rawTimes, lsTimes, ratios;
    qint64 rawBytes = 0;
    // The three ways run back to back in each round, so a slow spell on the machine tends to touch
    // all of them rather than one.
    for (int i = 0; i < kRounds; ++i) {
        const auto [raw, bytes] = runRaw();
        rawTimes.push_back(raw);
        rawBytes = bytes;
        appTimes.push_back(runApp());
        lsTimes.push_back(runLsjson());
        // Divides by the raw time of the same round: 1.2 s against 0.8 s gives 1.5. The summary
        // takes the median of these quotients, which can differ from the quotient of the two
        // medians.
        ratios.push_back(appTimes.back() / raw);
        std::printf("round %d: app %.3f s, raw rc %.3f s, rclone lsjson %.3f s, RSS now %.0f MB\n", i + 1,
                    appTimes.back(), raw, lsTimes.back(), rssMb());
        std::fflush(stdout);
    }
    const double app = median(appTimes);
    const double raw = median(rawTimes);
    const double ls = median(lsTimes);
    // The body size is that of the last round's raw reply, in units of 1,000,000 bytes.
    std::printf("reply body %.1f MB; medians of %d rounds\n", rawBytes / 1e6, kRounds);
    std::printf("listing %d entries: app %.2f s, raw rc %.2f s, rclone lsjson %.2f s, ratio %.2f (median of the "
                "rounds' ratios), peak RSS %.0f MB\n",
                kFiles, app, raw, ls, median(ratios), peakRssMb());
    return 0;
}
