/*
 * Checks the plan text from which rclone is started early, and the checks a plan must pass before
 * it is run. A sample plan is formatted, parsed back and damaged in single places, and each
 * damaged text has to be refused as a whole. Further tables cover the short handover text, the
 * comparison of a plan's arguments with the settings, and the reading of single values out of a
 * preference file written by QSettings. The functions under test report refusal through an empty
 * optional, a reason text or a flag, so the tests compare those results directly.
 */
#include "test_env.h"

#include "platform/early_rclone_plan.h"

#include <QSettings>
#include <QTemporaryDir>

// The plan the launcher starts rclone from: only a whole, well-formed plan
// is ever run, and a value that cannot be written on one line is never
// written at all.
class TestEarlyRclonePlan : public QObject {
    Q_OBJECT

    static EarlyRclonePlan sample()
    {
        // The blanks in the executable and around one argument are there to show that formatting
        // and parsing trim and split nothing. The port has to agree with the --rc-addr argument,
        // because parse refuses a plan in which they differ.
        EarlyRclonePlan plan;
        plan.executable = "/opt/r clone/rclone";
        plan.size = 54298640;
        // Above 2^53, so a reader going through a double would lose the last digits and the round
        // trip would fail.
        plan.modifiedNs = 1682285842123456789LL;
        plan.port = 5583;
        plan.arguments = {"rcd", "--rc-addr=127.0.0.1:5583", "--rc-htpasswd", "/home/u/.config/Tarnvale/rc_htpasswd",
                          "--config", " lead and trail ", "--contimeout=61s"};
        return plan;
    }

private Q_SLOTS:
    void roundTripAndPortMove()
    {
        const EarlyRclonePlan plan = sample();
        const std::optional<std::string> text = EarlyRclone::format(plan);
        QVERIFY(text);
        QCOMPARE(EarlyRclone::parse(*text), std::optional<EarlyRclonePlan>(plan));
        // Moving the plan to 5590 rewrites the address argument in place: it stays at index 1 and
        // the list keeps its length.
        const auto moved = EarlyRclone::argumentsOnPort(plan, 5590);
        QVERIFY(moved);
        QCOMPARE(moved->at(1), std::string("--rc-addr=127.0.0.1:5590"));
        QCOMPARE(moved->size(), plan.arguments.size());
    }

    void malformedPlansAreNotRun_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Each row starts from this well-formed text and alters it, so a refusal can be traced to
        // the change the row names.
        const QByteArray good = QByteArray::fromStdString(*EarlyRclone::format(sample()));
        QTest::newRow("empty") << QByteArray();
        // Drops just the final line break. The last argument still looks complete, but without its
        // line end nobody can tell that it wasn't cut.
        QTest::newRow("cut short in the last line") << good.left(good.size() - 1);
        QTest::newRow("cut short in the head") << good.left(good.indexOf("5583\n"));
        QTest::newRow("another header") << QByteArray(good).replace("rclone 2\n", "rclone 3\n");
        // Form 1 could hold a backend option's value among the arguments.
        QTest::newRow("a plan of form 1") << QByteArray(good).replace("rclone 2\n", "rclone 1\n");
        QTest::newRow("size not a number") << QByteArray(good).replace("54298640", "54x98640");
        // The line breaks in the pattern tie it to the port's own line; the 5583 in the address
        // argument follows a colon and stays as it is. 70000 is above the highest port, 65535.
        QTest::newRow("port out of range") << QByteArray(good).replace("\n5583\n", "\n70000\n");
        QTest::newRow("no address argument") << QByteArray(good).replace("--rc-addr=127.0.0.1:5583\n", "");
        QTest::newRow("address of another port") << QByteArray(good).replace("--rc-addr=127.0.0.1:5583", "--rc-addr=127.0.0.1:5584");
        // The good text ends with a line break, so the addition becomes an argument of its own and
        // not a tail of the last one.
        QTest::newRow("address twice") << good + "--rc-addr=127.0.0.1:5583\n";
    }
    void malformedPlansAreNotRun()
    {
        QFETCH(QByteArray, text);
        QCOMPARE(EarlyRclone::parse(text.toStdString()), std::nullopt);
    }

    void valuesOffOneLineAreNeverWritten_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QByteArray>("value");
        for (const char *breaking : {"a\nb", "a\rb"}) {
            // Comparing with a std::string compares the characters; two char pointers would be
            // compared by address.
            QTest::addRow("executable %s", breaking == std::string("a\nb") ? "LF" : "CR") << 0 << QByteArray(breaking);
            QTest::addRow("argument %s", breaking == std::string("a\nb") ? "LF" : "CR") << 1 << QByteArray(breaking);
        }
        // The length is given because the constructor would otherwise stop at the NUL and leave a
        // harmless "a".
        QTest::newRow("argument with NUL") << 1 << QByteArray("a\0b", 3);
        QTest::newRow("no executable") << 0 << QByteArray();
    }
    void valuesOffOneLineAreNeverWritten()
    {
        QFETCH(int, field);
        QFETCH(QByteArray, value);
        // Field 0 replaces the executable and field 1 the last argument. The rest stays the valid
        // sample, so the new value alone decides the result.
        EarlyRclonePlan plan = sample();
        (field == 0 ? plan.executable : plan.arguments.back()) = value.toStdString();
        QCOMPARE(EarlyRclone::format(plan), std::nullopt);
    }

    void handover_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("pid, port and lifeline") << QByteArray("4242 5582 7") << true;
        QTest::newRow("nothing") << QByteArray() << false;
        QTest::newRow("pid only") << QByteArray("4242") << false;
        QTest::newRow("no lifeline") << QByteArray("4242 5582") << false;
        // A pid has to be above 1.
        QTest::newRow("init") << QByteArray("1 5582 7") << false;
        QTest::newRow("port zero") << QByteArray("4242 0 7") << false;
        // Descriptors 0 to 2 are the standard streams, so 1 can't be a lifeline, while the 7 of
        // the first row can.
        QTest::newRow("lifeline on a standard stream") << QByteArray("4242 5582 1") << false;
        QTest::newRow("trailing text") << QByteArray("4242 5582 7x") << false;
    }
    void handover()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        // A valid text also has to come out of handover() unchanged, so writer and reader agree on
        // order and separators.
        const auto parsed = EarlyRclone::parseHandover(text.toStdString());
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(EarlyRclone::handover(*parsed), text.toStdString());
    }

    // The launcher runs a plan only when it is the application's own command
    // as this home's settings make it: rclone's rc server on the plan's
    // loopback port against this home's password file, the settings' config
    // file, and flags of the settings' global flags (an attempt may leave
    // some out) that the application passes on.
    void onlyTheApplicationsOwnCommandIsRun_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("configSetting"); // "-" for none
        QTest::addColumn<QString>("flagsSetting");
        QTest::addColumn<bool>("run");
        const QString password = QStringLiteral("/home/u/.config/Tarnvale/rc_htpasswd");
        // The rows below cut this list by position: mid(1) drops the command, mid(1, 1) keeps just
        // the address, and mid(0, 4) drops the job expiry.
        const QStringList base{QStringLiteral("rcd"), QStringLiteral("--rc-addr=127.0.0.1:5583"),
                               QStringLiteral("--rc-htpasswd"), password,
                               QStringLiteral("--rc-job-expire-duration=5m")};
        const QStringList config{QStringLiteral("--config"), QStringLiteral("/c/rclone.conf")};
        const QStringList level{QStringLiteral("--log-level"), QStringLiteral("INFO")};
        const QString markers = QStringLiteral("--s3-directory-markers");
        const QString timeout = QStringLiteral("--contimeout=61s");
        // Gives --s3-directory-markers; "--contimeout=61s", so the settings text has to be split
        // at the semicolon and freed of its quotes before its flags match the plan's.
        const QString flags = markers + QStringLiteral("; \"") + timeout + QLatin1Char('"');
        const QString conf = QStringLiteral("/c/rclone.conf");
        const auto row = [&](const char *name, const QStringList &arguments, const QString &configSetting,
                             const QString &flagsSetting, bool run) {
            QTest::newRow(name) << arguments << configSetting << flagsSetting << run;
        };
        row("the application's command", base + config + level + QStringList{markers, timeout}, conf, flags, true);
        row("without the directory-markers flag", base + config + QStringList{timeout}, conf, flags, true);
        row("without global flags", base, conf, flags, true);
        row("rclone's default config", base + QStringList{markers}, QStringLiteral("-"), flags, true);
        row("another command", QStringList{QStringLiteral("serve")} + base.mid(1), conf, flags, false);
        // The address argument is kept, so this can't be refused merely for lacking one.
        row("a program's arguments", QStringList{QStringLiteral("-c"), QStringLiteral("touch x")} + base.mid(1, 1),
            conf, flags, false);
        // replaceInStrings changes the list it is called on, hence the copy: base must stay whole
        // for the rows that follow.
        row("another password file", QStringList(base).replaceInStrings(password, QStringLiteral("/tmp/pw")), conf,
            flags, false);
        row("no job expiry", base.mid(0, 4) + config, conf, flags, false);
        row("another config file", base + QStringList{QStringLiteral("--config"), QStringLiteral("/tmp/other.conf")},
            conf, flags, false);
        row("a config file the settings do not name", base + config, QStringLiteral("-"), flags, false);
        // The log level in front of it is accepted in the first row, which leaves --log-file as
        // the reason for refusal.
        row("a log file", base + level + QStringList{QStringLiteral("--log-file"), QStringLiteral("/tmp/log")}, conf,
            flags, false);
        row("a log level that is no word", base + QStringList{QStringLiteral("--log-level"), QStringLiteral("-x")},
            conf, flags, false);
        row("a flag the settings do not name", base + QStringList{QStringLiteral("--low-level-retries=9")}, conf,
            flags, false);
        // Being named in the settings is not enough: some flags are refused even when plan and
        // settings agree.
        row("a refused flag the settings name", base + QStringList{QStringLiteral("--rc-no-auth")}, conf,
            flags + QStringLiteral(" --rc-no-auth"), false);
        // The first address is right, but a second one could override it and open the server on
        // all interfaces.
        row("a second address", base + QStringList{QStringLiteral("--rc-addr=0.0.0.0:5583")}, conf,
            flags + QStringLiteral(" --rc-addr=0.0.0.0:5583"), false);
        // The settings hold markers, then timeout. A plan may skip flags but has to keep that
        // order, and as the next row shows it may use each one just once.
        row("flags out of the settings' order", base + QStringList{timeout, markers}, conf, flags, false);
        row("a flag twice", base + QStringList{markers, markers}, conf, flags, false);
        row("no flag form", base + QStringList{QStringLiteral("-v")}, conf, QStringLiteral("-v"), false);
    }
    void onlyTheApplicationsOwnCommandIsRun()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, configSetting);
        QFETCH(QString, flagsSetting);
        QFETCH(bool, run);
        EarlyRclonePlan plan;
        plan.executable = "/usr/bin/rclone";
        plan.port = 5583;
        for (const QString &a : arguments)
            plan.arguments.push_back(a.toStdString());
        EarlyRclone::PlanRules rules;
        rules.passwordFile = "/home/u/.config/Tarnvale/rc_htpasswd";
        // With "-" the path is left as constructed, which stands for settings that name no config
        // file.
        if (configSetting != QLatin1String("-"))
            rules.configPath = configSetting.toStdString();
        rules.globalFlags = flagsSetting.toStdString();
        // A null result means the plan may run; otherwise the text gives the reason. The next line
        // prints that reason when a plan was refused against expectation.
        const char *why = EarlyRclone::refusal(plan, rules);
        QVERIFY2((why == nullptr) == run, why ? why : "run");
    }

    // The launcher reads the settings it needs from the preference file as
    // the application writes it: a value is read exactly, or it is known to
    // be unreadable (and the plan is then not run), never read wrong.
    void preferenceTextsAsTheApplicationWritesThem_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("readable");
        const auto text = [](const char *name, const QString &value) {
            QTest::newRow(name) << QVariant(value) << true;
        };
        text("a path", QStringLiteral("/usr/bin/rclone"));
        text("a space", QStringLiteral("/opt/my rclone/rclone"));
        text("a comma", QStringLiteral("/opt/a,b/rclone"));
        text("flags with semicolons and quotes", QStringLiteral("--s3-directory-markers; --x=\"q\" 'z'"));
        text("a backslash and a tab", QStringLiteral("back\\slash\ttab"));
        text("an equals sign", QStringLiteral("--contimeout=61s"));
        // QSettings marks typed values with a leading "@" and doubles one that belongs to the
        // text, so the reader has to take one off again.
        text("a leading at sign", QStringLiteral("@home/rclone"));
        text("blanks around", QStringLiteral("  /x  "));
        text("letters beyond ASCII", QStringLiteral("/home/j\u00f6rg/\u65e5\u672c/rclone"));
        text("empty", QString());
        // A list is written as comma-separated items and must not be passed off as one text.
        QTest::newRow("a list") << QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}) << false;
        QTest::newRow("bytes") << QVariant(QByteArray("\x01\x02")) << false;
        QTest::newRow("a control character") << QVariant(QStringLiteral("a\x01b")) << false;
    }
    void preferenceTextsAsTheApplicationWritesThem()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.ini"));
        {
            // QSettings writes its changes at the latest when destroyed, so the enclosing block
            // has to end before the file is read.
            QSettings settings(path, QSettings::IniFormat);
            // Two near misses surround the wanted key: one whose name merely begins the same, and
            // one of the same name in the group "other". A loose match would return one of the
            // wrong paths.
            settings.setValue(QStringLiteral("tarn.rcloneLocationOld"), QStringLiteral("/wrong"));
            settings.setValue(QStringLiteral("tarn.rcloneLocation"), value);
            settings.setValue(QStringLiteral("other/tarn.rcloneLocation"), QStringLiteral("/wrong/too"));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::string ini = file.readAll().toStdString();
        bool unreadable = false;
        const std::optional<std::string> read = EarlyRclone::preferenceText(ini, "tarn.rcloneLocation", &unreadable);
        QCOMPARE(unreadable, !readable);
        // The "(none)" default keeps a key that wasn't found apart from one whose value is empty.
        if (readable)
            QCOMPARE(QString::fromStdString(read.value_or("(none)")), value.toString());
        else
            QCOMPARE(read, std::nullopt);
        // An absent key is not an unreadable one. The flag may still be true from the call above,
        // so preferenceText has to clear it itself.
        QCOMPARE(EarlyRclone::preferenceText(ini, "tarn.rcloneConfigLocation", &unreadable), std::nullopt);
        QVERIFY(!unreadable);
    }
};

TARN_TEST_MAIN(TestEarlyRclonePlan)
#include "test_early_rclone_plan.moc"
