/*
 * Runs one child on a pseudo-terminal and turns its output and its end into Qt signals. start()
 * prepares all memory, forks, and learns through a close-on-exec pipe whether the exec worked;
 * only then does it set the members and watch the terminal and the process. Output flows from
 * readOutput(), the end from checkExit() to finish(), which drains the terminal before it reports.
 * `_exited` is shared by these paths and by close(), so the child is reaped and reported once.
 */
#include "platform/pseudo_terminal.h"

#include <QSocketNotifier>
#include <QTimer>

#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {
#ifdef Q_OS_UNIX
// Runs in the child between fork and exec: only async-signal-safe calls.
// `report` (close-on-exec) carries errno back when the exec fails.
[[noreturn]] void execChild(const char *program, char *const argv[], char *const envp[], int report)
{
    // Everything but the terminal and the report channel closes.
    if (report != 3) {
        ::dup2(report, 3);
        // On 3 the channel sits right after the terminal's 0 to 2, and everything from 4 up can
        // close as one range. dup2() clears close-on-exec on the copy, so it is set again below;
        // otherwise start() would go on reading until the program ended.
        report = 3;
    }
    ::fcntl(report, F_SETFD, FD_CLOEXEC);
#ifdef SYS_close_range
    // When the call fails, the block below closes the descriptors one by one; where it is not
    // defined, the block always runs.
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
#endif
    {
        const long max = ::sysconf(_SC_OPEN_MAX);
        const int limit = max > 0 && max < 65536 ? int(max) : 65536;
        for (int fd = 4; fd < limit; ++fd)
            ::close(fd);
    }
    // A shell expects the default dispositions and nothing blocked.
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL);
    // Blocked signals, unlike handlers, stay in force across an exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, envp);
    // Saved first, since write() may change errno.
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// Gives -1 when the kernel offers no process descriptors; start() then falls back on a timer.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    Q_UNUSED(pid);
    return -1;
#endif
}
#endif
} // namespace

PseudoTerminal::PseudoTerminal(QObject *parent) : QObject(parent) {}

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::start(const QString &program, const QStringList &arguments,
                           const QMap<QString, QString> &environment, int columns, int rows)
{
#ifdef Q_OS_UNIX
    // `_pid` is set only by a successful start and never reset, so one object runs one child.
    // After a failed start another try is possible.
    if (_pid > 0) {
        _error = QStringLiteral("already started");
        return false;
    }
    // Everything the child needs is made before the fork.
    const QByteArray programBytes = program.toLocal8Bit();
    std::vector<QByteArray> argStore{programBytes};
    for (const QString &a : arguments)
        argStore.push_back(a.toLocal8Bit());
    // The pointers lead into `argStore`, so they are gathered once it is complete, and it has to
    // stay unchanged until the exec. The null at the end is how execve() finds the end of the
    // list; `envp` works the same way.
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        envStore.push_back((it.key() + QLatin1Char('=') + it.value()).toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    struct winsize size {};
    // At least one column and row, also when the caller's view has no size yet.
    size.ws_col = static_cast<unsigned short>(std::max(columns, 1));
    size.ws_row = static_cast<unsigned short>(std::max(rows, 1));
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        _error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int master = -1;
    // The child gets a new session with this terminal as its controlling one and as its
    // descriptors 0 to 2; we keep the master side.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        _error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (pid == 0)
        execChild(programBytes.constData(), argv.data(), envp.data(), report[1]);

    // Until the exec the child runs our code and our signal handlers: wait
    // for it (the channel closes on a successful exec).
    ::close(report[1]);
    // Our copy of the write end is closed by now; with it open, the read below would never see the
    // end of the channel.
    int childError = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // A whole int is the errno of a failed exec; a successful exec gives 0 bytes.
    if (got == ssize_t(sizeof childError)) {
        _error = QString::fromLocal8Bit(std::strerror(childError));
        ::close(master);
        // The child is about to exit and is waited for here, so it does not stay behind as a
        // zombie.
        int status = 0;
        ::waitpid(pid, &status, 0);
        return false;
    }

    _master = master;
    _pid = pid;
    ::fcntl(_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(_master, F_SETFL, ::fcntl(_master, F_GETFL) | O_NONBLOCK);
    // The master was made non-blocking just above, which readOutput() relies on: it reads until
    // EAGAIN.
    _readNotifier = new QSocketNotifier(qintptr(_master), QSocketNotifier::Read, this);
    connect(_readNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::readOutput);
    _pidFd = openPidFd(pid);
    // A process descriptor becomes readable when the child ends.
    if (_pidFd >= 0) {
        _exitNotifier = new QSocketNotifier(qintptr(_pidFd), QSocketNotifier::Read, this);
        connect(_exitNotifier, &QSocketNotifier::activated, this, &PseudoTerminal::checkExit);
    } else {
        // Kernels without process descriptors: look now and then.
        _exitPoll = new QTimer(this);
        connect(_exitPoll, &QTimer::timeout, this, &PseudoTerminal::checkExit);
        _exitPoll->start(100);
    }
    return true;
#else
    Q_UNUSED(program);
    Q_UNUSED(arguments);
    Q_UNUSED(environment);
    Q_UNUSED(columns);
    Q_UNUSED(rows);
    _error = QStringLiteral("pseudo-terminals are not supported here");
    return false;
#endif
}

bool PseudoTerminal::write(const QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    if (_master < 0 || _exited)
        return false;
    // The terminal may take only a part at a time; `done` marks where to go on.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The terminal's input queue is full: wait until it drains.
            fd_set set;
            FD_ZERO(&set);
            FD_SET(_master, &set);
            // Waits 0.1 s at most before the next try. A time-out (0) goes round again too, so the
            // calling thread stays here until all bytes are taken or an error comes.
            struct timeval tv {0, 100000};
            if (::select(_master + 1, nullptr, &set, nullptr, &tv) >= 0)
                continue;
        }
        return false;
    }
    return true;
#else
    Q_UNUSED(bytes);
    return false;
#endif
}

// Takes rows first, while start() takes columns first. The kernel tells the programs in the
// terminal's foreground of a new size with SIGWINCH.
void PseudoTerminal::resize(int rows, int columns)
{
#ifdef Q_OS_UNIX
    if (_master < 0)
        return;
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(std::max(columns, 1));
    size.ws_row = static_cast<unsigned short>(std::max(rows, 1));
    ::ioctl(_master, TIOCSWINSZ, &size);
#else
    Q_UNUSED(rows);
    Q_UNUSED(columns);
#endif
}

void PseudoTerminal::readOutput()
{
#ifdef Q_OS_UNIX
    if (_master < 0)
        return;
    char buffer[16384];
    // Reads until nothing is left; finish() depends on this to deliver the last output before the
    // exit signal.
    for (;;) {
        const ssize_t n = ::read(_master, buffer, sizeof buffer);
        if (n > 0) {
            Q_EMIT output(QByteArray(buffer, qsizetype(n)));
            if (_master < 0)
                return; // closed by a receiver
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO: no process holds the terminal any more.
        if (_readNotifier)
            _readNotifier->setEnabled(false);
        // Without an exit notifier the end would be noticed only at the next timer tick, so it is
        // looked for now.
        if (!_exitNotifier && _exitPoll)
            checkExit();
        return;
    }
#endif
}

void PseudoTerminal::checkExit()
{
#ifdef Q_OS_UNIX
    // Notifier, timer and readOutput() can each lead here; once the end is known, the rest do
    // nothing.
    if (_pid <= 0 || _exited)
        return;
    int status = 0;
    // Gives 0 while the child still runs, and nothing happens then. ECHILD means it was reaped
    // elsewhere and its status is lost; it is reported as exit code 0.
    const pid_t r = ::waitpid(pid_t(_pid), &status, WNOHANG);
    if (r == pid_t(_pid))
        finish(status);
    else if (r < 0 && errno == ECHILD)
        finish(0);
#endif
}

void PseudoTerminal::finish(int status)
{
#ifdef Q_OS_UNIX
    // Set before the last readOutput(), which may call checkExit() again: that call would find no
    // child left and report a second end.
    _exited = true;
    if (_exitNotifier)
        _exitNotifier->setEnabled(false);
    if (_exitPoll)
        _exitPoll->stop();
    // What the child wrote last is still in the terminal.
    readOutput();
    // An exit with 3 gives 3; an end by SIGKILL (9) gives 137, as shells report it.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    Q_EMIT exited(code);
#else
    Q_UNUSED(status);
#endif
}

void PseudoTerminal::close()
{
#ifdef Q_OS_UNIX
    // The notifiers go before their descriptors are closed, so none watches a closed or reused
    // number.
    delete _readNotifier;
    _readNotifier = nullptr;
    delete _exitNotifier;
    _exitNotifier = nullptr;
    delete _exitPoll;
    _exitPoll = nullptr;
    if (_master >= 0) {
        ::close(_master);
        _master = -1;
    }
    // A child that was already reaped is not signalled: its number may belong to another process
    // by now.
    if (_pid > 0 && !_exited) {
        _exited = true;
        ::kill(pid_t(_pid), SIGHUP);
        // A shell ends at once on the hang-up; give it a moment, then force it.
        int status = 0;
        bool reaped = false;
        // 50 tries 2 ms apart, about 0.1 s in all, during which the caller is blocked.
        for (int i = 0; i < 50 && !reaped; ++i) {
            const pid_t r = ::waitpid(pid_t(_pid), &status, WNOHANG);
            reaped = r == pid_t(_pid) || (r < 0 && errno == ECHILD);
            if (!reaped)
                ::usleep(2000);
        }
        if (!reaped) {
            ::kill(pid_t(_pid), SIGKILL);
            ::waitpid(pid_t(_pid), &status, 0);
        }
    }
    if (_pidFd >= 0) {
        ::close(_pidFd);
        // Each member is reset once released, so a second close(), such as the destructor's, finds
        // nothing to do.
        _pidFd = -1;
    }
#endif
}
