/*
 * Runs a program with administrator rights and gives its exit code without blocking the event
 * loop. Windows asks through the shell and waits on a worker thread; elsewhere a launcher program
 * gets the program and its arguments and is awaited as a child process. The launcher path set for
 * tests is shared by the whole process and read at each start.
 */
#include "platform/elevated_run.h"

#include "platform/process_launch.h"

#include <QProcess>
#include <QStandardPaths>

#include <qcoro6/qcoro/qcoroprocess.h>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <shellapi.h>

#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro6/qcoro/qcorofuture.h>
#endif

namespace {
QString &launcherOverride()
{
    static QString path;
    return path;
}
} // namespace

void setElevationLauncher(const QString &launcherPath)
{
    launcherOverride() = launcherPath;
}

#ifdef Q_OS_WIN
QCoro::Task<int> runElevated(QString program, QStringList arguments)
{
    // The shell call takes all parameters as one string, so each argument is quoted by itself
    // before they are joined.
    QStringList quoted;
    for (const QString &a : arguments)
        quoted << windowsCommandLineArgument(a);
    const QString parameters = quoted.join(QLatin1Char(' '));
    // ShellExecuteEx with the "runas" verb asks for elevation; the wait runs
    // on a worker so the event loop stays free.
    const int code = co_await QtConcurrent::run([program, parameters]() -> int {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
        info.lpVerb = L"runas";
        // `info` keeps only pointers, so both strings must outlive the call.
        const std::wstring file = program.toStdWString();
        const std::wstring params = parameters.toStdWString();
        info.lpFile = file.c_str();
        info.lpParameters = params.c_str();
        info.nShow = SW_HIDE;
        // The shell can succeed without giving a process handle; with nothing to wait for, that
        // counts as not started.
        if (!ShellExecuteExW(&info) || !info.hProcess)
            return -2;
        WaitForSingleObject(info.hProcess, INFINITE);
        DWORD exitCode = 0;
        const bool ok = GetExitCodeProcess(info.hProcess, &exitCode);
        CloseHandle(info.hProcess);
        return ok ? int(exitCode) : -2;
    });
    co_return code;
}
#else
QCoro::Task<int> runElevated(QString program, QStringList arguments)
{
    const QString launcher = launcherOverride().isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("pkexec"))
                                                          : launcherOverride();
    if (launcher.isEmpty())
        co_return -2;
    QProcess process;
    prepareChildProcess(process);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(launcher, QStringList{program} + arguments);
    if (!co_await waitUntilStarted(&process))
        co_return -2;
    co_await qCoro(process).waitForFinished(-1);
    // A launcher that crashed gives -1, apart from the -2 of one that never started.
    co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
#endif

QCoro::Task<int> runCommandAsAdminWinAsync(QString rclonePath)
{
    return runElevated(rclonePath, {QStringLiteral("selfupdate")});
}
