#include "free_ports.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/app_startup.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/provider/settings_controller.h"
#include "db/database.h"
#include "model/global.h"
#include "util/analytics/usage_data_collector.h"
#include "util/comm.h"
#include "util/dprint.h"
#include "util/preferences.h"
#include "util/secure_storage.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

namespace {
const QString kTarnvale = QStringLiteral(TARN_TEST_BIN_DIR "/../tarnvale");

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

// Runs the real application with `arguments` in this test's private home;
// its exit code, or -1 when it did not end in time.
int runTarnvale(const QStringList &arguments)
{
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.start(kTarnvale, arguments);
    if (!app.waitForFinished(30000)) {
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
        AppStartup::hooks().activateMainWindow = nullptr;

        // Quitting the main window ends the rclone it started.
        QCoro::waitFor(AppStartup::finish());
        QCOMPARE(EmbeddedRcloneManager::instance().port(), -1);
        QVERIFY(!EmbeddedRcloneManager::_isPortInUse(port));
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
