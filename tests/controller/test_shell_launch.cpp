#include "test_env.h"

#include "controller/terminal/shell_completion.h"
#include "controller/terminal/shell_launch.h"
#include "db/preferences.h"

#include <QFile>
#include <QStandardPaths>

#include <qcoro6/qcoro/qcorotask.h>

using Kind = ShellCompletion::Outcome::Kind;
Q_DECLARE_METATYPE(Kind)

namespace {
QStringList commandNames(const QList<RcloneCommand> &commands)
{
    QStringList out;
    for (const RcloneCommand &c : commands)
        out << c.name;
    return out;
}

using Env = QMap<QString, QString>;
} // namespace

class TestShellLaunch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void completionDecision_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("column"); // -1: the end of the line
        QTest::addColumn<bool>("showHelp");
        QTest::addColumn<bool>("onScreen");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("fetch");

        const QStringList co{QStringLiteral("config"), QStringLiteral("copy"), QStringLiteral("copyto"),
                             QStringLiteral("copyurl")};
        const QStringList copy = co.mid(1);
        QTest::newRow("rclone without blank") << "$ rclone" << -1 << true << true << Kind::Hide << QStringList()
                                              << QString();
        QTest::newRow("rclone and a blank lists all") << "$ rclone " << -1 << true << true << Kind::Suggestions
                                                      << commandNames(builtInRcloneCommands()) << QString();
        QTest::newRow("prefix") << "rclone co" << -1 << true << true << Kind::Suggestions << co << QString();
        QTest::newRow("a full name still lists longer ones")
            << "rclone copy" << -1 << true << true << Kind::Suggestions << copy << QString();
        QTest::newRow("the one match equal to the word") << "rclone sync" << -1 << true << true << Kind::Hide
                                                         << QStringList() << QString();
        QTest::newRow("case matters") << "rclone Sync" << -1 << true << true << Kind::Hide << QStringList()
                                      << QString();
        QTest::newRow("unknown word and a blank") << "rclone SYNC " << -1 << true << true << Kind::Hide
                                                  << QStringList() << QString();
        QTest::newRow("a command and a blank asks for its help")
            << "rclone copy " << -1 << true << true << Kind::Keep << QStringList() << "copy";
        QTest::newRow("a prompt before it") << "C:\\Users\\ann>rclone co" << -1 << true << true << Kind::Suggestions
                                            << co << QString();
        QTest::newRow("the last rclone counts") << "rclone sync a: b: && rclone co" << -1 << true << true
                                                << Kind::Suggestions << co << QString();
        QTest::newRow("text right of the cursor is ignored")
            << "rclone coXYZ" << 9 << true << true << Kind::Suggestions << co << QString();
        QTest::newRow("a flag after the command") << "rclone copy --dry" << -1 << true << true << Kind::Hide
                                                  << QStringList() << QString();
        QTest::newRow("no made-up command names") << "rclone rcl" << -1 << true << true << Kind::Hide
                                                  << QStringList() << QString();
        QTest::newRow("setting off") << "rclone co" << -1 << false << true << Kind::Hide << QStringList()
                                     << QString();
        QTest::newRow("setting off: no help is asked for")
            << "rclone copy " << -1 << false << true << Kind::Hide << QStringList() << QString();
        QTest::newRow("cursor row not shown keeps the overlay")
            << "rclone co" << -1 << true << false << Kind::Keep << QStringList() << QString();
    }
    void completionDecision()
    {
        QFETCH(QString, line);
        QFETCH(int, column);
        QFETCH(bool, showHelp);
        QFETCH(bool, onScreen);
        ShellCompletion completion;
        const auto out = completion.check(line, column < 0 ? int(line.size()) : column, showHelp, onScreen);
        QTEST(out.kind, "kind");
        QTEST(commandNames(out.suggestions), "offered");
        QTEST(out.fetchHelpFor, "fetch");
    }

    // The help of the command last named is fetched once, shown when it
    // arrives, dropped when the line moved on, and fetched anew after the
    // line stopped naming it.
    void helpFollowsTheLine()
    {
        ShellCompletion c;
        QCOMPARE(c.check("rclone copy ", 12, true, true).fetchHelpFor, QStringLiteral("copy"));
        const auto waiting = c.check("rclone copy ", 12, true, true);
        QCOMPARE(waiting.kind, Kind::Keep);
        QVERIFY(waiting.fetchHelpFor.isEmpty());
        QVERIFY(c.helpArrived("copy", "intro\nUsage:\n  rclone copy source:path dest:path"));
        const auto shown = c.check("rclone copy ", 12, true, true);
        QCOMPARE(shown.kind, Kind::Help);
        QCOMPARE(helpOverlayLines(shown.helpText),
                 QStringList({"Usage:", "  rclone copy source:path dest:path"}));

        // Deleting the blank lists the commands again; the blank fetches anew.
        QCOMPARE(commandNames(c.check("rclone copy", 11, true, true).suggestions),
                 QStringList({"copy", "copyto", "copyurl"}));
        QCOMPARE(c.check("rclone copy ", 12, true, true).fetchHelpFor, QStringLiteral("copy"));
        // The line moved on before the answer came: it is dropped.
        QCOMPARE(c.check("rclone sync ", 12, true, true).fetchHelpFor, QStringLiteral("sync"));
        QVERIFY(!c.helpArrived("copy", "Usage: copy"));
        QVERIFY(c.helpArrived("sync", QString()));
        QCOMPARE(c.check("rclone sync ", 12, true, true).kind, Kind::Help);
        // A word that is no command forgets the help.
        QCOMPARE(c.check("rclone nope ", 12, true, true).kind, Kind::Hide);
        QVERIFY(c.helpCommand().isEmpty());
        QVERIFY(!c.hasHelpText());
    }

    void helpOverlayStartsAtUsage_data()
    {
        QTest::addColumn<QString>("help");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("from Usage on") << "Copy files.\n\nUsage:\n  rclone copy\n" << QStringList{"Usage:", "  rclone copy", ""};
        QTest::newRow("no Usage: all") << "just text\nmore" << QStringList{"just text", "more"};
        QTest::newRow("empty help") << "" << QStringList{""};
    }
    void helpOverlayStartsAtUsage()
    {
        QFETCH(QString, help);
        QTEST(helpOverlayLines(help), "lines");
    }

    void environment_data()
    {
        QTest::addColumn<Env>("base");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<Env>("expected"); // values to find; "" means absent

        const Env secrets{{"PATH", "/usr/bin"},
                          {"LANG", "de_DE.UTF-8"},
                          {"RCLONE_CONFIG_PASS", "config-secret"},
                          {"RCLONE_RC_PASS", "rc-secret"},
                          {"RCLONE_RC_USER", "tarn"},
                          {"RCLONE_CONFIG", "/elsewhere.conf"},
                          {"HOME", "/old-home"}};
        QTest::newRow("full path: folder appended, RCLONE_PATH set")
            << secrets << "/opt/rclone/rclone"
            << Env{{"PATH", "/usr/bin:/opt/rclone"},
                   {"RCLONE_PATH", "/opt/rclone/rclone"},
                   {"LANG", "de_DE.UTF-8"},
                   {"RCLONE_CONFIG_PASS", ""},
                   {"RCLONE_RC_PASS", ""},
                   {"RCLONE_RC_USER", ""},
                   {"RCLONE_CONFIG", "/home/ann/.config/rclone/rclone.conf"},
                   {"HOME", "/home/ann"},
                   {"TERM", "xterm-256color"}};
        QTest::newRow("bare name: PATH as it was") << Env{{"PATH", "/usr/bin"}} << "rclone"
                                                   << Env{{"PATH", "/usr/bin"}, {"RCLONE_PATH", ""}};
        QTest::newRow("no PATH: the folder alone") << Env{} << "/opt/rclone/rclone"
                                                   << Env{{"PATH", "/opt/rclone"}};
    }
    void environment()
    {
        QFETCH(Env, base);
        QFETCH(QString, executable);
        QFETCH(Env, expected);
        const Env env = buildShellEnvironment(base, "/home/ann", "/home/ann/.config/rclone/rclone.conf", executable);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (it.value().isEmpty())
                QVERIFY2(!env.contains(it.key()), qPrintable(it.key()));
            else
                QCOMPARE(env.value(it.key()), it.value());
        }
    }

    void shellChoice()
    {
        const QString bash = QStandardPaths::findExecutable("bash");
        QVERIFY(!bash.isEmpty());
        QCOMPARE(chooseShell({{"SHELL", "/bin/sh"}, {"PATH", "/usr/bin:/bin"}}), QStringLiteral("/bin/sh"));
        QCOMPARE(chooseShell({{"SHELL", "/no/such/shell"}, {"PATH", "/usr/bin:/bin"}}), bash);
        QCOMPARE(chooseShell({{"SHELL", "sh"}, {"PATH", "/usr/bin:/bin"}}), bash); // not a path
        QCOMPARE(chooseShell({{"PATH", "/nowhere"}}), QStringLiteral("/bin/bash"));
    }

    // Without an rclone that tells its configuration: the saved location
    // when that file exists, else rclone's default below the home folder.
    void configDetection()
    {
        QTemporaryDir dir;
        const QString saved = dir.filePath("saved.conf");
        Preferences::instance().setString("tarn.rcloneConfigLocation", "  " + saved + "  ");
        const QString fallback = dir.path() + "/.config/rclone/rclone.conf";
        QCOMPARE(QCoro::waitFor(detectRcloneConfig(dir.path())), fallback); // saved file missing
        QFile file(saved);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(QCoro::waitFor(detectRcloneConfig(dir.path())), saved);
    }
};

TARN_TEST_MAIN(TestShellLaunch)
#include "test_shell_launch.moc"
