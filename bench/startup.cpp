// Times the start-up of the application against a bare `rclone rcd`, in one
// run: for the application, the time until its embedded rclone answers
// core/version and the time until the main page's first frame; for the bare
// rclone, the time until it answers core/version, polled as often as the
// application is. Each app round runs the real executable in a fresh private
// home with the default settings. Prints the figures; the last line sums up
// (medians) with the ratio of the two rclone answers.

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

#include <algorithm>
#include <cstdio>

namespace {
constexpr int kRounds = 5;
constexpr int kPollMs = 10;
constexpr qint64 kLimitMs = 60000;
const QString kTarnvale = QStringLiteral(TARN_TEST_BIN_DIR "/../tarnvale");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Whether core/version on `port` answers 200 to the embedded rclone's account.
bool answers(QNetworkAccessManager &network, int port)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/core/version").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const QByteArray account = (EmbeddedRcloneManager::rcUserName() + QLatin1Char(':')
                                + EmbeddedRcloneManager::rcPassword())
                                   .toUtf8();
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
        QCoro::waitFor(killProcessAndWait(*pid, std::chrono::milliseconds(5000)));
}

struct AppTimes {
    double rcloneAnswers = -1; // seconds until the embedded rclone answers
    double firstFrame = -1;    // seconds until the main page's first frame
};

// One app round.
AppTimes appRound(QNetworkAccessManager &network)
{
    QTemporaryDir home;
    const QString config = home.path() + QStringLiteral("/config");
    const QString prefsPath = config + QStringLiteral("/Tarnvale/preferences.ini");
    Preferences::setFilePath(prefsPath);
    SecureSharedPreferences::resetInstance();
    Preferences::instance().setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
    EmbeddedRcloneManager::rcPassword(); // made here, read by the app from the shared store

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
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
    app.start(kTarnvale, QStringList());
    AppTimes times;
    QByteArray out;
    while (timer.elapsed() < kLimitMs && (times.rcloneAnswers < 0 || times.firstFrame < 0)) {
        out += app.readAllStandardOutput();
        if (times.firstFrame < 0 && out.contains("first-frame"))
            times.firstFrame = timer.elapsed() / 1000.0;
        if (!portKnown) {
            Preferences::instance().reload();
            const auto text = Preferences::instance().getString(QStringLiteral("internalConnection"));
            if (text) {
                const QJsonObject c = QJsonDocument::fromJson(text->toUtf8()).object();
                port = QUrl(c.value(QStringLiteral("remoteAddress")).toString()).port();
                portKnown = true;
            }
        }
        if (times.rcloneAnswers < 0 && port > 0 && EmbeddedRcloneManager::_isListening(port) && answers(network, port))
            times.rcloneAnswers = timer.elapsed() / 1000.0;
        pause(kPollMs);
    }
    app.kill();
    app.waitForFinished();
    if (port > 0)
        endRcloneOn(port);
    return times;
}

// One bare round: rclone rcd with the same account, polled until it answers.
double bareRound(QNetworkAccessManager &network)
{
    QTemporaryDir home;
    const int port = EmbeddedRcloneManager::instance().getAvailablePort();
    QProcess rclone;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RCLONE_RC_USER"), EmbeddedRcloneManager::rcUserName());
    env.insert(QStringLiteral("RCLONE_RC_PASS"), EmbeddedRcloneManager::rcPassword());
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
        if (EmbeddedRcloneManager::_isListening(port) && answers(network, port)) {
            seconds = timer.elapsed() / 1000.0;
            break;
        }
        pause(kPollMs);
    }
    rclone.kill();
    rclone.waitForFinished();
    return seconds;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir own;
    qputenv("XDG_CONFIG_HOME", own.path().toUtf8());
    if (RcloneServer::executable().isEmpty() || !QFileInfo::exists(kTarnvale)) {
        std::fprintf(stderr, "needs rclone and %s\n", qPrintable(kTarnvale));
        return 1;
    }
    QNetworkAccessManager network;
    std::vector<double> appTimes, bareTimes, frameTimes;
    for (int round = 0; round < kRounds; ++round) {
        const AppTimes t = appRound(network);
        const double a = t.rcloneAnswers;
        const double b = bareRound(network);
        if (a < 0 || b < 0 || t.firstFrame < 0) {
            std::fprintf(stderr, "round %d: no answer (app %.3f s, bare %.3f s, first frame %.3f s)\n", round + 1, a,
                         b, t.firstFrame);
            return 1;
        }
        std::printf("round %d: rclone answers %.3f s, bare rclone rcd %.3f s, first frame %.3f s\n", round + 1, a, b,
                    t.firstFrame);
        appTimes.push_back(a);
        bareTimes.push_back(b);
        frameTimes.push_back(t.firstFrame);
    }
    const double a = median(appTimes);
    const double b = median(bareTimes);
    std::printf("startup (median of %d): rclone answers after %.3f s (bare rclone rcd %.3f s, ratio %.2f), "
                "first frame after %.3f s\n",
                kRounds, a, b, a / b, median(frameTimes));
    return 0;
}
