#include "platform/rclone_keeper.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ;

namespace RcloneKeeper {
namespace {
// Closes every descriptor from `from` on.
void closeDescriptorsFrom(int from)
{
#if defined(SYS_close_range)
    if (::syscall(SYS_close_range, unsigned(from), ~0u, 0u) == 0)
        return;
#endif
    const long max = ::sysconf(_SC_OPEN_MAX);
    const int limit = max > 0 && max < 65536 ? int(max) : 65536;
    for (int fd = from; fd < limit; ++fd)
        ::close(fd);
}

// The keeper: watches `lifeline` for rclone `owner` (its parent) and never
// returns. Only async-signal-safe calls: the process that forked it may
// have had threads.
[[noreturn]] void keepRclone(int lifeline, pid_t owner, int graceMs)
{
    // Only the end of the rclone (the parent-death signal, SIGKILL) ends it
    // while it watches; no other signal reaches it.
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != owner)
        ::_exit(0);
    ::prctl(PR_SET_NAME, kName);
    // Nothing but the lifeline stays open here: the lifeline on descriptor 0.
    if (lifeline != 0 && ::dup2(lifeline, 0) != 0)
        ::_exit(0);
    closeDescriptorsFrom(1);
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    // A handle on the rclone itself: the signal below reaches no other
    // process that took its number.
    const int handle = int(::syscall(SYS_pidfd_open, owner, 0));
#endif
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(0, &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 1) {
            // Let go: the rclone runs on by itself; this process stays until
            // it ends (the parent-death signal).
            ::close(0);
            for (;;)
                ::pause();
        }
        // Every write end has closed: the owner is gone.
        break;
    }
    // rclone is asked to end: it unmounts what it mounted, then ends, and
    // this process with it (the parent-death signal). One still running
    // after the grace is killed.
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
    if (handle >= 0 && ::syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0) == 0) {
        pollfd ended{handle, POLLIN, 0};
        ::poll(&ended, 1, graceMs);
        ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
        ::_exit(0);
    }
#endif
    if (::kill(owner, SIGTERM) == 0) {
        timespec rest{graceMs / 1000, long(graceMs % 1000) * 1000000L};
        while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
        }
    }
    if (::getppid() == owner)
        ::kill(owner, SIGKILL);
    ::_exit(0);
}
} // namespace

int stopGraceMs()
{
    const char *text = std::getenv("TARN_RCLONE_STOP_GRACE_MS");
    if (!text || !*text)
        return kStopGraceMs;
    char *end = nullptr;
    errno = 0;
    const long ms = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0' && ms >= 0 && ms <= 60000 ? int(ms) : kStopGraceMs;
}

bool startKeeper(int lifeline, int graceMs)
{
    const pid_t owner = ::getpid();
    const pid_t keeper = ::fork();
    if (keeper < 0)
        return false;
    if (keeper == 0)
        keepRclone(lifeline, owner, graceMs);
    return ::fcntl(lifeline, F_SETFD, FD_CLOEXEC) == 0;
}

int runKeeperMode(int argc, char **argv)
{
    // "<self> <switch> <descriptor> <executable> rcd ..."
    if (argc < 5 || std::strcmp(argv[1], kSwitch) != 0 || std::strcmp(argv[4], "rcd") != 0)
        return 2;
    char *end = nullptr;
    errno = 0;
    const long lifeline = std::strtol(argv[2], &end, 10);
    if (errno != 0 || end == argv[2] || *end != '\0' || lifeline < 3 || lifeline > 65535
        || ::fcntl(int(lifeline), F_GETFD) < 0)
        return 2;
    if (!startKeeper(int(lifeline), stopGraceMs()))
        return 126;
    ::execve(argv[3], argv + 3, environ);
    return 127;
}

void release(int lifeline)
{
    if (lifeline < 0)
        return;
    const char byte = 'r';
    while (::write(lifeline, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(lifeline);
}
} // namespace RcloneKeeper
