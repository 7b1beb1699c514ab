/*
 * Checks the autostart entry that registers the program to start at login: where it lies, what it
 * contains, when it counts as enabled and how its Exec value is quoted. The tests work on the real
 * file under the test's own configuration folder, either through enable() and disable() or by
 * writing an entry by hand. The file and the program path set for testing are shared state, so
 * both are reset after each test.
 */
#include "test_env.h"

#include "platform/launch_at_login.h"

#include <QDir>
#include <QFile>

namespace {
// A missing file reads as an empty string, so a test that expects an entry fails on its
// comparison.
QString readEntry()
{
    QFile f(LaunchAtLoginRegistration::entryPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeEntry(const QByteArray &text)
{
    // The autostart folder may not exist yet, and opening a file for writing doesn't create its
    // parent folders.
    QDir().mkpath(QFileInfo(LaunchAtLoginRegistration::entryPath()).absolutePath());
    QFile f(LaunchAtLoginRegistration::entryPath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}
} // namespace

class TestLaunchAtLogin : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after every test function and every data row. Without it a leftover entry
    // would break the check in writtenAndRemoved that nothing is enabled at first.
    void cleanup()
    {
        QFile::remove(LaunchAtLoginRegistration::entryPath());
        LaunchAtLoginRegistration::setProgramForTesting(QString());
    }

    // The entry lives in the private configuration folder of the test.
    void entryUnderTheConfigHome()
    {
        QCOMPARE(LaunchAtLoginRegistration::entryPath(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart/tarnvale.desktop"));
    }

    void writtenAndRemoved()
    {
        const QString program = QStringLiteral("/opt/Tarn vale/bin/tarnvale");
        LaunchAtLoginRegistration::setProgramForTesting(program);
        QVERIFY(!LaunchAtLoginRegistration::isEnabled());
        QVERIFY(LaunchAtLoginRegistration::enable());
        QVERIFY(LaunchAtLoginRegistration::isEnabled());
        const QString text = readEntry();
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        const QStringList lines = text.split(QLatin1Char('\n'));
        // Whole lines are looked for, so their order is free but a longer line that merely
        // contains the text doesn't pass.
        for (const char *line : {"Type=Application", "Name=Tarnvale", "Exec=\"/opt/Tarn vale/bin/tarnvale\"",
                                 "X-GNOME-Autostart-enabled=true"})
            QVERIFY2(lines.contains(QString::fromLatin1(line)), line);
        // Enabling again replaces the entry rather than adding to it.
        QVERIFY(LaunchAtLoginRegistration::enable());
        QCOMPARE(readEntry(), text);

        QVERIFY(LaunchAtLoginRegistration::disable());
        QVERIFY(!QFile::exists(LaunchAtLoginRegistration::entryPath()));
        QVERIFY(!LaunchAtLoginRegistration::isEnabled());
        // Nothing to remove is no failure.
        QVERIFY(LaunchAtLoginRegistration::disable());
    }

    // An entry the desktop switched off does not count as registered.
    void switchedOffByTheDesktop_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        // Neither switch is present here, and that counts as enabled.
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nType=Application\nExec=x\n") << true;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=x\nHidden=true\n") << false;
        QTest::newRow("gnome off") << QByteArray("[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n") << false;
        // Hidden counts only in the [Desktop Entry] group; here it belongs to an action, so the
        // entry stays enabled.
        QTest::newRow("hidden in another group")
            << QByteArray("[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n") << true;
    }
    void switchedOffByTheDesktop()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        writeEntry(entry);
        QCOMPARE(LaunchAtLoginRegistration::isEnabled(), enabled);
    }

    // Quoting and escaping of the Exec value: what a desktop reads back must
    // be the program path itself.
    void execLine_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/tarnvale") << QStringList() << "\"/usr/bin/tarnvale\"";
        QTest::newRow("space") << QStringLiteral("/a b/t") << QStringList() << "\"/a b/t\"";
        // A single percent sign starts a field code in Exec, so a literal one is doubled.
        QTest::newRow("percent") << QStringLiteral("/100%/t") << QStringList() << "\"/100%%/t\"";
        // Two layers of escaping add up. Quoting puts a backslash before the quote, dollar and
        // backtick, and the escaping of desktop entry strings then doubles each backslash, which
        // leaves two before each character.
        QTest::newRow("quote dollar backtick") << QStringLiteral("/a\"$`/t") << QStringList()
                                               << "\"/a\\\\\"\\\\$\\\\`/t\"";
        // The same two layers turn one backslash into two and then into four.
        QTest::newRow("backslash") << QStringLiteral("/a\\b") << QStringList() << "\"/a\\\\\\\\b\"";
        QTest::newRow("argument") << QStringLiteral("/t") << QStringList{QStringLiteral("--x")} << "\"/t\" \"--x\"";
    }
    void execLine()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        QCOMPARE(LaunchAtLoginRegistration::execLine(program, arguments), line);
    }
};

TARN_TEST_MAIN(TestLaunchAtLogin)
#include "test_launch_at_login.moc"
