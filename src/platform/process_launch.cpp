/*
 * Starts and ends other programs and finds out which process listens on a local port. runProgram()
 * strings the parts together: it sets the child up, lists it in a shared table, waits for the
 * start and the end without blocking the event loop, then collects output and exit code.
 * endRunningPrograms() works on that same table at quit. The port queries match socket inodes from
 * the kernel's TCP tables against the descriptor links under /proc. endProcessAndWait() asks first
 * and forces second, with a wait after each signal.
 */
#include "platform/process_launch.h"

#include "util/clock.h"
#include "util/signal_latch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <qcoro6/qcoro/qcoroprocess.h>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif
#endif

// Only stores a function for later, so it has to be called before process.start(). The values are
// captured by copy because this call has returned by the time the function runs.
void prepareChildProcess(QProcess &process, ChildSession session, int inherited)
{
#ifdef Q_OS_UNIX
    // Runs in the child between fork and exec. Marking instead of closing
    // keeps Qt's own start-up pipe working until the exec.
    process.setChildProcessModifier([session, inherited]() {
        if (session == ChildSession::Detached)
            ::setsid();
        // One system call can mark the whole range from 3 up. Where it is not built in or the
        // kernel refuses it, `marked` stays false and the loop below does the same one by one.
        bool marked = false;
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
        marked = ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0;
#endif
        if (!marked) {
            const long max = ::sysconf(_SC_OPEN_MAX);
            // A limit of 1024 gives descriptors 3 to 1023. No known limit (-1) or a huge one such
            // as 1048576 gives 65536, which keeps the loop short.
            const int limit = max > 0 && max < 65536 ? int(max) : 65536;
            for (int fd = 3; fd < limit; ++fd) {
                // F_GETFD gives -1 for a number that is not open; those are skipped.
                const int flags = ::fcntl(fd, F_GETFD);
                if (flags >= 0 && !(flags & FD_CLOEXEC))
                    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
            }
        }
        // Has to follow the marking, which covers this descriptor too; done earlier, it would be
        // undone and the child would lose it at the exec.
        if (inherited >= 0)
            ::fcntl(inherited, F_SETFD, 0);
    });
#else
    Q_UNUSED(process);
    Q_UNUSED(session);
    Q_UNUSED(inherited);
#endif
}

// Backslashes are counted and held back until the next character shows what they mean: they are
// special to the C runtime only in front of a quote.
QString windowsCommandLineArgument(const QString &argument)
{
    if (!argument.isEmpty() && !argument.contains(QRegularExpression(QStringLiteral("[\\s\"]"))))
        return argument;
    QString out = QStringLiteral("\"");
    int backslashes = 0;
    for (const QChar c : argument) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Before a quote n backslashes become 2n for themselves and one more for the quote:
            // a\"b has one, so three are written and the result is "a\\\"b".
            out += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            out += c;
        } else {
            out += QString(backslashes, QLatin1Char('\\'));
            out += c;
        }
        backslashes = 0;
    }
    out += QString(backslashes * 2, QLatin1Char('\\'));
    out += QLatin1Char('"');
    return out;
}

QCoro::Task<bool> waitUntilStarted(QProcess *process)
{
    // stateChanged leaves Starting for Running, or for NotRunning when the
    // start failed (then error() is FailedToStart).
    QPointer<QProcess> guard(process);
    // The state is read again after each wake-up, and the guard first: the process may have been
    // deleted while this coroutine was suspended.
    while (guard && guard->state() == QProcess::Starting) {
        // stateChanged is a private signal: the latch drops its arguments.
        SignalLatch changed;
        changed.watch(guard.data(), &QProcess::stateChanged);
        // Without this a process deleted while starting would leave the waiter asleep until the
        // time limit; now it wakes, finds the guard null and gives false.
        changed.watch(guard.data(), &QObject::destroyed);
        if (!co_await changed.wait(Clock::forLimits().scaled(Ms(30000))))
            break;
    }
    // A program that has already ended counts as started: its state is NotRunning, but its error
    // is not FailedToStart. One still Starting after the wait ran out gives false.
    co_return guard && guard->state() != QProcess::Starting && guard->error() != QProcess::FailedToStart;
}

namespace {
// The programs runProgram() waits on, for endRunningPrograms().
QList<QPointer<QProcess>> &runningPrograms()
{
    static QList<QPointer<QProcess>> running;
    return running;
}
} // namespace

// The parameters are taken by value because they must live on in the coroutine across its
// suspensions; references could dangle by then.
QCoro::Task<ProcessResult> runProgram(QString program, QStringList arguments,
                                      std::optional<std::chrono::milliseconds> timeout, QStringList environment)
{
    QProcess process;
    prepareChildProcess(process);
    if (!environment.isEmpty()) {
        QProcessEnvironment inherited = QProcessEnvironment::systemEnvironment();
        // Only the first "=" separates: "A=b=c" sets A to "b=c". A name that is inherited already
        // gets the new value.
        for (const QString &entry : std::as_const(environment))
            inherited.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(inherited);
    }
    runningPrograms().append(&process);
    // Takes the entry out on every way out of the coroutine. Declared after `process`, it is
    // destroyed before it, so the address is still valid here.
    const auto listed = qScopeGuard([&process] { runningPrograms().removeAll(&process); });
    process.start(program, arguments);
    ProcessResult result;
    result.started = co_await waitUntilStarted(&process);
    if (!result.started) {
        result.error = process.errorString();
        co_return result;
    }
    // -1 means no limit to waitForFinished().
    const int limit = timeout ? int(timeout->count()) : -1;
    if (!co_await qCoro(process).waitForFinished(limit)) {
        result.timedOut = true;
        result.error = QStringLiteral("timed out after %1 ms").arg(limit);
        process.kill();
        // The killed program is waited for without limit, so that it is reaped through the event
        // loop; destroying a QProcess that still runs would block. What it wrote before the kill
        // is still read below.
        co_await qCoro(process).waitForFinished(-1);
    } else {
        // The exit code means something only after a normal exit.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    co_return result;
}

void endRunningPrograms(std::chrono::milliseconds limit)
{
    // Works on a copy, so callers that change the table do not disturb the loop.
    const QList<QPointer<QProcess>> running = runningPrograms();
    for (const QPointer<QProcess> &process : running) {
        if (process)
            process->kill();
    }
    // Their ends reach the waiting callers through the event loop, which
    // no longer runs at quit: events are handled here until every one of
    // them has finished (a caller may go on with more work of its own).
    QDeadlineTimer deadline(limit);
    // The table empties as the callers resume and leave runProgram(). A program that a caller
    // starts meanwhile joins it and is waited for as well, up to the deadline.
    while (!runningPrograms().isEmpty() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCoreApplication::sendPostedEvents();
    }
}

namespace {
// The inodes of the sockets listening on 127.0.0.1:`port` (or on every
// address) in one of /proc/net/tcp and /proc/net/tcp6; with `owners`, the
// user id of each.
QList<QByteArray> listeningInodes(int port, QList<qint64> *owners = nullptr)
{
    QList<QByteArray> inodes;
    // The tables write ports as four upper-case hex digits: 8080 is 1F90, 80 is 0050.
    const QByteArray portHex = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> loopbacks{QByteArrayLiteral("0100007F"), QByteArrayLiteral("00000000"),
                                      QByteArrayLiteral("00000000000000000000000001000000"),
                                      QByteArrayLiteral("00000000000000000000000000000000")};
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine(); // header
        while (!f.atEnd()) {
            // The columns are padded with blanks; simplified() leaves single ones, so the
            // positions hold. State 0A is LISTEN.
            const QList<QByteArray> cols = f.readLine().simplified().split(' ');
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            if (cols.size() < 10 || cols[3] != "0A")
                continue;
            const QList<QByteArray> local = cols[1].split(':');
            if (local.size() == 2 && local[1] == portHex && loopbacks.contains(local[0])) {
                inodes.append(cols[9]);
                if (owners)
                    owners->append(cols[7].toLongLong());
            }
        }
    }
    return inodes;
}
} // namespace

std::optional<qint64> processListeningOn(int port, std::optional<qint64> likely)
{
    const QList<QByteArray> inodes = listeningInodes(port);
    if (inodes.isEmpty())
        return std::nullopt;
    QStringList targets;
    // This is how the link of a socket descriptor reads under /proc/<pid>/fd.
    for (const QByteArray &inode : inodes)
        targets.append(QStringLiteral("socket:[%1]").arg(QString::fromLatin1(inode)));
    const auto holds = [&targets](qint64 pid) {
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        // Socket links point to no real file, and QDir lists such links only with QDir::System. A
        // folder that may not be read gives an empty list, so its process counts as not holding
        // the socket.
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            // symLinkTarget() puts the link's folder in front of the target, so only the last part
            // is compared.
            if (targets.contains(QFile::symLinkTarget(fds.filePath(fd)).section(QLatin1Char('/'), -1)))
                return true;
        }
        return false;
    };
    if (likely && holds(*likely))
        return likely;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // The expected process was looked at above and is not searched twice. Of several processes
        // sharing the socket, the first one listed is returned.
        if (isPid && pid != likely && holds(pid))
            return pid;
    }
    return std::nullopt;
}

bool listeningSocketsAreOwn(int port)
{
    QList<qint64> owners;
    listeningInodes(port, &owners);
    // The empty case is checked apart because all_of() is true for an empty list.
    return !owners.isEmpty() && std::all_of(owners.begin(), owners.end(), [](qint64 uid) { return uid == ::geteuid(); });
}

QString processExecutableName(qint64 pid)
{
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The kernel adds " (deleted)" to the link once the file is gone or replaced, as after an
    // update of a running program.
    return QFileInfo(target).fileName().remove(QStringLiteral(" (deleted)"));
}

namespace {
#if defined(Q_OS_LINUX) && defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
// Whether the process of `pidfd` ends within `timeout` (at once when it has).
QCoro::Task<bool> processEndsWithin(int pidfd, std::chrono::milliseconds timeout)
{
    // A process descriptor becomes readable when its process ends. Polling with no wait answers at
    // once for one that has ended already.
    pollfd p{pidfd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0)
        co_return true;
    QSocketNotifier notifier(pidfd, QSocketNotifier::Read);
    SignalLatch readable; // activated is a private signal
    readable.watch(&notifier, &QSocketNotifier::activated);
    co_return co_await readable.wait(timeout);
}
#elif defined(Q_OS_UNIX)
// Whether process `pid` is gone by `deadline`.
QCoro::Task<bool> processGoneBy(qint64 pid, std::chrono::steady_clock::time_point deadline)
{
    // Signal 0 delivers nothing and only tests whether the process can be signalled. It is tested
    // before the deadline, so a process that is gone gives true even when time is up.
    while (::kill(pid_t(pid), 0) == 0) {
        if (std::chrono::steady_clock::now() > deadline)
            co_return false;
        co_await Clock::get().sleep(Ms(50));
    }
    co_return true;
}
#endif
} // namespace

QCoro::Task<bool> endProcessAndWait(qint64 pid, std::chrono::milliseconds grace, std::chrono::milliseconds timeout)
{
#if defined(Q_OS_LINUX) && defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    // A descriptor of the process itself: neither the signals nor the wait
    // can reach another process that reused the number.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    // ESRCH means there is no such process, which is what the caller wants; other failures give
    // false.
    if (pidfd < 0)
        co_return errno == ESRCH;
    // Asked first: rclone unmounts what it mounted before it ends.
    bool ended = ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) != 0;
    if (!ended)
        ended = co_await processEndsWithin(pidfd, grace);
    if (!ended) {
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
        // The second wait has its own limit: with a grace of 2000 ms and a timeout of 1000 ms the
        // call takes about 3 s at most.
        ended = co_await processEndsWithin(pidfd, timeout);
    }
    ::close(pidfd);
    co_return ended;
#elif defined(Q_OS_UNIX)
    if (::kill(pid_t(pid), SIGTERM) != 0)
        co_return errno == ESRCH;
    if (co_await processGoneBy(pid, std::chrono::steady_clock::now() + grace))
        co_return true;
    ::kill(pid_t(pid), SIGKILL);
    // Counted from after the SIGKILL, so time used up by the grace is not taken off.
    co_return co_await processGoneBy(pid, std::chrono::steady_clock::now() + timeout);
#else
    Q_UNUSED(pid);
    Q_UNUSED(grace);
    Q_UNUSED(timeout);
    co_return false;
#endif
}
