#include "platform/process_launch.h"

#include "util/clock.h"

#include <QProcess>
#include <QRegularExpression>

#include <qcoro6/qcoro/qcorosignal.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif
#endif

void prepareChildProcess(QProcess &process)
{
#ifdef Q_OS_UNIX
    // Runs in the child between fork and exec. Marking instead of closing
    // keeps Qt's own start-up pipe working until the exec.
    process.setChildProcessModifier([]() {
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
        if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
            return;
#endif
        const long max = ::sysconf(_SC_OPEN_MAX);
        const int limit = max > 0 && max < 65536 ? int(max) : 65536;
        for (int fd = 3; fd < limit; ++fd) {
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC))
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    });
#else
    Q_UNUSED(process);
#endif
}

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
    while (guard && guard->state() == QProcess::Starting) {
        const auto changed =
            co_await qCoro(guard.data(), &QProcess::stateChanged, Clock::get().scaled(Ms(30000)));
        if (!changed)
            break;
    }
    co_return guard && guard->state() != QProcess::Starting && guard->error() != QProcess::FailedToStart;
}
