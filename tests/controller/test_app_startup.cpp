#include "fake_http_server.h"
#include "free_ports.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/app_joins.h"
#include "controller/app_startup.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "platform/early_rclone.h"
#include "platform/mount_driver.h"
#include "platform/process_launch.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/database.h"
#include "util/global.h"
#include "service/analytics/usage_data_collector.h"
#include "service/shell/comm.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "db/secure_storage.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

#include <csignal>
#include <poll.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString kTarnvale = QStringLiteral(TARN_TEST_BIN_DIR "/../tarnvale");
// How long a wait below goes on for an event that has not come: a guard
// against a hang, not a measure of speed. Each wait ends when its event
// comes (an application that ends first ends it at once), and a loaded
// machine may take many times as long as an idle one.
constexpr int kGuardMs = 120000;

bool logMentions(const QString &text)
{
    for (const auto &e : Global::logStore().entries()) {
        if (e.message.contains(text))
            return true;
    }
    return false;
}

QJsonObject storedObject(const QString &key)
{
    return QJsonDocument::fromJson(Preferences::instance().getString(key).value_or(QString()).toUtf8()).object();
}

QList<QJsonObject> queuedEvents(const QString &name)
{
    QList<QJsonObject> found;
    for (const QByteArray &e : UsageDataCollector::instance().queuedEvents()) {
        const QJsonObject o = QJsonDocument::fromJson(e).object();
        if (o.value(QStringLiteral("event")).toString() == name)
            found.append(o);
    }
    return found;
}

// The rclone processes started for this test's home: those checking the rc
// account against the password file beside its preference file.
QList<qint64> ourRclones()
{
    return rcloneServersOfAccount(EmbeddedRcloneManager::rcPasswordFilePath());
}

// The real application started in this test's private home (documents
// there too), reporting its first frame on its output.
struct RunningApp {
    QProcess process;
    QByteArray out;

    explicit RunningApp(const QString &home, const QStringList &arguments = {},
                        const std::function<void(QProcessEnvironment &)> &adjust = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("TARN_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        if (adjust)
            adjust(env);
        process.setProcessEnvironment(env);
        process.start(kTarnvale, arguments);
    }
    ~RunningApp()
    {
        if (process.state() != QProcess::NotRunning) {
            // A test that failed half-way: the rclone the application ran
            // (not this process's own) must not outlive the test.
            process.kill();
            process.waitForFinished();
            const qint64 own = EmbeddedRcloneManager::instance().processId();
            for (const qint64 pid : ourRclones()) {
                if (pid != own)
                    ::kill(pid_t(pid), SIGKILL);
            }
        }
    }
    // The first-frame line, once it came.
    QByteArray firstFrame()
    {
        out += process.readAllStandardOutput();
        const int at = out.indexOf("first-frame");
        return at < 0 ? QByteArray() : out.mid(at, out.indexOf('\n', at) - at);
    }
    // Waits for the first-frame line; false, with what the application
    // said last, when it ended without one (or did not show one within the
    // guard). The event loop runs meanwhile.
    bool waitForFirstFrame()
    {
        if (QTest::qWaitFor([this] { return !firstFrame().isEmpty() || process.state() == QProcess::NotRunning; },
                            kGuardMs)
            && !firstFrame().isEmpty())
            return true;
        const QString how = process.state() != QProcess::NotRunning ? QStringLiteral("still running")
                            : process.exitStatus() == QProcess::CrashExit
                                ? QStringLiteral("it crashed")
                                : QStringLiteral("it ended with code %1").arg(process.exitCode());
        qWarning("the application showed no first frame (%s); its last output:\n%s", qPrintable(how),
                 process.readAllStandardError().right(8000).constData());
        return false;
    }
    // SIGTERM (or another signal); true when the application then ended
    // normally with code 0.
    bool terminateCleanly(int sig = SIGTERM)
    {
        ::kill(pid_t(process.processId()), sig);
        const bool ended = process.waitForFinished(kGuardMs);
        if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        // What the application said last (a sanitizer's report among it).
        qWarning("the application %s; its last output:\n%s",
                 ended ? qPrintable(QStringLiteral("ended with code %1").arg(process.exitCode()))
                       : "did not end within the guard",
                 process.readAllStandardError().right(8000).constData());
        return false;
    }
};

// The requests waiting on the listener of the loopback port `port`:
// connections the kernel accepted for it whose bytes it has not read (a
// stopped rclone reads nothing). A connection that only tells whether the
// port is served sends nothing and does not count.
int requestsWaitingOn(int port)
{
    int count = 0;
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    table.readLine();
    while (!table.atEnd()) {
        const QList<QByteArray> columns = table.readLine().simplified().split(' ');
        // sl local_address rem_address st tx_queue:rx_queue ...: "01" is an
        // established connection; rx_queue what it received and not read.
        if (columns.size() > 4 && columns[1].endsWith(':' + portHex) && columns[3] == "01"
            && columns[4].mid(columns[4].indexOf(':') + 1).toLongLong(nullptr, 16) > 0)
            ++count;
    }
    return count;
}

// Waits until process `pid` has ended (at most `ms`); true once it has.
bool processEnds(qint64 pid, int ms = kGuardMs)
{
    const int handle = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (handle < 0)
        return errno == ESRCH;
    pollfd ended{handle, POLLIN, 0};
    const int ready = ::poll(&ended, 1, ms);
    ::close(handle);
    return ready == 1;
}

// Whether every rclone of this test's home ends (each waited for).
bool ourRclonesEnd()
{
    for (const qint64 pid : ourRclones()) {
        if (!processEnds(pid))
            return false;
    }
    return ourRclones().isEmpty();
}

// A stand-in for rclone at `folder`/rclone that notes each command line it
// runs in `log` and then runs the real rclone with it.
QString recordingRclone(const QString &folder, const QString &log)
{
    const QString path = folder + QStringLiteral("/rclone");
    QFile script(path);
    script.open(QIODevice::WriteOnly | QIODevice::Truncate);
    script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(log) + "'\nexec '"
                 + QFile::encodeName(RcloneServer::executable()) + "' \"$@\"\n");
    script.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps a plan for `executable` with `arguments` (its address on `port`)
// where the launcher looks for it, as the application would write it.
bool writePlan(const QString &executable, int port, const QStringList &arguments)
{
    struct stat st {};
    EarlyRclonePlan plan;
    plan.executable = QFile::encodeName(executable).toStdString();
    if (::stat(plan.executable.c_str(), &st) != 0)
        return false;
    plan.size = st.st_size;
    plan.modifiedNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    plan.port = port;
    for (const QString &a : arguments)
        plan.arguments.push_back(QFile::encodeName(a).toStdString());
    const std::optional<std::string> text = EarlyRclone::format(plan);
    QFile file(EmbeddedRcloneManager::earlyPlanPath());
    return text && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(text->data(), qint64(text->size())) == qint64(text->size())
           && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// The fixed arguments of the embedded rclone on `port`.
QStringList baseArguments(int port)
{
    return {QStringLiteral("rcd"), QStringLiteral("--rc-addr=127.0.0.1:%1").arg(port), QStringLiteral("--rc-htpasswd"),
            EmbeddedRcloneManager::rcPasswordFilePath(), QStringLiteral("--rc-job-expire-duration=5m")};
}

// Runs the real application with `arguments` in this test's private home;
// its exit code, or -1 when it did not end in time.
int runTarnvale(const QStringList &arguments)
{
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(kTarnvale, arguments);
    if (!app.waitForFinished(kGuardMs)) {
        app.kill();
        app.waitForFinished();
        return -1;
    }
    return app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
}
} // namespace

// The start-up order: the command line, the single-instance hand-over and
// the steps up to the selected embedded rclone, with the real rclone and
// the real application executable.
class TestAppStartup : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // A start of this process that keeps its plan for the launcher (with
    // `rclone` and the default settings otherwise), its rclone ended.
    static void keepPlanOfAStart(const QString &rclone)
    {
        auto &manager = EmbeddedRcloneManager::instance();
        const QString flags = QString::fromLatin1(kDefaultRcloneGlobalFlags);
        QVERIFY(QCoro::waitFor(manager.start(QString(), flags, QString(), rclone, false, QString())).success);
        manager.stop();
        QVERIFY(QFileInfo::exists(EmbeddedRcloneManager::earlyPlanPath()));
    }

private Q_SLOTS:
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("windowId");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("skipCheck");
        QTest::addColumn<bool>("clear");
        using K = StartupCommandLine::Kind;
        const QString child = QStringLiteral("--client-window-standalone");
        QTest::newRow("nothing") << QStringList() << int(K::MainWindow) << 0 << 0 << false << false;
        QTest::newRow("child window") << QStringList{child, QStringLiteral("3"), QStringLiteral("45830"),
                                                     QStringLiteral("abc")}
                                      << int(K::ChildWindow) << 3 << 45830 << false << false;
        QTest::newRow("child window, two values") << QStringList{child, QStringLiteral("3"), QStringLiteral("45830")}
                                                  << int(K::Invalid) << 0 << 0 << false << false;
        QTest::newRow("child window, id not a number")
            << QStringList{child, QStringLiteral("x"), QStringLiteral("45830"), QStringLiteral("abc")}
            << int(K::Invalid) << 0 << 0 << false << false;
        QTest::newRow("child window, port out of range")
            << QStringList{child, QStringLiteral("2"), QStringLiteral("70000"), QStringLiteral("abc")}
            << int(K::Invalid) << 0 << 0 << false << false;
        QTest::newRow("password command") << QStringList{QStringLiteral("--password-command")} << int(K::MainWindow)
                                          << 0 << 0 << true << false;
        QTest::newRow("clear preferences") << QStringList{QStringLiteral("--clear-preferences")}
                                           << int(K::MainWindow) << 0 << 0 << false << true;
        QTest::newRow("switch only counts first")
            << QStringList{QStringLiteral("x"), QStringLiteral("--clear-preferences")} << int(K::MainWindow) << 0 << 0
            << false << false;
    }
    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(int, windowId);
        QFETCH(int, port);
        QFETCH(bool, skipCheck);
        QFETCH(bool, clear);
        const StartupCommandLine line = StartupCommandLine::parse(arguments);
        QCOMPARE(int(line.kind), kind);
        QCOMPARE(line.windowId, windowId);
        QCOMPARE(line.commPort, port);
        QCOMPARE(line.skipInstanceCheck, skipCheck);
        QCOMPARE(line.clearPreferences, clear);
    }

    void childWindowWithoutItsValuesExits1_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString child = QStringLiteral("--client-window-standalone");
        QTest::newRow("switch alone") << QStringList{child};
        QTest::newRow("three arguments in all") << QStringList{child, QStringLiteral("2"), QStringLiteral("45821")};
    }
    void childWindowWithoutItsValuesExits1()
    {
        QFETCH(QStringList, arguments);
        QCOMPARE(runTarnvale(arguments), 1);
    }

    // A fresh process state on the application's own preference file in
    // this private home, so that a second copy finds it (and the lock beside it).
    void init()
    {
        const QString prefsPath = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tarnvale/preferences.ini");
        QFile::remove(prefsPath);
        Preferences::setFilePath(prefsPath);
        resetSettingsControllerProvider();
        SecureSharedPreferences::resetInstance();
        SettingsController::resetInstance();
        ConnectionController::resetInstance();
        EmbeddedRcloneManager::resetInstance();
        UsageDataCollector::resetInstance();
        CommServer::resetInstance();
        Global::logStore().clear();
        Preferences::instance().setString(QStringLiteral("tarn.databaseFolder"), _dir.path());
        EmbeddedRcloneManager::instance().setFirstPort(freePorts(1));
        Global::setCommPort(freePorts(1));
        QFile::remove(EmbeddedRcloneManager::earlyPlanPath());
    }
    void cleanup()
    {
        EmbeddedRcloneManager::instance().stop();
        CommServer::resetInstance();
        AppStartup::releaseInstanceLock();
        QCoro::waitFor(JobDatabase::close());
    }

    void clearPreferencesKeepsEncryptedValues()
    {
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.themeMode"), QStringLiteral("dark"));
        const QString rcPassword = EmbeddedRcloneManager::rcPassword();
        const QStringList arguments{QStringLiteral("--clear-preferences")};
        QCOMPARE(QCoro::waitFor(AppStartup::run(arguments)), std::nullopt);
        QVERIFY(!prefs.contains(QStringLiteral("tarn.themeMode")));
        // The window that follows runs with the defaults.
        QCOMPARE(SettingsController::instance().state()->themeMode, SettingsState().themeMode);
        QCOMPARE(SecureSharedPreferences::getInstance().getString(QStringLiteral("tarn.rcPassword")),
                 std::optional<QString>(rcPassword));
        // Keys the start-up writes after the clearing are there.
        QVERIFY(prefs.contains(QStringLiteral("internalConnection")));
        QVERIFY(prefs.contains(QStringLiteral("serverPort")));
    }

    // One main window: the steps up to the embedded rclone, then a second
    // copy of the real application hands over and ends.
    void startUpSelectsEmbeddedRcloneAndKeepsOneMainWindow()
    {
        auto &prefs = Preferences::instance();
        const QString userConfig = QStringLiteral("/home/someone/custom-rclone.conf");
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.rcloneConfigLocation"), userConfig);
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));

        const std::optional<int> early = QCoro::waitFor(AppStartup::run(QStringList()));
        QCOMPARE(early, std::nullopt);

        const int port = EmbeddedRcloneManager::instance().port();
        QVERIFY(port > 0);
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        for (const char *key : {"internalConnection", "selectedConnection"}) {
            const QJsonObject stored = storedObject(QString::fromLatin1(key));
            QCOMPARE(stored.value(QStringLiteral("displayName")).toString(), QStringLiteral("Embedded Rclone"));
            QCOMPARE(stored.value(QStringLiteral("remoteAddress")).toString(), address);
            QCOMPARE(stored.value(QStringLiteral("isInternal")).toBool(), true);
            QCOMPARE(stored.value(QStringLiteral("os")).toString(), UsageDataCollector::hostOsName());
        }
        const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
        QVERIFY(selected && selected->isInternal);
        QTRY_VERIFY(selected->connected);
        QVERIFY(logMentions(QStringLiteral("Local Rclone started at port = %1").arg(port)));
        // A first start: the rclone the default flags come to started while
        // the application loaded, and is the one in use.
        QVERIFY(logMentions(QStringLiteral("First start: rclone started while the application loads (process %1)")
                                .arg(EmbeddedRcloneManager::instance().processId())));
        QVERIFY(logMentions(QStringLiteral("Took over the rclone started ahead")));
        QCOMPARE(processListeningOn(port), std::optional<qint64>(EmbeddedRcloneManager::instance().processId()));

        // rclone 1.60.1 has no config/paths: the user's path stays.
        QVERIFY(logMentions(QStringLiteral("Failed to fetch config path. Status Code: 404")));
        QCOMPARE(prefs.getString(QStringLiteral("tarn.rcloneConfigLocation")), std::optional<QString>(userConfig));
        QCOMPARE(SettingsController::instance().state()->localRcloneLocation, RcloneServer::executable());

        // Usage events follow the settings and the selection.
        QCOMPARE(UsageDataCollector::instance().serverAddress(), QUrl(QStringLiteral("http://127.0.0.1:9/")));
        SettingsController::instance().updateUsageServerAddress(QStringLiteral("http://127.0.0.1:10/"));
        QCOMPARE(UsageDataCollector::instance().serverAddress(), QUrl(QStringLiteral("http://127.0.0.1:10/")));
        const QList<QJsonObject> selections = queuedEvents(QStringLiteral("connection_selected"));
        QVERIFY(!selections.isEmpty());
        QCOMPARE(selections.last().value(QStringLiteral("parameters")).toObject(),
                 (QJsonObject{{QStringLiteral("is_internal"), true}}));
        bool shown = false;
        AppStartup::startApp([&shown]() { shown = true; });
        QVERIFY(shown);
        // A signal between the start-up and the main event loop is kept for
        // main(): exiting then reaches no loop, and the main loop, once
        // started, would have run on.
        QVERIFY(!AppStartup::exitRequested());
        AppStartup::terminate();
        QVERIFY(AppStartup::exitRequested());
        // The exit left the toolkit refusing every new event loop until the
        // main loop has run once.
        QTimer::singleShot(0, qApp, []() { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        QCOMPARE(queuedEvents(QStringLiteral("run_main_app")).size(), 1);

        // A second copy of the application hands over to this one and ends.
        QCOMPARE(prefs.getInt(QStringLiteral("serverPort")), std::optional<qint64>(CommServer::instance().port()));
        bool activated = false;
        AppStartup::hooks().activateMainWindow = [&activated]() -> QCoro::Task<bool> {
            activated = true;
            co_return true;
        };
        QCOMPARE(runTarnvale(QStringList()), 0);
        QTRY_VERIFY(activated);
        // It started no rclone of its own on the way.
        QCOMPARE(ourRclones(), QList<qint64>{EmbeddedRcloneManager::instance().processId()});
        AppStartup::hooks().activateMainWindow = nullptr;

        // Quitting the main window ends the rclone it started.
        QCoro::waitFor(AppStartup::finish());
        QCOMPARE(EmbeddedRcloneManager::instance().port(), -1);
        QVERIFY(!EmbeddedRcloneManager::_isPortInUse(port));
    }

    // "has_jobs_running" from the main window: a child without its window
    // state yet answers "unknown", later what its jobs say.
    void jobsRunningUnknownUntilTheWindowExists()
    {
        joinApplicationServices(ConnectionController::instance());
        const auto query = AppStartup::hooks().jobsRunning;
        QVERIFY(query);
        QCOMPARE(query(), std::optional<bool>());
        QObject page;
        GlobalWidgetRef::set(&page);
        QCOMPARE(query(), std::optional<bool>(false));
        GlobalWidgetRef::set(nullptr);
    }

    // What a user set (dark theme, German) is gone from the window of a
    // start with "--clear-preferences", and only there.
    void clearPreferencesGivesDefaultsInTheRunningWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("plain start keeps them") << QStringList() << QByteArray("first-frame theme=dark home=Startseite");
        QTest::newRow("cleared") << QStringList{QStringLiteral("--clear-preferences")}
                                 << QByteArray("first-frame theme=light home=Home");
    }
    void clearPreferencesGivesDefaultsInTheRunningWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, frame);
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.themeMode"), QStringLiteral("dark"));
        prefs.setInt(QStringLiteral("tarn.uiLanguage"), 3);
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        RunningApp app(_dir.path(), arguments);
        QVERIFY(app.waitForFirstFrame());
        QCOMPARE(app.firstFrame(), frame);
        QVERIFY(app.terminateCleanly());
        QVERIFY(ourRclones().isEmpty());
    }

    // SIGTERM at each step of the start-up, and with the window up: the
    // application ends normally and no rclone it started is left.
    void terminatedAtEachStepLeavesNoRclone_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("sig");
        for (const char *step : {"version test of the saved rclone", "rclone started ahead", "rclone starting",
                                 "rclone answering", "window up"})
            QTest::newRow(step) << QString::fromLatin1(step) << int(SIGTERM);
        QTest::newRow("window up, SIGINT") << QStringLiteral("window up") << int(SIGINT);
        QTest::newRow("window up, SIGHUP") << QStringLiteral("window up") << int(SIGHUP);
    }
    void terminatedAtEachStepLeavesNoRclone()
    {
        QFETCH(QString, step);
        QFETCH(int, sig);
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        // A saved embedded rclone of ours that never answers (stopped) holds
        // the start-up in the version test.
        std::unique_ptr<RcloneServer> silent;
        qint64 silentPid = 0;
        const auto resume = qScopeGuard([&silentPid]() {
            if (silentPid)
                ::kill(pid_t(silentPid), SIGCONT);
        });
        if (step.startsWith(QLatin1String("version"))) {
            RcloneServer::Options options;
            options.user = EmbeddedRcloneManager::rcUserName();
            options.password = EmbeddedRcloneManager::rcPassword();
            options.extraArgs = {QStringLiteral("--rc-htpasswd"), EmbeddedRcloneManager::writeRcPasswordFile()};
            silent = std::make_unique<RcloneServer>(options);
            QVERIFY(silent->start());
            silentPid = processListeningOn(silent->port()).value_or(0);
            QVERIFY(silentPid > 0 && ::kill(pid_t(silentPid), SIGSTOP) == 0);
            prefs.setString(QString::fromLatin1(ConnectionController::kInternalConnectionKey),
                            QString::fromUtf8(EmbeddedRcloneManager::makeInternalConnection(silent->port())->toJsonText()));
        }

        if (step == QLatin1String("rclone started ahead")) {
            // A start that leaves the launcher its plan; the signal then
            // comes while the application is still loading.
            auto &manager = EmbeddedRcloneManager::instance();
            QVERIFY(QCoro::waitFor(manager.start(QString(), QString(), QString(), RcloneServer::executable(), false,
                                                 QString()))
                        .success);
            manager.stop();
            QVERIFY(QFileInfo::exists(EmbeddedRcloneManager::earlyPlanPath()));
        }

        RunningApp app(_dir.path());
        if (step.startsWith(QLatin1String("version"))) {
            // Its version request waits there (the look whether the port
            // is served, before it, comes and goes without a request).
            QTRY_VERIFY_WITH_TIMEOUT(requestsWaitingOn(silent->port()) > 0, kGuardMs);
        } else if (step == QLatin1String("rclone starting") || step == QLatin1String("rclone started ahead")) {
            QTRY_VERIFY_WITH_TIMEOUT(!ourRclones().isEmpty(), kGuardMs);
        } else if (step == QLatin1String("rclone answering")) {
            QTRY_VERIFY_WITH_TIMEOUT(prefs.contains(QStringLiteral("internalConnection")), kGuardMs);
        } else {
            QVERIFY(app.waitForFirstFrame());
            QVERIFY(!ourRclones().isEmpty());
        }
        QVERIFY(app.terminateCleanly(sig));
        QVERIFY2(ourRclones() == (silentPid ? QList<qint64>{silentPid} : QList<qint64>()), qPrintable(step));
    }

    // A child window started through the executable joins this process's
    // main window (its instance channel and embedded rclone), shows its
    // frame and, ended by a signal, leaves the main window's rclone running.
    void childWindowThroughTheExecutable()
    {
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        QCOMPARE(QCoro::waitFor(AppStartup::run(QStringList())), std::nullopt);
        const int port = EmbeddedRcloneManager::instance().port();
        QVERIFY(port > 0);
        RunningApp child(_dir.path(), {QStringLiteral("--client-window-standalone"), QStringLiteral("3"),
                                       QString::number(CommServer::instance().port()), Global::commClientAuthKey()});
        QVERIFY(child.waitForFirstFrame());
        QTRY_COMPARE_WITH_TIMEOUT(CommServer::instance().getClients().size(), 1, kGuardMs);
        QVERIFY(child.terminateCleanly());
        QTRY_COMPARE(CommServer::instance().getClients().size(), 0);
        QVERIFY(EmbeddedRcloneManager::_isPortInUse(port));
        QCoro::waitFor(AppStartup::finish());
        QVERIFY(!EmbeddedRcloneManager::_isPortInUse(port));
    }

    // A first start starts the rclone the global flags most likely come to
    // while the application loads; the start takes it over when it is the
    // one to start and ends it otherwise. One rclone is left either way.
    void firstStartRcloneWhileLoading_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("takenOver");
        QTest::newRow("default flags") << QString() << true;
        QTest::newRow("beside a flag rclone refuses")
            << QStringLiteral("--no-such-flag --s3-directory-markers") << false;
    }
    void firstStartRcloneWhileLoading()
    {
        QFETCH(QString, flags);
        QFETCH(bool, takenOver);
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        if (!flags.isEmpty())
            prefs.setString(QStringLiteral("tarn.rcloneGlobalFlags"), flags);
        QCOMPARE(QCoro::waitFor(AppStartup::run(QStringList())), std::nullopt);
        auto &manager = EmbeddedRcloneManager::instance();
        QVERIFY(manager.port() > 0);
        QVERIFY(logMentions(QStringLiteral("First start: rclone started while the application loads")));
        QCOMPARE(logMentions(QStringLiteral("Took over the rclone started ahead")), takenOver);
        QCOMPARE(logMentions(QStringLiteral("is not the one to start now: ended")), !takenOver);
        QCOMPARE(ourRclones(), QList<qint64>{manager.processId()});
        QCOMPARE(processListeningOn(manager.port()), std::optional<qint64>(manager.processId()));
        QCoro::waitFor(AppStartup::finish());
        QTRY_VERIFY(ourRclones().isEmpty());
    }

    // The command users run starts the rclone of the last start ahead of the
    // application, which takes it over; after a change of settings the
    // application ends that one and starts its own. One rclone serves.
    // Whichever started it, its environment holds none of the remotes, the
    // backend options or the flags of rclone's that the user's environment
    // sets, only the configuration file's path and password.
    void rcloneStartedAheadThroughTheCommand()
    {
        const QString config = _dir.filePath(QStringLiteral("env-rclone.conf"));
        const QStringList kept{QStringLiteral("RCLONE_CONFIG=") + config,
                               QStringLiteral("RCLONE_CONFIG_PASS=env-config-pass")};
        const QStringList dropped{QStringLiteral("RCLONE_CONFIG_ENVHOME_TYPE=alias"),
                                  QStringLiteral("RCLONE_CONFIG_ENVHOME_REMOTE=") + _dir.path(),
                                  QStringLiteral("RCLONE_CONFIG_OVER_REMOTE=/"),
                                  QStringLiteral("RCLONE_ALIAS_REMOTE=/"),
                                  QStringLiteral("RCLONE_COPY_LINKS=true"),
                                  QStringLiteral("RCLONE_BACKUP_DIR=") + _dir.path(),
                                  QStringLiteral("Rclone_Config_Mixed_Type=alias")};
        const auto withVariables = [&](QProcessEnvironment &env) {
            for (const QString &entry : kept + dropped)
                env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        };
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        // A lock left by an application that ended without anybody
        // collecting it names a process that is there but runs nothing.
        const pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        QVERIFY(ended > 0);
        const auto collect = qScopeGuard([ended]() { ::waitpid(ended, nullptr, 0); });
        const QString changed = QStringLiteral("--s3-directory-markers --low-level-retries=9");
        for (const char *start : {"first start", "second start", "flags changed"}) {
            const bool flagsChanged = qstrcmp(start, "flags changed") == 0;
            if (flagsChanged)
                prefs.setString(QStringLiteral("tarn.rcloneGlobalFlags"), changed);
            if (qstrcmp(start, "second start") == 0) {
                QFile lock(AppStartup::instanceLockPath());
                QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
                lock.write(QByteArray::number(ended) + "\ntarnvale-app\n" + QSysInfo::machineHostName().toUtf8() + "\n");
            }
            RunningApp app(_dir.path(), {}, withVariables);
            QVERIFY(app.waitForFirstFrame());
            const QList<qint64> rclones = ourRclones();
            QCOMPARE(rclones.size(), 1);
            const bool startedByTheApp = parentProcessOf(rclones.first()) == app.process.processId();
            QVERIFY2(startedByTheApp == (qstrcmp(start, "second start") != 0), start);
            const QByteArrayList environment = fileText(QStringLiteral("/proc/%1/environ").arg(rclones.first())).split('\0');
            for (const QString &entry : kept)
                QVERIFY2(environment.contains(entry.toUtf8()), qPrintable(entry));
            for (const QString &entry : dropped) {
                const QByteArray name = entry.section(QLatin1Char('='), 0, 0).toUtf8() + '=';
                QVERIFY2(std::none_of(environment.cbegin(), environment.cend(),
                                      [&](const QByteArray &e) { return e.startsWith(name); }),
                         qPrintable(QString::fromLatin1(start) + QLatin1Char(' ') + entry));
            }
            QCOMPARE(EarlyRclone::commandLine(rclones.first()).contains(QStringLiteral("--low-level-retries=9")),
                     flagsChanged);
            QVERIFY(app.terminateCleanly());
            QTRY_VERIFY(ourRclones().isEmpty());
            QVERIFY2(QFileInfo::exists(EmbeddedRcloneManager::earlyPlanPath()), start);
        }
    }

    // Only an rclone of ours serving the saved port is adopted. A program
    // there that answers like rclone gets no call at all (each would carry
    // the rc account); the application serves from an rclone of its own.
    void impostorOnTheSavedPortGetsNothing_data()
    {
        QTest::addColumn<bool>("startedAhead");
        QTest::newRow("first start") << false;
        QTest::newRow("rclone started ahead") << true;
    }
    void impostorOnTheSavedPortGetsNothing()
    {
        QFETCH(bool, startedAhead);
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        if (startedAhead)
            keepPlanOfAStart(RcloneServer::executable());
        FakeHttpServer impostor;
        QVERIFY(impostor.listen());
        impostor.setHandler([](const FakeHttpServer::Request &) {
            return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "linux"}, {"arch", "amd64"}});
        });
        const QString saved = QString::fromUtf8(EmbeddedRcloneManager::makeInternalConnection(impostor.port())->toJsonText());
        prefs.setString(QString::fromLatin1(ConnectionController::kInternalConnectionKey), saved);
        prefs.setString(Global::selectedConnectionKey(), saved);

        RunningApp app(_dir.path());
        QVERIFY(app.waitForFirstFrame());
        QCOMPARE(impostor.requestCount(), 0);
        const QList<qint64> rclones = ourRclones();
        QCOMPARE(rclones.size(), 1);
        const int port = QUrl(storedObject(QStringLiteral("internalConnection")).value(QStringLiteral("remoteAddress")).toString())
                             .port();
        QCOMPARE(processListeningOn(port), std::optional<qint64>(rclones.first()));
        QCOMPARE(parentProcessOf(rclones.first()) != app.process.processId(), startedAhead);
        QVERIFY(app.terminateCleanly());
        QVERIFY(ourRclonesEnd());
        QCOMPARE(impostor.requestCount(), 0);
    }

    // The launcher runs nothing but the application's own command from a
    // kept plan, whatever the plan names (each with the right size and time
    // of its executable).
    void foreignPlanIsNotRun_data()
    {
        QTest::addColumn<QString>("program"); // "rclone": the one the settings name
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("trace"); // in the command lines rclone ran
        const int port = 45999;
        const QString address = QStringLiteral("--rc-addr=127.0.0.1:%1").arg(port);
        const QString rclone = QStringLiteral("rclone");
        QTest::newRow("another program")
            << QStringLiteral("/bin/sh")
            << QStringList{QStringLiteral("-c"), QStringLiteral("echo ran > '%1'").arg(_dir.filePath(QStringLiteral("sh-ran"))), address}
            << QString();
        QTest::newRow("another rclone command")
            << rclone << QStringList{QStringLiteral("lsd"), _dir.filePath(QStringLiteral("no-such-folder")), address}
            << QStringLiteral("lsd ");
        QTest::newRow("a refused flag") << rclone << baseArguments(port) + QStringList{QStringLiteral("--rc-serve")}
                                        << QStringLiteral("--rc-serve");
        QTest::newRow("another password file")
            << rclone
            << baseArguments(port).replaceInStrings(EmbeddedRcloneManager::rcPasswordFilePath(),
                                                    _dir.filePath(QStringLiteral("other_htpasswd")))
            << QStringLiteral("other_htpasswd");
        QTest::newRow("a flag the settings do not name")
            << rclone << baseArguments(port) + QStringList{QStringLiteral("--low-level-retries=77")}
            << QStringLiteral("--low-level-retries=77");
    }
    void foreignPlanIsNotRun()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, trace);
        QFile::remove(_dir.filePath(QStringLiteral("sh-ran")));
        QTemporaryDir bin;
        const QString records = bin.filePath(QStringLiteral("records"));
        const QString rclone = recordingRclone(bin.path(), records);
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), rclone);
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        QVERIFY(writePlan(program == QLatin1String("rclone") ? rclone : program, 45999, arguments));

        RunningApp app(_dir.path());
        QVERIFY(app.waitForFirstFrame());
        QVERIFY(app.terminateCleanly());
        QVERIFY(ourRclonesEnd());
        QVERIFY(!QFileInfo::exists(_dir.filePath(QStringLiteral("sh-ran"))));
        if (!trace.isEmpty())
            QVERIFY2(!fileText(records).contains(trace.toUtf8()), fileText(records).constData());
        // The application's own start ran (and kept its own plan).
        QVERIFY(fileText(records).contains("rcd --rc-addr=127.0.0.1:"));
    }

    // A plan kept before every backend option went to rclone's environment
    // may hold the value of one among its arguments: the launcher does not
    // run it, so the value reaches no command line.
    void planOfFormOneIsNotRun()
    {
        QTemporaryDir bin;
        const QString records = bin.filePath(QStringLiteral("records"));
        const QString rclone = recordingRclone(bin.path(), records);
        const QString option = QStringLiteral("--drive-service-account-credentials=Planted-%1").arg(::getpid());
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), rclone);
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        prefs.setString(QStringLiteral("tarn.rcloneGlobalFlags"), option);
        QVERIFY(writePlan(rclone, 45999, baseArguments(45999) + QStringList{option}));
        QFile plan(EmbeddedRcloneManager::earlyPlanPath());
        QVERIFY(plan.open(QIODevice::ReadWrite));
        const QByteArray formOne = plan.readAll().replace("tarnvale early rclone 2\n", "tarnvale early rclone 1\n");
        QVERIFY(formOne.startsWith("tarnvale early rclone 1\n"));
        QVERIFY(plan.resize(0) && plan.seek(0) && plan.write(formOne) == formOne.size());
        plan.close();

        RunningApp app(_dir.path());
        QVERIFY(app.waitForFirstFrame());
        QVERIFY(app.terminateCleanly());
        QVERIFY(ourRclonesEnd());
        // Only the application's own start ran, the value in its environment.
        QVERIFY(fileText(records).contains("rcd --rc-addr=127.0.0.1:"));
        QVERIFY2(!fileText(records).contains("Planted-"), fileText(records).constData());
    }

    // A link put in place of the plan or of the rc password file is
    // replaced by a file of the application's own; what it points to stays
    // untouched.
    void keptFilesReplaceLinks_data()
    {
        QTest::addColumn<bool>("plan");
        QTest::newRow("plan") << true;
        QTest::newRow("rc password file") << false;
    }
    void keptFilesReplaceLinks()
    {
        QFETCH(bool, plan);
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        const QString kept = plan ? EmbeddedRcloneManager::earlyPlanPath() : EmbeddedRcloneManager::rcPasswordFilePath();
        const QString target = _dir.filePath(QStringLiteral("precious"));
        QFile precious(target);
        QVERIFY(precious.open(QIODevice::WriteOnly | QIODevice::Truncate));
        precious.write("precious\n");
        precious.close();
        QFile::remove(kept);
        QVERIFY(QFile::link(target, kept));

        RunningApp app(_dir.path());
        QVERIFY(app.waitForFirstFrame());
        QVERIFY(app.terminateCleanly());
        QVERIFY(ourRclonesEnd());
        QCOMPARE(fileText(target), QByteArray("precious\n"));
        const QFileInfo info(kept);
        QVERIFY(!info.isSymLink());
        QVERIFY(info.isFile());
        QCOMPARE(info.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (plan)
            QVERIFY(EarlyRclone::parse(fileText(kept).toStdString()));
        else
            QVERIFY(fileText(kept).startsWith(EmbeddedRcloneManager::rcUserName().toUtf8() + ":{SHA}"));
        QFile::remove(target);
    }

    // The rclone of an application ends with it, however the application
    // ends: killed while it loads or with its window up, or aborting for
    // want of a display (each such start once more).
    void rcloneEndsWithItsApplication_data()
    {
        QTest::addColumn<bool>("startedAhead");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("end");
        const QString loading = QStringLiteral("killed while loading");
        const QString window = QStringLiteral("killed with its window up");
        // The first start's rclone started while the application loads, or,
        // beside a flag rclone refuses, the one the start itself runs.
        QTest::newRow("first start, killed while loading") << false << QString() << loading;
        QTest::newRow("first start, killed with its window up") << false << QString() << window;
        QTest::newRow("first start beside a refused flag, killed with its window up")
            << false << QStringLiteral("--no-such-flag --s3-directory-markers") << window;
        QTest::newRow("rclone started ahead, killed while loading") << true << QString() << loading;
        QTest::newRow("rclone started ahead, killed with its window up") << true << QString() << window;
        QTest::newRow("rclone started ahead, no display") << true << QString() << QStringLiteral("no display");
    }
    void rcloneEndsWithItsApplication()
    {
        QFETCH(bool, startedAhead);
        QFETCH(QString, flags);
        QFETCH(QString, end);
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        if (!flags.isEmpty())
            prefs.setString(QStringLiteral("tarn.rcloneGlobalFlags"), flags);
        if (startedAhead)
            keepPlanOfAStart(RcloneServer::executable());
        const bool noDisplay = end == QLatin1String("no display");
        for (int start = 0; start < (noDisplay ? 2 : 1); ++start) {
            RunningApp app(_dir.path(), {}, [noDisplay](QProcessEnvironment &env) {
                if (!noDisplay)
                    return;
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
                env.remove(QStringLiteral("DISPLAY"));
                env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            });
            if (noDisplay) {
                QVERIFY(app.process.waitForFinished(kGuardMs));
                QVERIFY(app.process.exitStatus() == QProcess::CrashExit || app.process.exitCode() != 0);
            } else {
                if (end == QLatin1String("killed while loading"))
                    QTRY_VERIFY_WITH_TIMEOUT(!ourRclones().isEmpty(), kGuardMs);
                else
                    QVERIFY(app.waitForFirstFrame());
                ::kill(pid_t(app.process.processId()), SIGKILL);
                QVERIFY(app.process.waitForFinished(kGuardMs));
            }
            QVERIFY2(ourRclonesEnd(), qPrintable(end));
        }
    }

    // A mount of the embedded rclone does not outlive it, however the
    // application ends: killed (its rclone's keeper asks rclone to end, and
    // rclone unmounts first) or quitting. A killed rclone would leave its
    // mount in the mount table, dead ("Transport endpoint is not
    // connected").
    void noMountOutlivesItsRclone_data()
    {
        QTest::addColumn<bool>("startedAhead");
        QTest::addColumn<bool>("killed");
        QTest::newRow("application killed") << false << true;
        QTest::newRow("rclone started ahead, application killed") << true << true;
        QTest::newRow("application quits") << false << false;
    }
    void noMountOutlivesItsRclone()
    {
        QFETCH(bool, startedAhead);
        QFETCH(bool, killed);
        const MountDriver::Check fuse = MountDriver::linuxFuse();
        if (!fuse.installed)
            QSKIP(qPrintable(QStringLiteral("no FUSE here: ") + fuse.missing));
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        // The account the application's rclone checks, known here too.
        const QString password = EmbeddedRcloneManager::rcPassword();
        if (startedAhead)
            keepPlanOfAStart(RcloneServer::executable());
        QTemporaryDir folders;
        const QString source = folders.filePath(QStringLiteral("source"));
        const QString point = folders.filePath(QStringLiteral("mounted"));
        QVERIFY(QDir().mkpath(source) && QDir().mkpath(point));
        QFile file(source + QStringLiteral("/kept.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("kept") == 4);
        file.close();
        const auto unmount = qScopeGuard([point]() {
            if (inMountTable(point))
                ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        });

        RunningApp app(_dir.path());
        QVERIFY(app.waitForFirstFrame());
        const QList<qint64> rclones = ourRclones();
        QCOMPARE(rclones.size(), 1);
        QCOMPARE(parentProcessOf(rclones.first()) != app.process.processId(), startedAhead);
        const int port = QUrl(storedObject(QStringLiteral("internalConnection")).value(QStringLiteral("remoteAddress")).toString())
                             .port();
        const ConnectionInfoPtr internal = EmbeddedRcloneManager::makeInternalConnection(port);
        QCOMPARE(internal->password, password);
        ConnectionController::instance().setSelectedConnection(internal);
        const QJsonObject mount{{QStringLiteral("fs"), source}, {QStringLiteral("mountPoint"), point}};
        const API::Reply mounted = QCoro::waitFor(API::post(QStringLiteral("mount/mount"), QJsonDocument(mount).toJson()));
        QCOMPARE(mounted.status, 200);
        QVERIFY(inMountTable(point));
        QCOMPARE(fileText(point + QStringLiteral("/kept.txt")), QByteArray("kept"));

        if (killed) {
            ::kill(pid_t(app.process.processId()), SIGKILL);
            QVERIFY(app.process.waitForFinished(kGuardMs));
        } else {
            QVERIFY(app.terminateCleanly());
        }
        QVERIFY(ourRclonesEnd());
        QVERIFY(!inMountTable(point));
        // What was mounted is untouched.
        QCOMPARE(fileText(source + QStringLiteral("/kept.txt")), QByteArray("kept"));
    }

    // An rclone that does not end when asked is killed after the grace: the
    // keeper asks first and does not wait for good.
    void keeperKillsAnRcloneThatWillNotEnd()
    {
        QTemporaryDir bin;
        const QString asked = bin.filePath(QStringLiteral("asked"));
        const QString script = bin.filePath(QStringLiteral("rclone"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\ntrap 'echo asked >> \"" + QFile::encodeName(asked) + "\"' TERM\necho started >> \""
                + QFile::encodeName(asked) + "\"\nwhile :; do sleep 0.05; done\n");
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        EarlyRclone::KeptStart kept = EarlyRclone::keptStart(script, {QStringLiteral("rcd")});
        QVERIFY(kept.readEnd >= 0);
        QProcess rclone;
        rclone.setProgram(kept.program);
        rclone.setArguments(kept.arguments);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARN_RCLONE_STOP_GRACE_MS"), QStringLiteral("200"));
        rclone.setProcessEnvironment(env);
        prepareChildProcess(rclone, ChildSession::Detached, kept.readEnd);
        rclone.start();
        QVERIFY(rclone.waitForStarted());
        kept.started(rclone.processId());
        QTRY_VERIFY(fileText(asked).contains("started"));

        EarlyRclone::closeLifeline(rclone.processId());
        QVERIFY(rclone.waitForFinished(kGuardMs));
        QCOMPARE(rclone.exitStatus(), QProcess::CrashExit);
        QCOMPARE(fileText(asked), QByteArray("started\nasked\n"));
    }

    // Quitting with "stop rclone on exit" off leaves the rclone running
    // after the application has ended; the next start adopts it.
    void rcloneLeftRunningIsAdoptedByTheNextStart()
    {
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        prefs.setBool(QStringLiteral("tarn.killRcloneWithApp"), false);
        qint64 left = 0;
        {
            RunningApp app(_dir.path());
            QVERIFY(app.waitForFirstFrame());
            QCOMPARE(ourRclones().size(), 1);
            left = ourRclones().first();
            QVERIFY(app.terminateCleanly());
        }
        prefs.setBool(QStringLiteral("tarn.killRcloneWithApp"), true);
        RunningApp next(_dir.path());
        QVERIFY(next.waitForFirstFrame());
        QCOMPARE(ourRclones(), QList<qint64>{left});
        QVERIFY(next.terminateCleanly());
        QVERIFY(ourRclonesEnd());
    }

    // A start ends the rclones of its home that no running application
    // keeps (left by one that could not end them); another home's, and one a
    // running application keeps, stay.
    void leftoverRclonesOfThisHomeEnd_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("ends");
        QTest::newRow("left by an application that ended") << QStringLiteral("left") << true;
        QTest::newRow("of another home") << QStringLiteral("another home") << false;
        QTest::newRow("kept by a running application") << QStringLiteral("kept") << false;
    }
    void leftoverRclonesOfThisHomeEnd()
    {
        QFETCH(QString, other);
        QFETCH(bool, ends);
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        auto &manager = EmbeddedRcloneManager::instance();
        qint64 pid = 0;
        if (other == QLatin1String("kept")) {
            // This process, running the application's start itself.
            QVERIFY(QCoro::waitFor(manager.start(QString(), QString(), QString(), RcloneServer::executable(), false,
                                                 QString()))
                        .success);
            pid = manager.processId();
            QFile::remove(EmbeddedRcloneManager::earlyPlanPath());
        } else {
            QString file = EmbeddedRcloneManager::writeRcPasswordFile();
            if (other == QLatin1String("another home")) {
                const QString copy = _dir.filePath(QStringLiteral("rc_htpasswd"));
                QFile::remove(copy);
                QVERIFY(QFile::copy(file, copy));
                file = copy;
            }
            const int port = freePorts(1);
            QVERIFY(QProcess::startDetached(RcloneServer::executable(),
                                            {QStringLiteral("rcd"), QStringLiteral("--rc-addr=127.0.0.1:%1").arg(port),
                                             QStringLiteral("--rc-htpasswd"), file},
                                            QString(), &pid));
            QTRY_VERIFY_WITH_TIMEOUT(EmbeddedRcloneManager::_isListening(port), kGuardMs);
        }
        const auto endOther = qScopeGuard([pid]() {
            EmbeddedRcloneManager::instance().stop();
            ::kill(pid_t(pid), SIGKILL);
        });

        RunningApp app(_dir.path());
        QVERIFY(app.waitForFirstFrame());
        if (ends)
            QVERIFY(processEnds(pid));
        else
            QVERIFY(EarlyRclone::running(pid));
        QVERIFY(app.terminateCleanly());
        QVERIFY(EarlyRclone::running(pid) != ends);
    }

    // A plan made group-writable is refused by the launcher; the start that
    // follows keeps it private again, and the next start begins with it.
    void groupWritablePlanIsKeptPrivateAgain()
    {
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        const QString plan = EmbeddedRcloneManager::earlyPlanPath();
        for (const char *start : {"first start", "plan group-writable", "plan private again"}) {
            const bool groupWritable = qstrcmp(start, "plan group-writable") == 0;
            if (groupWritable)
                QVERIFY(QFile::setPermissions(plan, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ReadGroup | QFileDevice::WriteGroup));
            RunningApp app(_dir.path());
            QVERIFY(app.waitForFirstFrame());
            const QList<qint64> rclones = ourRclones();
            QCOMPARE(rclones.size(), 1);
            const bool startedAhead = parentProcessOf(rclones.first()) != app.process.processId();
            QVERIFY2(startedAhead == (qstrcmp(start, "plan private again") == 0), start);
            QVERIFY(app.terminateCleanly());
            QVERIFY(ourRclonesEnd());
            QCOMPARE(QFile::permissions(plan) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
    }

    // A main window still running from an executable replaced on disk (an
    // upgrade) holds its lock: the launcher starts no rclone for a copy that
    // only hands over to it.
    void lockOfAnUpgradedApplicationHolds()
    {
        QTemporaryDir old;
        const QString program = old.filePath(QStringLiteral("tarnvale-app"));
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));
        QVERIFY(QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QProcess running;
        running.start(program, {QStringLiteral("600")});
        QVERIFY(running.waitForStarted());
        const auto endRunning = qScopeGuard([&running]() {
            running.kill();
            running.waitForFinished();
        });
        QVERIFY(QFile::remove(program));
        QVERIFY(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(running.processId())).endsWith(QLatin1String(" (deleted)")));
        QFile lock(AppStartup::instanceLockPath());
        QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
        lock.write(QByteArray::number(running.processId()) + "\ntarnvale-app\n" + QSysInfo::machineHostName().toUtf8()
                   + "\n");
        lock.close();

        QTemporaryDir bin;
        const QString records = bin.filePath(QStringLiteral("records"));
        const QString rclone = recordingRclone(bin.path(), records);
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), rclone);
        // Nobody answers the hand-over: the copy ends at once.
        prefs.setInt(QStringLiteral("serverPort"), freePorts(1));
        keepPlanOfAStart(rclone);
        QFile::remove(records);

        QCOMPARE(runTarnvale(QStringList()), 0);
        QVERIFY2(!fileText(records).contains("rcd"), fileText(records).constData());
        QVERIFY(ourRclones().isEmpty());
        QFile::remove(AppStartup::instanceLockPath());
    }

    // A lock file that names no process (its writing cut off) holds only
    // while a process holds it locked; one that cannot be taken at all ends
    // the start saying why, not as if another copy ran.
    void lockThatNamesNobody_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<int>("exitCode");
        // (what a power cut leaves of a file just made: its name, no text)
        QTest::newRow("empty, nobody holds it") << QStringLiteral("empty") << -1;
        QTest::newRow("empty, held by a process") << QStringLiteral("held") << 0;
        QTest::newRow("a folder in its place") << QStringLiteral("folder") << 1;
    }
    void lockThatNamesNobody()
    {
        QFETCH(QString, lock);
        QFETCH(int, exitCode);
        auto &prefs = Preferences::instance();
        prefs.setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
        prefs.setString(QStringLiteral("tarn.usageServerAddress"), QStringLiteral("http://127.0.0.1:9/"));
        // Nobody answers a hand-over: such a copy ends at once.
        prefs.setInt(QStringLiteral("serverPort"), freePorts(1));
        // The launcher judges the lock too: it starts an rclone ahead only
        // for a copy that will not hand over.
        keepPlanOfAStart(RcloneServer::executable());
        const QString path = AppStartup::instanceLockPath();
        QFile::remove(path);
        const auto removeLock = qScopeGuard([&path]() {
            QDir(path).removeRecursively();
            QFile::remove(path);
        });
        int holder = -1;
        const auto release = qScopeGuard([&holder]() {
            if (holder >= 0)
                ::close(holder);
        });
        if (lock == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.close();
            if (lock == QLatin1String("held")) {
                holder = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
                QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
            }
        }

        RunningApp app(_dir.path());
        if (exitCode < 0) {
            QVERIFY(app.waitForFirstFrame());
            // Taken over: it names this copy now.
            QCOMPARE(fileText(path).split('\n').value(0), QByteArray::number(app.process.processId()));
            const QList<qint64> rclones = ourRclones();
            QCOMPARE(rclones.size(), 1);
            QVERIFY(parentProcessOf(rclones.first()) != app.process.processId());
            QVERIFY(app.terminateCleanly());
            QVERIFY(ourRclonesEnd());
            return;
        }
        QVERIFY(app.process.waitForFinished(kGuardMs));
        const QByteArray errors = app.process.readAllStandardError();
        QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(app.process.exitCode() == exitCode, errors.constData());
        QVERIFY(app.firstFrame().isEmpty());
        QVERIFY(ourRclones().isEmpty());
        if (exitCode == 1)
            QVERIFY2(errors.contains("cannot start: its instance lock " + QFile::encodeName(path)), errors.constData());
        // Nothing runs on once the application object is gone.
        QVERIFY2(!errors.contains("QEventLoop"), errors.constData());
    }

    // Quitting leaves the embedded rclone running when the setting says so,
    // and always in a child window (the main window owns it).
    void finishLeavesRcloneRunning_data()
    {
        QTest::addColumn<bool>("killWithApp");
        QTest::addColumn<int>("windowId");
        QTest::addColumn<bool>("ended");
        QTest::newRow("main window, kill with app") << true << 0 << true;
        QTest::newRow("main window, kill with app off") << false << 0 << false;
        QTest::newRow("child window") << true << 3 << false;
    }
    void finishLeavesRcloneRunning()
    {
        QFETCH(bool, killWithApp);
        QFETCH(int, windowId);
        QFETCH(bool, ended);
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("rclone.conf"));
        QFile(config).open(QIODevice::WriteOnly);
        auto &manager = EmbeddedRcloneManager::instance();
        QVERIFY(QCoro::waitFor(manager.start(config, QString(), QString(), RcloneServer::executable(), false, QString()))
                    .success);
        const int port = manager.port();
        QVERIFY(EmbeddedRcloneManager::_isPortInUse(port));
        Preferences::instance().setBool(QStringLiteral("tarn.killRcloneWithApp"), killWithApp);
        Global::setWindowId(windowId);
        QCoro::waitFor(AppStartup::finish());
        Global::setWindowId(0);
        QCOMPARE(!EmbeddedRcloneManager::_isPortInUse(port), ended);
        QCOMPARE(manager.port() == -1, ended);
    }
};

TARN_TEST_MAIN(TestAppStartup)
#include "test_app_startup.moc"
