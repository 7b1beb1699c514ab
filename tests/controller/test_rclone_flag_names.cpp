#include "rc_test_helpers.h"
#include "rclone_front.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/embedded_rclone_manager.h"
#include "controller/rclone_flag_names.h"
#include "free_ports.h"
#include "util/clock.h"
#include "db/preferences.h"
#include "util/rclone_flags.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The flag names of the rclone in use, read from a real rclone's help texts
// through core/command: once per registered connection, once per embedded
// executable as it is (kept in the preferences), never refusing a name while
// they cannot be read.
class TestRcloneFlagNames : public QObject {
    Q_OBJECT

    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneFront> _front;

    static QJsonObject storedEntries()
    {
        const QString text = Preferences::instance().getString(QString::fromLatin1(RcloneFlagNames::kPreferenceKey)).value_or(QString());
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }
    static void storeEntries(const QJsonObject &entries)
    {
        Preferences::instance().setString(QString::fromLatin1(RcloneFlagNames::kPreferenceKey),
                                          QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
    }
    void cleanupTestCase() { _rclone.reset(); }
    void init()
    {
        TestEnv::freshPreferences();
        RcloneFlagNames::resetInstance();
        _front = std::make_unique<RcloneFront>(*_rclone);
        QVERIFY(_front->listen());
    }
    void cleanup()
    {
        RcloneFlagNames::resetInstance();
        ConnectionController::resetInstance();
        _front.reset();
    }

    // A registered connection: the global flags and those of the commands
    // that take custom flags, asked once; the check then refuses a name
    // rclone does not know, and still refuses what it never passes on.
    void registeredConnectionLearnsOnce()
    {
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        QVERIFY(!knownRcloneFlagNames());
        QVERIFY(QCoro::waitFor(RcloneFlagNames::instance().learn()));
        const int asked = _front->count(QStringLiteral("core/command"));
        QCOMPARE(asked, 5);
        const QSet<QString> names = knownRcloneFlagNames().value_or(QSet<QString>());
        for (const char *n : {"fast-list", "transfers", "dry-run", "s3-acl", "create-empty-src-dirs", "resync",
                              "check-access"})
            QVERIFY2(names.contains(QLatin1String(n)), n);
        QVERIFY(!names.contains(QStringLiteral("fast-lst")));
        QCOMPARE(checkRcloneFlag(QStringLiteral("--fast-lst")), RcloneFlagVerdict::unknown);
        QCOMPARE(checkRcloneFlag(QStringLiteral("--fast-list")), RcloneFlagVerdict::allowed);
        QCOMPARE(checkRcloneFlag(QStringLiteral("--transfers=abc")), RcloneFlagVerdict::allowed);
        QCOMPARE(checkRcloneFlag(QStringLiteral("--rc-addr=:1")), RcloneFlagVerdict::refused);
        QCOMPARE(checkRcloneFlag(QStringLiteral("--config=/x")), RcloneFlagVerdict::refused);
        QCOMPARE(checkRcloneFlag(QStringLiteral("fast-list")), RcloneFlagVerdict::malformed);
        // What a custom flag is read with: which flags take a value, the keys
        // of `_config` and `_filter`, and the backend options that are secret.
        const RcloneFlagKnowledge known = knownRcloneFlags().value_or(RcloneFlagKnowledge());
        QCOMPARE(known.types.value(QStringLiteral("fast-list"), QStringLiteral("?")), QString());
        QCOMPARE(known.types.value(QStringLiteral("bwlimit")), QStringLiteral("BwTimetable"));
        QVERIFY(known.configKeys.contains(QStringLiteral("UseListR")));
        QVERIFY(known.filterKeys.contains(QStringLiteral("MaxAge")));
        for (const char *n : {"webdav-pass", "crypt-password2", "sftp-key-file-pass"})
            QVERIFY2(known.secretFlags.contains(QLatin1String(n)), n);
        QVERIFY(!known.secretFlags.contains(QStringLiteral("s3-region")));

        // Learned once: the same connection asks nothing again.
        setKnownRcloneFlagNames(std::nullopt);
        QVERIFY(QCoro::waitFor(RcloneFlagNames::instance().learn()));
        QCOMPARE(_front->count(QStringLiteral("core/command")), asked);
        QVERIFY(knownRcloneFlagNames() == std::optional<QSet<QString>>(names));
    }

    // An rclone whose help cannot be read (core/command refused, or
    // answered with an error) leaves every name to rclone's own check.
    void unreadableHelpRefusesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("forbidden") << 403 << QByteArray(R"({"error":"forbidden","status":403})");
        QTest::newRow("a proxy's 502") << 502 << QByteArray("<html>Bad Gateway</html>");
        QTest::newRow("the command failed") << 200 << QByteArray(R"({"error":true,"result":"Error: unknown command"})");
    }
    void unreadableHelpRefusesNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        _front->answer = [status, body](const QString &endpoint, const QJsonObject &) {
            if (endpoint != QLatin1String("core/command"))
                return std::optional<FakeHttpServer::Response>();
            return std::optional<FakeHttpServer::Response>(FakeHttpServer::Response::text(body, status));
        };
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        QVERIFY(!QCoro::waitFor(RcloneFlagNames::instance().learn()));
        QVERIFY(!knownRcloneFlagNames());
        QCOMPARE(checkRcloneFlag(QStringLiteral("--fast-lst")), RcloneFlagVerdict::allowed);
    }

    // The embedded rclone: the names are kept for its executable as it is
    // (path, size, modification time) and read back without asking; a
    // changed executable is asked again.
    void embeddedExecutableLearnsOnce()
    {
        auto &manager = EmbeddedRcloneManager::instance();
        manager.setFirstPort(freePorts(1));
        QVERIFY(QCoro::waitFor(manager.start(_rclone->configPath(), QString(), QString(), RcloneServer::executable(),
                                             false, QString()))
                    .success);
        const auto stop = qScopeGuard([&manager] { manager.stop(); });
        const QString executable = QFileInfo(manager.rcloneExePath()).absoluteFilePath();
        QVERIFY(!executable.isEmpty());
        ConnectionController::resetInstance();
        QSignalSpy tested(&ConnectionController::instance(), &ConnectionController::selectionTested);
        // Reached through the front, which counts what is asked.
        ConnectionController::instance().setSelectedConnection(std::make_shared<ConnectionInfo>(
            true, false, QStringLiteral("Embedded Rclone"), _front->address(), _rclone->user(), _rclone->password(),
            true));
        QVERIFY(!tested.isEmpty() || tested.wait(20000));

        QVERIFY(QCoro::waitFor(RcloneFlagNames::instance().learn()));
        QCOMPARE(_front->count(QStringLiteral("core/command")), 5);
        const QJsonObject entry = storedEntries().value(executable).toObject();
        QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), QFileInfo(executable).size());
        QVERIFY(entry.value(QStringLiteral("names")).toArray().contains(QStringLiteral("fast-list")));

        // A new process (a fresh instance) reads them back.
        QJsonObject marked = entry;
        marked.insert(QStringLiteral("names"), QJsonArray{QStringLiteral("only-this")});
        storeEntries(QJsonObject{{executable, marked}});
        RcloneFlagNames::resetInstance();
        QVERIFY(QCoro::waitFor(RcloneFlagNames::instance().learn()));
        QCOMPARE(_front->count(QStringLiteral("core/command")), 5);
        QVERIFY(knownRcloneFlagNames() == std::optional<QSet<QString>>(QSet<QString>{QStringLiteral("only-this")}));

        // Another modification time is another executable.
        marked.insert(QStringLiteral("modified"), entry.value(QStringLiteral("modified")).toInteger() - 1000);
        storeEntries(QJsonObject{{executable, marked}});
        RcloneFlagNames::resetInstance();
        QVERIFY(QCoro::waitFor(RcloneFlagNames::instance().learn()));
        QCOMPARE(_front->count(QStringLiteral("core/command")), 10);
        QVERIFY(knownRcloneFlagNames()->contains(QStringLiteral("fast-list")));
        QCOMPARE(storedEntries().value(executable).toObject().value(QStringLiteral("modified")),
                 entry.value(QStringLiteral("modified")));
    }

    // Following the connections: a new selection drops the names of the
    // one before at once, and learns its own after its version test.
    void followsTheSelection()
    {
        ScaledClock clock(0.05);
        ClockOverride use(&clock);
        Global::logStore().clear();
        ConnectionController::resetInstance();
        RcloneFlagNames::instance().follow(ConnectionController::instance());
        setKnownRcloneFlagNames(QSet<QString>{QStringLiteral("of-another-rclone")});
        ConnectionController::instance().setSelectedConnection(std::make_shared<ConnectionInfo>(
            false, false, QStringLiteral("test"), _front->address(), _rclone->user(), _rclone->password(), true));
        QVERIFY(!knownRcloneFlagNames());
        // Learning starts five rclone processes for their help texts, one
        // after another behind the front: the wait ends when the learning
        // has, either way (its limit only guards against a hang).
        const auto learningEnded = [] {
            return logLines(LogLevel::Debug, QStringLiteral("rclone knows ")) > 0
                   || logLines(LogLevel::Warning, QStringLiteral("flag names of the selected rclone could not be read"))
                          > 0;
        };
        QVERIFY(QTest::qWaitFor(learningEnded, 120000));
        QStringList logged;
        for (const LogEntry &e : Global::logStore().entries())
            logged << e.message.left(300);
        QVERIFY2(knownRcloneFlagNames() && knownRcloneFlagNames()->contains(QStringLiteral("fast-list")),
                 qPrintable(logged.mid(std::max<qsizetype>(0, logged.size() - 20)).join(QLatin1Char('\n'))));
    }
};

TARN_TEST_MAIN(TestRcloneFlagNames)
#include "test_rclone_flag_names.moc"
