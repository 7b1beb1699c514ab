/*
 * Exercises the platform helpers with small fixtures and real child processes: drive listings and
 * free space, the walk over drive letters, elevated runs, the ending of programs, Windows argument
 * quoting and the following of links. A slot whose name ends in _data fills a table, and Qt Test
 * calls the slot of the same name without that ending once per row. Coroutines are driven to their
 * end with QCoro::waitFor, which turns the event loop meanwhile. The elevation launcher and the
 * remote drive source are process-wide settings, so cleanup() puts them back between tests.
 */
#include "test_env.h"

#include "platform/elevated_run.h"
#include "platform/file_system_kind.h"
#include "platform/process_launch.h"
#include "platform/windows_drive.h"
#include "rclone_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <qcoro6/qcoro/qcorotask.h>

#include <unistd.h>

// Lets a test table hold an optional number as a column, since Qt Test stores and fetches cells by
// meta type. An empty optional stands for free space that is not known, which the tests keep apart
// from 0.
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestPlatformHelpers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this after each test function and row, also when a check failed and the
    // function returned early, so a launcher or drive source set by one test cannot leak into the
    // next.
    void cleanup()
    {
        setElevationLauncher(QString());
        WindowsDrive::setRemoteDriveSource(nullptr);
    }

    void parseLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<std::optional<qint64>>("free");
        QTest::newRow("quoted") << QStringLiteral("\"C:\",\"1024\",\"4096\"") << QStringLiteral("C:")
                                << std::optional<qint64>(1024);
        // An empty or unreadable number costs only the number: the drive keeps its letter and its
        // free space is unset. With fewer than three fields, as in the last row, the letter is
        // left empty too.
        QTest::newRow("no free space") << QStringLiteral("\"D:\",\"\",\"\"") << QStringLiteral("D:")
                                       << std::optional<qint64>();
        QTest::newRow("unreadable number") << QStringLiteral("\"E:\",\"lots\",\"1\"") << QStringLiteral("E:")
                                           << std::optional<qint64>();
        QTest::newRow("too few fields") << QStringLiteral("\"F:\",\"1\"") << QString() << std::optional<qint64>();
    }
    void parseLine()
    {
        QFETCH(QString, line);
        QFETCH(QString, letter);
        QFETCH(std::optional<qint64>, free);
        const WindowsDrive d = WindowsDrive::parse(line);
        QCOMPARE(d.driveLetter, letter);
        QCOMPARE(d.freeSpace, free);
    }

    void parseListing_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("drives");
        const QString header = QStringLiteral("\"Caption\",\"FreeSpace\",\"Size\"");
        QTest::newRow("header only") << header + QStringLiteral("\r\n") << QString();
        // Mixes \r\n, \n and a lone \r as line ends, with blank lines before the header and
        // between the drives and a last line of two blanks. Two drives must remain, and the one
        // with the empty field prints its free space as null.
        QTest::newRow("blank lines and line ends")
            << QStringLiteral("\r\n\r\n") + header + QStringLiteral("\r\n\"C:\",\"10\",\"20\"\n\n\"D:\",\"\",\"\"\r  \r\n")
            << QStringLiteral("DriveLetter: C:, FreeSpace: 10; DriveLetter: D:, FreeSpace: null");
        // A line with one field is left out of the list altogether instead of becoming a drive
        // with an empty letter.
        QTest::newRow("short line dropped")
            << header + QStringLiteral("\n\"C:\"\n\"E:\",\"5\",\"9\"") << QStringLiteral("DriveLetter: E:, FreeSpace: 5");
        QTest::newRow("empty") << QString() << QString();
    }
    void parseListing()
    {
        QFETCH(QString, output);
        QFETCH(QString, drives);
        QStringList got;
        for (const WindowsDrive &d : WindowsDrive::parseCsvOutput(output))
            got << d.toString();
        QCOMPARE(got.join(QStringLiteral("; ")), drives);
    }

    void dirFreeSpace_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<std::optional<qint64>>("free");
        // Two lines end in "bytes free". The result must be the 123,456,789 of the last one with
        // its commas removed, not the 10 of the line before.
        QTest::newRow("last line wins")
            << QStringLiteral(" Volume in drive C\r\n  1 File(s)  10 bytes free\r\n  3 Dir(s)  123,456,789 bytes free\r\n")
            << std::optional<qint64>(123456789);
        QTest::newRow("no commas") << QStringLiteral("3 Dir(s)  5000 bytes free") << std::optional<qint64>(5000);
        QTest::newRow("other language") << QStringLiteral("3 Verz.  5.000 Bytes frei") << std::optional<qint64>();
    }
    void dirFreeSpace()
    {
        QFETCH(QString, output);
        QFETCH(std::optional<qint64>, free);
        QCOMPARE(WindowsDrive::parseDirFreeSpace(output), free);
    }

    void localDrivesAreTheMountedVolumes()
    {
        // True asks for this machine's own drives. The root comes first, and kernel file systems
        // such as /proc and /sys must not be offered as volumes.
        const QList<WindowsDrive> drives = QCoro::waitFor(WindowsDrive::getDrives(true));
        QVERIFY(!drives.isEmpty());
        QCOMPARE(drives.first().driveLetter, QStringLiteral("/"));
        QVERIFY(drives.first().freeSpace && *drives.first().freeSpace > 0);
        QStringList roots;
        for (const WindowsDrive &d : drives)
            roots << d.driveLetter;
        QVERIFY2(!roots.contains(QStringLiteral("/proc")) && !roots.contains(QStringLiteral("/sys")),
                 qPrintable(roots.join(QLatin1Char(' '))));
    }

    void remoteDrivesComeFromTheSource()
    {
        // This must come before the source is set: with none, the list of remote drives is empty,
        // not an error. cleanup() of the test before guarantees that state.
        QVERIFY(QCoro::waitFor(WindowsDrive::getDrives(false)).isEmpty());
        WindowsDrive::setRemoteDriveSource([]() -> QCoro::Task<QList<WindowsDrive>> {
            co_return QList<WindowsDrive>{{QStringLiteral("/"), 7}};
        });
        QCOMPARE(QCoro::waitFor(WindowsDrive::getDrives(false)), (QList<WindowsDrive>{{QStringLiteral("/"), 7}}));
    }

    // The probe knows two letters and gives NoAnswer for the others. All 26 must be asked all the
    // same, so a silent letter is skipped and does not end the walk, and the drives found keep the
    // order of the letters.
    void probeWalksTheLettersInOrder()
    {
        QStringList asked;
        // The path is taken by value because a coroutine keeps its parameters in its own frame,
        // where a reference could dangle once it suspends. The captured list must outlive the
        // task, which waitFor ensures here.
        const auto probe = [&asked](QString path) -> QCoro::Task<WindowsDrive::DiskUsageAnswer> {
            asked << path;
            if (path == QLatin1String("D:"))
                co_return {WindowsDrive::DiskUsageAnswer::Usage, 20};
            if (path == QLatin1String("C:"))
                co_return {WindowsDrive::DiskUsageAnswer::Usage, 10};
            co_return {WindowsDrive::DiskUsageAnswer::NoAnswer, std::nullopt};
        };
        QCOMPARE(QCoro::waitFor(WindowsDrive::probeDrives(QStringLiteral("windows"), probe)),
                 (QList<WindowsDrive>{{QStringLiteral("C:"), 10}, {QStringLiteral("D:"), 20}}));
        QCOMPARE(asked.size(), 26);
        asked.clear();
        // For a system other than Windows the walk has one stop, "/". The probe does not answer
        // for it, so the list is empty although the question was asked once.
        QCOMPARE(QCoro::waitFor(WindowsDrive::probeDrives(QStringLiteral("linux"), probe)), QList<WindowsDrive>());
        QCOMPARE(asked, QStringList{QStringLiteral("/")});
    }

    // Unsupported differs from NoAnswer: it ends the walk at the first letter, as no other path
    // could fare better. The test rests on the rclone it starts answering 404 to core/du, and one
    // call in all shows that the other 25 letters were not tried.
    void probeStopsWhenRcloneLacksDiskUsage()
    {
        RcloneServer rclone;
        QVERIFY2(rclone.start(), qPrintable(rclone.log()));
        int calls = 0;
        // Asks the real rclone the way the rc client does: core/du with the path.
        const auto probe = [&](QString path) -> QCoro::Task<WindowsDrive::DiskUsageAnswer> {
            ++calls;
            const RcloneServer::Reply r = rclone.call(QStringLiteral("core/du"), {{QStringLiteral("dir"), path}});
            if (r.status == 404)
                co_return {WindowsDrive::DiskUsageAnswer::Unsupported, std::nullopt};
            if (r.status != 200)
                co_return {WindowsDrive::DiskUsageAnswer::NoAnswer, std::nullopt};
            co_return {WindowsDrive::DiskUsageAnswer::Usage,
                       r.json[QStringLiteral("info")][QStringLiteral("Free")].toInteger()};
        };
        QCOMPARE(QCoro::waitFor(WindowsDrive::probeDrives(QStringLiteral("windows"), probe)), QList<WindowsDrive>());
        QCOMPARE(calls, 1);
    }

    void elevatedRunPassesArgumentsUnchanged()
    {
        // env runs the command it is given without changing privileges, so it can stand where an
        // elevation tool would and the test needs no password.
        setElevationLauncher(QStandardPaths::findExecutable(QStringLiteral("env")));
        // An open descriptor of ours without close-on-exec must not reach the child.
        int fds[2];
        // pipe() leaves close-on-exec unset, so a child would inherit both ends unless the launch
        // code closes them.
        QCOMPARE(::pipe(fds), 0);
        // The script exits with 7 only if its three tests hold: the blank and the semicolon did
        // not split the first argument, no shell expanded the second, and the read end of the pipe
        // (its number replaces %1) is not open in the child.
        const QString script = QStringLiteral(
            "test \"$1\" = 'a b;c' && test \"$2\" = '$(touch x)' && test ! -e /proc/self/fd/%1 && exit 7; exit 1")
                                   .arg(fds[0]);
        // After the script of sh -c the next argument becomes $0, so the second "sh" fills that
        // place and 'a b;c' arrives as $1.
        const int code = QCoro::waitFor(runElevated(QStringLiteral("sh"), {QStringLiteral("-c"), script,
                                                                           QStringLiteral("sh"), QStringLiteral("a b;c"),
                                                                           QStringLiteral("$(touch x)")}));
        ::close(fds[0]);
        ::close(fds[1]);
        QCOMPARE(code, 7);
    }

    void elevatedSelfUpdate()
    {
        QTemporaryDir dir;
        const QString fake = dir.filePath(QStringLiteral("rclone with space"));
        QFile f(fake);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // "$*" joins all arguments with blanks, so the script exits with 5 only when it was given
        // the word selfupdate and nothing more. The blank in its file name shows that the path is
        // passed as one argument.
        f.write("#!/bin/sh\ntest \"$*\" = selfupdate && exit 5\nexit 1\n");
        // The file must be closed before it is run: this writes out the buffer, and Linux refuses
        // to execute a file that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setElevationLauncher(QStandardPaths::findExecutable(QStringLiteral("env")));
        QCOMPARE(QCoro::waitFor(runCommandAsAdminWinAsync(fake)), 5);

        // A launcher that cannot be started gives -2, which keeps it apart from the exit code of a
        // program that did run.
        setElevationLauncher(dir.filePath(QStringLiteral("missing-launcher")));
        QCOMPARE(QCoro::waitFor(runCommandAsAdminWinAsync(fake)), -2);
    }

    void windowsArgumentQuoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << QStringLiteral("selfupdate") << QStringLiteral("selfupdate");
        // An empty argument needs a pair of quotes, or it would vanish from the command line and
        // shift those after it.
        QTest::newRow("empty") << QString() << QStringLiteral("\"\"");
        QTest::newRow("space") << QStringLiteral("C:\\Program Files\\r.exe")
                               << QStringLiteral("\"C:\\Program Files\\r.exe\"");
        QTest::newRow("quote") << QStringLiteral("a\"b") << QStringLiteral("\"a\\\"b\"");
        // Backslashes are doubled only where a quote follows. The two before the quote become
        // four, and one more escapes the quote itself, which makes five. In the next row only the
        // last backslash is doubled, because the closing quote comes after it.
        QTest::newRow("backslashes before a quote") << QStringLiteral("a\\\\\"b c")
                                                    << QStringLiteral("\"a\\\\\\\\\\\"b c\"");
        QTest::newRow("trailing backslash") << QStringLiteral("C:\\My Dir\\") << QStringLiteral("\"C:\\My Dir\\\\\"");
    }
    // At quit a program still running is ended and its caller resumes,
    // instead of waiting for good with no event loop left to wake it.
    void programsEndAtQuit()
    {
        QCoro::Task<ProcessResult> task = runProgram(QStringLiteral("sleep"), {QStringLiteral("30")}, std::nullopt);
        // The program sleeps for 30 seconds, so a task that is ready here would mean that it
        // failed to start or was not waited for.
        QVERIFY(!task.isReady());
        endRunningPrograms(std::chrono::milliseconds(10000));
        // No event loop runs between the two calls, so the waiting coroutine must have been
        // resumed before endRunningPrograms returned.
        QVERIFY(task.isReady());
        const ProcessResult r = QCoro::waitFor(task);
        QVERIFY(r.exitCode != 0 || r.timedOut || !r.started);
    }

    // A process is asked to end first (SIGTERM: rclone unmounts what it
    // mounted), and killed only when it has not ended after the grace.
    void endingAProcessAsksFirst_data()
    {
        QTest::addColumn<bool>("endsWhenAsked");
        QTest::newRow("ends when asked") << true;
        QTest::newRow("stays when asked") << false;
    }
    void endingAProcessAsksFirst()
    {
        QFETCH(bool, endsWhenAsked);
        QTemporaryDir dir;
        const QByteArray noted = QFile::encodeName(dir.filePath(QStringLiteral("noted")));
        QProcess process;
        // The shell waits for a sleep in the background because a trap runs as soon as wait is
        // interrupted, while a sleep in the foreground would hold it back until the sleep ended.
        // Without "exit 0" the trap notes the signal and the loop goes on, so only a kill ends it.
        process.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"), QString::fromLocal8Bit("trap 'echo asked >> \"" + noted + "\""
                                                                    + (endsWhenAsked ? "; exit 0" : "")
                                                                    + "' TERM\necho started >> \"" + noted
                                                                    + "\"\nwhile :; do sleep 1 & wait $!; done\n")});
        QVERIFY(process.waitForStarted());
        const auto text = [&noted] {
            QFile f(QFile::decodeName(noted));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // "started" is written after the trap is set. A signal sent earlier would end the shell by
        // default and leave no "asked" behind.
        QTRY_VERIFY(text().contains("started"));
        // The shell notes the signal as soon as it runs (its wait ends at
        // once); one that ends when asked does not wait out the grace.
        const std::chrono::milliseconds grace(endsWhenAsked ? 30000 : 2000);
        QVERIFY(QCoro::waitFor(endProcessAndWait(process.processId(), grace, std::chrono::milliseconds(10000))));
        // waitForFinished returns false for a process that is already known to have ended, so the
        // state is looked at first.
        QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(10000));
        QCOMPARE(text(), QByteArray("started\nasked\n"));
        // QProcess reports an end by a signal as CrashExit, which tells the killed shell from the
        // one that left by itself.
        QCOMPARE(process.exitStatus(), endsWhenAsked ? QProcess::NormalExit : QProcess::CrashExit);
    }

    void windowsArgumentQuoting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, quoted);
        QCOMPARE(windowsCommandLineArgument(argument), quoted);
    }

    // Where a path leads once every link on the way is followed, in a tree
    // seen with its "/" at a folder of its own (as a chrooted program sees
    // it): a link's absolute target counts from that "/", not this
    // machine's.
    void followedLocalPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("led");
        QTest::newRow("no link") << "/h/home/x" << "/h/home/x";
        QTest::newRow("a link to the folder itself") << "/h/up/home" << "/h/home";
        QTest::newRow("a relative link") << "/h/homelink" << "/h/home";
        QTest::newRow("an absolute link") << "/abs/x" << "/h/home/x";
        // /h/back leads to home/x/back, whose target ../.. counts from /h/home/x and so gives /h.
        // The rest of the path, home, is then looked up there.
        QTest::newRow("dot dot in a target") << "/h/back/home" << "/h/home";
        // /h/twice leads to up/homelink, up leads to "." (still /h), and homelink leads to home.
        // Each link found inside a target is followed in turn.
        QTest::newRow("links on links") << "/h/twice" << "/h/home";
        QTest::newRow("a missing part kept as written") << "/h/homelink/new/deeper" << "/h/home/new/deeper";
        QTest::newRow("slash") << "/" << "/";
        QTest::newRow("links in a loop") << "/h/loop1/x" << QString();
    }
    void followedLocalPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, led);
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir().mkpath(root + QStringLiteral("/h/home/x")));
        // QFile::link takes the target first and the link's name second. A relative target is
        // stored as written and counts from the folder that holds the link.
        QVERIFY(QFile::link(QStringLiteral("."), root + QStringLiteral("/h/up")));
        QVERIFY(QFile::link(QStringLiteral("home"), root + QStringLiteral("/h/homelink")));
        QVERIFY(QFile::link(QStringLiteral("/h/home"), root + QStringLiteral("/abs")));
        QVERIFY(QFile::link(QStringLiteral("../.."), root + QStringLiteral("/h/home/x/back")));
        QVERIFY(QFile::link(QStringLiteral("home/x/back"), root + QStringLiteral("/h/back")));
        QVERIFY(QFile::link(QStringLiteral("up/homelink"), root + QStringLiteral("/h/twice")));
        QVERIFY(QFile::link(QStringLiteral("loop2"), root + QStringLiteral("/h/loop1")));
        QVERIFY(QFile::link(QStringLiteral("loop1"), root + QStringLiteral("/h/loop2")));
        const std::optional<QString> followed = followedLocalPath(path, root);
        QCOMPARE(followed.value_or(QString()), led);
        // The empty text of a row stands for no result. value_or() alone would also accept a
        // result that is an empty path, so the presence of a value is checked as well.
        QCOMPARE(followed.has_value(), !led.isEmpty());
    }
};

TARN_TEST_MAIN(TestPlatformHelpers)
#include "test_platform_helpers.moc"
