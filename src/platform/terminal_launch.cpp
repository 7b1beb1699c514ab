/*
 * Starts a terminal program detached with the wanted command and reports the outcome as a Failure
 * value.
 */
#include "platform/terminal_launch.h"

#include "platform/process_launch.h"

#include <QProcess>
#include <QStandardPaths>

TerminalLaunch launchInTerminal(const QString &program, const QStringList &arguments)
{
    using Failure = TerminalLaunch::Failure;
    if (program.isEmpty())
        return {Failure::noProgram, QString()};
#ifdef Q_OS_WIN
    // The outer cmd runs start, which opens a second cmd; /k keeps that window open after the
    // program ends.
    QStringList args{QStringLiteral("/c"), QStringLiteral("start"), QStringLiteral("cmd"), QStringLiteral("/k"),
                     program};
    args += arguments;
    QProcess process;
    process.setProgram(QStringLiteral("cmd"));
    process.setArguments(args);
    if (!process.startDetached())
        return {Failure::notStarted, QStringLiteral("cmd")};
    return {};
#else
    QString terminal;
    // The first candidate found wins; findExecutable returns an empty string when there is none.
    for (const char *candidate : {"x-terminal-emulator", "xterm"}) {
        terminal = QStandardPaths::findExecutable(QString::fromLatin1(candidate));
        if (!terminal.isEmpty())
            break;
    }
    if (terminal.isEmpty())
        return {Failure::noTerminal, QString()};
    QProcess process;
    process.setProgram(terminal);
    // "-e" comes last of the terminal's own options, since what follows it is the command to run.
    process.setArguments(QStringList{QStringLiteral("-e"), program} + arguments);
    prepareChildProcess(process, ChildSession::Detached);
    if (!process.startDetached())
        return {Failure::notStarted, terminal};
    return {};
#endif
}
