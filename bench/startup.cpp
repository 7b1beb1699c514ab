// Times the start-up of the application against a bare `rclone rcd`, in one
// run: for the application, the time until its embedded rclone answers
// core/version and the time until the main page's first frame; for the bare
// rclone, the time until it answers core/version, polled as often as the
// application is. Each round starts the real executable twice in a fresh
// private home with the default settings: the very first start, and a
// second one with what the first stored. Prints the figures; the last line
// sums up (medians) with the ratios of the rclone answers to the bare one.
//
//   bench_startup [path of the tarnvale executable to time]

#include "bench_figures.h"
#include "rclone_server.h"

#include "controller/embedded_rclone_manager.h"
#include "platform/process_launch.h"
#include "db/preferences.h"
#include "db/secure_storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace {
using bench::median;
constexpr int kRounds = 5;
constexpr int kPollMs = 10;
constexpr qint64 kLimitMs = 60000;
const QString kTarnvale = QStringLiteral(TARN_TEST_BIN_DIR "/../tarnvale");

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Whether core/version on `port` answers 200 to the embedded rclone's user
// with `password`.
bool answers(QNetworkAccessManager &network, int port, const QString &password)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/core/version").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray account = (EmbeddedRcloneManager::rcUserName() + QLatin1Char(':') + password).toUtf8();
    request.setRawHeader("Authorization", "Basic " + account.toBase64());
    std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArrayLiteral("{}")));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
}

void endRcloneOn(int port)
{
    if (const auto pid = processListeningOn(port))
        QCoro::waitFor(endProcessAndWait(*pid, std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)));
}

struct AppTimes {
    double rcloneAnswers = -1; // seconds until the embedded rclone answers
    double firstFrame = -1;    // seconds until the main page's first frame
};

// Starts the application in `home` (its settings already written there) and
// times it until both figures are known.
AppTimes appStart(QNetworkAccessManager &network, const QString &executable, const QString &home)
{
    const QString config = home + QStringLiteral("/config");
    // The app saves the connection to its rclone once that answers; on a
    // later start the saved one is the earlier start's until then.
    const QString internalKey = QStringLiteral("internalConnection");
    const QString savedBefore = Preferences::instance().getString(internalKey).value_or(QString());
    const QString password = EmbeddedRcloneManager::rcPassword();

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TARN_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    app.setProcessEnvironment(env);
    app.setStandardErrorFile(QProcess::nullDevice());

    // The app takes the first free port from the usual one on: watch it from
    // the start, and follow the saved connection should the app pick another.
    int port = EmbeddedRcloneManager::instance().getAvailablePort();
    bool portKnown = false;
    QElapsedTimer timer;
    timer.start();
    app.start(executable, QStringList());
    AppTimes times;
    QByteArray out;
    while (timer.elapsed() < kLimitMs && (times.rcloneAnswers < 0 || times.firstFrame < 0)) {
        out += app.readAllStandardOutput();
        if (times.firstFrame < 0 && out.contains("first-frame"))
            times.firstFrame = timer.elapsed() / 1000.0;
        if (!portKnown) {
            const auto text = Preferences::instance().getString(internalKey);
            if (text && *text != savedBefore) {
                const QJsonObject c = QJsonDocument::fromJson(text->toUtf8()).object();
                port = QUrl(c.value(QStringLiteral("remoteAddress")).toString()).port();
                portKnown = true;
            }
        }
        if (times.rcloneAnswers < 0 && port > 0 && EmbeddedRcloneManager::_isListening(port)
            && answers(network, port, password))
            times.rcloneAnswers = timer.elapsed() / 1000.0;
        pause(kPollMs);
    }
    app.kill();
    app.waitForFinished();
    if (port > 0)
        endRcloneOn(port);
    return times;
}

// One app round: a fresh home with the default settings, started twice.
std::pair<AppTimes, AppTimes> appRound(QNetworkAccessManager &network, const QString &executable)
{
    QTemporaryDir home;
    const QString prefsPath = home.path() + QStringLiteral("/config/Tarnvale/preferences.ini");
    Preferences::setFilePath(prefsPath);
    SecureSharedPreferences::resetInstance();
    Preferences::instance().setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
    EmbeddedRcloneManager::rcPassword(); // made here, read by the app from the shared store
    const AppTimes first = appStart(network, executable, home.path());
    const AppTimes second = appStart(network, executable, home.path());
    return {first, second};
}

// One bare round: rclone rcd with the same account, polled until it answers.
double bareRound(QNetworkAccessManager &network)
{
    QTemporaryDir home;
    const int port = EmbeddedRcloneManager::instance().getAvailablePort();
    // The bare rclone's own account: the app round's settings are gone by now.
    const QString password = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QProcess rclone;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RCLONE_RC_USER"), EmbeddedRcloneManager::rcUserName());
    env.insert(QStringLiteral("RCLONE_RC_PASS"), password);
    env.insert(QStringLiteral("RCLONE_CONFIG"), home.path() + QStringLiteral("/rclone.conf"));
    rclone.setProcessEnvironment(env);
    rclone.setStandardOutputFile(QProcess::nullDevice());
    rclone.setStandardErrorFile(QProcess::nullDevice());
    prepareChildProcess(rclone);

    QElapsedTimer timer;
    timer.start();
    rclone.start(RcloneServer::executable(),
                 {QStringLiteral("rcd"), QStringLiteral("--rc-addr=127.0.0.1:%1").arg(port)});
    double seconds = -1;
    while (timer.elapsed() < kLimitMs) {
        if (EmbeddedRcloneManager::_isListening(port) && answers(network, port, password)) {
            seconds = timer.elapsed() / 1000.0;
            break;
        }
        pause(kPollMs);
    }
    rclone.kill();
    rclone.waitForFinished();
    return seconds;
}

bool complete(const AppTimes &t)
{
    return t.rcloneAnswers >= 0 && t.firstFrame >= 0;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir own;
    qputenv("XDG_CONFIG_HOME", own.path().toUtf8());
    const QString executable = argc > 1 ? QString::fromLocal8Bit(argv[1]) : kTarnvale;
    if (RcloneServer::executable().isEmpty() || !QFileInfo::exists(executable)) {
        std::fprintf(stderr, "needs rclone and %s\n", qPrintable(executable));
        return 1;
    }
    QNetworkAccessManager network;
    std::vector<double> bareTimes, firstTimes, secondTimes, firstRatios, secondRatios, firstFrames, secondFrames;
    for (int round = 0; round < kRounds; ++round) {
        const auto [first, second] = appRound(network, executable);
        const double b = bareRound(network);
        if (!complete(first) || !complete(second) || b < 0) {
            std::fprintf(stderr,
                         "round %d: no answer (first start %.3f s, frame %.3f s; second start %.3f s, frame %.3f s; "
                         "bare %.3f s)\n",
                         round + 1, first.rcloneAnswers, first.firstFrame, second.rcloneAnswers, second.firstFrame, b);
            return 1;
        }
        std::printf("round %d: bare rclone rcd %.3f s; first start: rclone answers %.3f s (ratio %.2f), first frame "
                    "%.3f s; second start: rclone answers %.3f s (ratio %.2f), first frame %.3f s\n",
                    round + 1, b, first.rcloneAnswers, first.rcloneAnswers / b, first.firstFrame,
                    second.rcloneAnswers, second.rcloneAnswers / b, second.firstFrame);
        std::fflush(stdout);
        bareTimes.push_back(b);
        firstTimes.push_back(first.rcloneAnswers);
        secondTimes.push_back(second.rcloneAnswers);
        firstRatios.push_back(first.rcloneAnswers / b);
        secondRatios.push_back(second.rcloneAnswers / b);
        firstFrames.push_back(first.firstFrame);
        secondFrames.push_back(second.firstFrame);
    }
    std::printf("startup (medians of %d rounds): bare rclone rcd %.3f s; first start: rclone answers %.3f s, first "
                "frame %.3f s; second start: rclone answers %.3f s, first frame %.3f s\n",
                kRounds, median(bareTimes), median(firstTimes), median(firstFrames), median(secondTimes),
                median(secondFrames));
    std::printf("startup ratio to bare rclone rcd (median of the rounds' ratios): first start %.2f, second start "
                "%.2f\n",
                median(firstRatios), median(secondRatios));
    return 0;
}
