/*
 * Runs real shells on a pseudo terminal and checks what comes back through its signals. Each test
 * makes its own PseudoTerminal, starts a program with a fixed environment, and then turns the
 * event loop until the expected output or exit has arrived. Output must be connected before
 * start() so that no early bytes are missed.
 */
#include "test_env.h"

#include "platform/pseudo_terminal.h"

#include <QSignalSpy>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
QMap<QString, QString> minimalEnvironment()
{
    return {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
            {QStringLiteral("TERM"), QStringLiteral("dumb")},
            {QStringLiteral("PS1"), QStringLiteral("$ ")}};
}

// Collects everything a terminal's child writes.
struct Output {
    explicit Output(PseudoTerminal &pty)
    {
        QObject::connect(&pty, &PseudoTerminal::output, &pty, [this](const QByteArray &b) { bytes += b; });
    }
    QByteArray bytes;
};
} // namespace

class TestPseudoTerminal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A shell on the terminal echoes, follows window-size changes and
    // reports its exit code once, after its last output.
    void shellEchoesResizesAndExits()
    {
        PseudoTerminal pty;
        Output out(pty);
        QSignalSpy exited(&pty, &PseudoTerminal::exited);
        QVERIFY2(pty.start(QStringLiteral("/bin/sh"), {}, minimalEnvironment(), 80, 24), qPrintable(pty.error()));
        QVERIFY(pty.isRunning());

        // The shell works out the 42, so a match cannot come from the terminal echoing the typed
        // line.
        QVERIFY(pty.write("echo $((6*7))-answer; stty size\n"));
        QTRY_VERIFY_WITH_TIMEOUT(out.bytes.contains("42-answer") && out.bytes.contains("24 80"), 10000);

        // resize() takes rows before columns, while start() takes columns before rows. stty prints
        // rows first, hence "24 80" above and "30 100" here.
        pty.resize(30, 100);
        QVERIFY(pty.write("stty size\n"));
        QTRY_VERIFY_WITH_TIMEOUT(out.bytes.contains("30 100"), 10000);

        QVERIFY(pty.write("echo bye-now; exit 3\n"));
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, 10000);
        QCOMPARE(exited.first().first().toInt(), 3);
        // Checked right after exited arrived, so the last output must have been delivered before
        // it. The echoed command has a semicolon after bye-now, so only the printed line, whose
        // newline the terminal turns into \r\n, can match.
        QVERIFY(out.bytes.contains("bye-now\r\n"));
        QVERIFY(!pty.isRunning());
        QVERIFY(!pty.write("echo nobody\n"));
        // Gives a second exited signal the chance to arrive before the count is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(exited.count(), 1);
    }

    // The child sees exactly the environment it was given and none of our
    // open descriptors.
    void childGetsNoDescriptorOrVariableOfOurs()
    {
        const int planted = ::open("/dev/null", O_RDONLY); // without close-on-exec
        QVERIFY(planted >= 0);
        // A high fixed number cannot be mistaken for one the shell opens for itself, and dup2
        // leaves the copy without close-on-exec.
        QVERIFY(::dup2(planted, 77) == 77);
        qputenv("TARN_PARENT_ONLY", "leaked");

        PseudoTerminal pty;
        Output out(pty);
        QSignalSpy exited(&pty, &PseudoTerminal::exited);
        // $$ is the shell's own process id, so the listing shows the descriptors of the shell and
        // not those that ls opens.
        QVERIFY(pty.start(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("echo fds:; ls /proc/$$/fd; echo :end; env")},
                          minimalEnvironment(), 80, 24));
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, 10000);
        ::close(77);
        ::close(planted);
        qunsetenv("TARN_PARENT_ONLY");

        const QString text = QString::fromUtf8(out.bytes);
        const qsizetype from = text.indexOf(QLatin1String("fds:"));
        QVERIFY2(from >= 0, qPrintable(text));
        // Skips the four characters of "fds:" and stops before ":end". simplified() turns the line
        // ends into single blanks, which gives "0 1 2".
        const QString fds = text.mid(from + 4, text.indexOf(QLatin1String(":end")) - from - 4).simplified();
        QCOMPARE(fds, QStringLiteral("0 1 2"));
        QVERIFY(!text.contains(QLatin1String("TARN_PARENT_ONLY")));
        QVERIFY(text.contains(QLatin1String("PS1=$ ")));
    }

    // Closing hangs up the terminal and ends the child at once.
    void closeEndsTheChild()
    {
        PseudoTerminal pty;
        QVERIFY(pty.start(QStringLiteral("/bin/sh"), {}, minimalEnvironment(), 80, 24));
        const pid_t pid = pid_t(pty.processId());
        // Signal 0 is not delivered. It only tells whether the process exists, and one that has
        // ended but was not reaped still counts.
        QVERIFY(::kill(pid, 0) == 0);
        pty.close();
        QVERIFY(::kill(pid, 0) != 0); // gone and reaped
        QVERIFY(!pty.isRunning());
    }

    void startFailureIsReported()
    {
        PseudoTerminal pty;
        QVERIFY(!pty.start(QStringLiteral("/no/such/shell"), {}, minimalEnvironment(), 80, 24));
        QVERIFY2(pty.error().contains(QLatin1String("No such file")), qPrintable(pty.error()));
        QVERIFY(!pty.isRunning());
        QVERIFY(!pty.write("x"));
    }
};

TARN_TEST_MAIN(TestPseudoTerminal)
#include "test_pseudo_terminal.moc"
