#include "free_ports.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/rclone_flag_check.h"
#include "util/global.h"
#include "util/dprint.h"
#include "db/executable_memo.h"
#include "db/preferences.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {
bool flagLogMentions(const QString &text)
{
    for (const auto &e : Global::logStore().entries()) {
        if (e.message.contains(text))
            return true;
    }
    return false;
}

RcloneStartResponse startWithExecutable(const QString &configPath, const QString &globalFlags,
                                        const QString &rclonePath)
{
    return QCoro::waitFor(EmbeddedRcloneManager::instance().start(configPath, globalFlags, QString(), rclonePath,
                                                                  false, QString()));
}

// An executable that runs the real rclone and notes each run's arguments
// (one line each) in `calls`; `variant` changes its size.
void writeRcloneWrapper(const QString &path, const QString &calls, int variant = 0)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString script = QStringLiteral("#!/bin/sh\n# %1\necho \"$*\" >> '%2'\nexec '%3' \"$@\"\n")
                               .arg(QString(variant, QLatin1Char('x')), calls, RcloneServer::executable());
    f.write(script.toUtf8());
    f.close();
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

QStringList wrapperCalls(const QString &calls)
{
    QFile f(calls);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    f.remove();
    return lines;
}

// The runs that asked rclone about flags, and the start attempts.
QStringList flagQuestions(const QStringList &calls)
{
    QStringList out;
    for (const QString &c : calls) {
        if (c.endsWith(QLatin1String(" --help")))
            out << c;
    }
    return out;
}
QStringList startAttempts(const QStringList &calls)
{
    QStringList out;
    for (const QString &c : calls) {
        if (c.startsWith(QLatin1String("rcd --rc-addr")))
            out << c;
    }
    return out;
}
} // namespace

// What an rclone executable makes of the global flags, learned once per
// executable and flag text, against the real rclone (run through a small
// script that notes its arguments).
class TestRcloneFlagCheck : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    QString emptyConfig()
    {
        const QString path = _dir.filePath(QStringLiteral("rclone.conf"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        return path;
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        ConnectionController::resetInstance();
        EmbeddedRcloneManager::resetInstance();
        Global::logStore().clear();
        EmbeddedRcloneManager::instance().setFirstPort(freePorts(1));
    }
    void cleanup()
    {
        EmbeddedRcloneManager::instance().stop();
        EmbeddedRcloneManager::resetInstance();
        ConnectionController::resetInstance();
    }

    // What an executable makes of the global flags is learned once: the
    // next start with the same executable and flags goes straight to the
    // attempt that works, with the same warning; other flags or a changed
    // executable are learned again.
    void globalFlagsAreLearnedOncePerExecutable()
    {
        const QString exe = _dir.filePath(QStringLiteral("rclone-wrapper"));
        const QString calls = _dir.filePath(QStringLiteral("calls.log"));
        writeRcloneWrapper(exe, calls);
        const QString config = emptyConfig();
        auto &manager = EmbeddedRcloneManager::instance();
        const QString markers = QStringLiteral("--s3-directory-markers");
        const QString started = QStringLiteral("rclone has been started successfully");

        // `aside`: the attempt starts beside the learning, which it does
        // only for flags without a value (one with a value may be a backend
        // option, which only the learning tells).
        struct Step {
            const char *what;
            QString flags;
            int wrapperVariant;
            bool asks;
            bool aside;
        };
        const Step steps[] = {
            {"first start", markers, 0, true, true},
            {"second start", markers, 0, false, false},
            {"other flags", markers + QStringLiteral(" --checkers=4"), 0, true, false},
            {"the same again", markers + QStringLiteral(" --checkers=4"), 0, false, false},
            {"changed executable", markers + QStringLiteral(" --checkers=4"), 1, true, false},
            {"other flags, none with a value", markers + QStringLiteral(" --fast-list"), 0, true, true},
        };
        for (const Step &step : steps) {
            if (step.wrapperVariant)
                writeRcloneWrapper(exe, calls, step.wrapperVariant);
            Global::logStore().clear();
            const RcloneStartResponse r = startWithExecutable(config, step.flags, exe);
            QVERIFY2(r.success, step.what);
            QCOMPARE(r.message, started);
            const QStringList made = wrapperCalls(calls);
            QVERIFY2(flagQuestions(made).isEmpty() == !step.asks,
                     qPrintable(QLatin1String(step.what) + QLatin1String(": ") + made.join(QLatin1Char('|'))));
            // One attempt, without the refused flag; the warning as ever.
            // While the flags are learned the same attempt starts beside the
            // learning; a wrapper script never runs the very command it
            // would start, so that one is ended and started again.
            const QStringList attempts = startAttempts(made);
            QVERIFY2(attempts.size() == (step.aside ? 2 : 1), qPrintable(made.join(QLatin1Char('|'))));
            // Which flags are options of backends, and which of them change
            // what paths name, is asked with the rest.
            QCOMPARE(made.contains(QStringLiteral("config providers")), step.asks);
            QCOMPARE(attempts.first().section(QLatin1Char(' '), 2), attempts.last().section(QLatin1Char(' '), 2));
            QVERIFY(!attempts.first().contains(markers));
            QCOMPARE(attempts.first().contains(QStringLiteral("--checkers=4")), step.flags.contains("--checkers"));
            QCOMPARE(attempts.first().contains(QStringLiteral("--fast-list")), step.flags.contains("--fast-list"));
            QVERIFY(flagLogMentions(QStringLiteral("Retrying without --s3-directory-markers")));
            QVERIFY(!flagLogMentions(QStringLiteral("before serving port")));
            QCOMPARE(RcloneFlagCheck::stored(Preferences::instance(), exe, step.flags),
                     std::optional(RcloneFlagCheck::Verdict{RcloneFlagCheck::Attempt::withoutDirectoryMarkers, {}, {}}));
            manager.stop();
        }
    }

    // An entry of an earlier state of the executable (or other flags) never
    // leaves out an attempt: rclone is asked again.
    void staleFlagEntryIsNotUsed_data()
    {
        QTest::addColumn<bool>("sameExecutable");
        QTest::addColumn<QString>("storedFlags");
        QTest::newRow("executable changed since") << false << QStringLiteral("--checkers=4");
        QTest::newRow("other flags") << true << QStringLiteral("--checkers=5");
    }
    void staleFlagEntryIsNotUsed()
    {
        QFETCH(bool, sameExecutable);
        QFETCH(QString, storedFlags);
        const QString exe = _dir.filePath(QStringLiteral("rclone-wrapper"));
        const QString calls = _dir.filePath(QStringLiteral("calls.log"));
        writeRcloneWrapper(exe, calls);
        // Said to refuse every flag.
        RcloneFlagCheck::store(Preferences::instance(), exe, storedFlags, {RcloneFlagCheck::Attempt::noFlags, {}, {}});
        if (!sameExecutable)
            writeRcloneWrapper(exe, calls, 1);
        const RcloneStartResponse r = startWithExecutable(emptyConfig(), QStringLiteral("--checkers=4"), exe);
        QVERIFY(r.success);
        QCOMPARE(r.message, QStringLiteral("rclone has been started successfully"));
        const QStringList made = wrapperCalls(calls);
        QCOMPARE(flagQuestions(made).size(), 1);
        QCOMPARE(startAttempts(made).size(), 1);
        QVERIFY(startAttempts(made).first().contains(QStringLiteral("--checkers=4")));
        QVERIFY(!flagLogMentions(QStringLiteral("Retrying")));
    }

    // An entry kept before backend options were told apart says nothing of
    // them: rclone is asked again, and a backend option's value reaches
    // rclone through its environment, not its command line; the new entry
    // names the option (never its value).
    void entryWithoutBackendOptionsIsLearnedAgain()
    {
        const QString exe = _dir.filePath(QStringLiteral("rclone-wrapper"));
        const QString calls = _dir.filePath(QStringLiteral("calls.log"));
        writeRcloneWrapper(exe, calls);
        const QString flags = QStringLiteral("--checkers=4 --drive-chunk-size=16M");
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(flags.toUtf8(), QCryptographicHash::Sha256).toHex());
        ExecutableMemo::save(Preferences::instance(), QString::fromLatin1(RcloneFlagCheck::kPreferenceKey), exe,
                             QJsonObject{{QStringLiteral("flags"), digest}, {QStringLiteral("attempt"), 1}});
        QCOMPARE(RcloneFlagCheck::stored(Preferences::instance(), exe, flags), std::nullopt);

        const RcloneStartResponse r = startWithExecutable(emptyConfig(), flags, exe);
        QVERIFY(r.success);
        QCOMPARE(r.message, QStringLiteral("rclone has been started successfully"));
        const QStringList made = wrapperCalls(calls);
        QCOMPARE(flagQuestions(made).size(), 1);
        QVERIFY(made.contains(QStringLiteral("config providers")));
        QCOMPARE(startAttempts(made).size(), 1);
        QVERIFY(startAttempts(made).first().contains(QStringLiteral("--checkers=4")));
        QVERIFY(!made.join(QLatin1Char('\n')).contains(QStringLiteral("16M")));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(EmbeddedRcloneManager::instance().processId()));
        QVERIFY(environ.open(QIODevice::ReadOnly));
        QVERIFY(environ.readAll().split('\0').contains("RCLONE_DRIVE_CHUNK_SIZE=16M"));
        QCOMPARE(RcloneFlagCheck::stored(Preferences::instance(), exe, flags),
                 std::optional(RcloneFlagCheck::Verdict{RcloneFlagCheck::Attempt::allFlags,
                                                        {QStringLiteral("drive-chunk-size")}, {}}));
    }

    // The start-up begins learning before its other steps; the start then
    // waits for that one learning instead of asking again.
    void startUsesTheLearningBegunAhead()
    {
        const QString exe = _dir.filePath(QStringLiteral("rclone-wrapper"));
        const QString calls = _dir.filePath(QStringLiteral("calls.log"));
        writeRcloneWrapper(exe, calls);
        RcloneSettings settings;
        settings.rclonePath = exe;
        settings.globalFlags = QStringLiteral("--no-such-flag");
        auto &manager = EmbeddedRcloneManager::instance();
        manager.learnGlobalFlagsAhead(settings);
        const RcloneStartResponse r = startWithExecutable(emptyConfig(), settings.globalFlags, exe);
        QVERIFY(r.success);
        QCOMPARE(r.message, QStringLiteral("Rclone has been restarted without global flags.\n\nPlease check if "
                                           "there are any invalid global flags specified."));
        const QStringList made = wrapperCalls(calls);
        QCOMPARE(flagQuestions(made).size(), 1);
        QCOMPARE(startAttempts(made).size(), 1);
        QVERIFY(!startAttempts(made).first().contains(QStringLiteral("--no-such-flag")));
        QVERIFY(flagLogMentions(QStringLiteral("Retrying without global flags")));
        // Known now: a learning ahead asks nothing.
        manager.stop();
        manager.learnGlobalFlagsAhead(settings);
        QVERIFY(startWithExecutable(emptyConfig(), settings.globalFlags, exe).success);
        QVERIFY(flagQuestions(wrapperCalls(calls)).isEmpty());
    }

};

TARN_TEST_MAIN(TestRcloneFlagCheck)
#include "test_rclone_flag_check.moc"
