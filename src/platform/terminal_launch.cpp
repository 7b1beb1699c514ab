#include "platform/terminal_launch.h"

#include "platform/process_launch.h"

#include <QProcess>
#include <QStandardPaths>

QString launchInTerminal(const QString &program, const QStringList &arguments)
{
    if (program.isEmpty())
        return QStringLiteral("No rclone executable is known.");
#ifdef Q_OS_WIN
    QStringList args{QStringLiteral("/c"), QStringLiteral("start"), QStringLiteral("cmd"), QStringLiteral("/k"),
                     program};
    args += arguments;
    QProcess process;
    process.setProgram(QStringLiteral("cmd"));
    process.setArguments(args);
    return process.startDetached() ? QString() : QStringLiteral("The console could not be started.");
#else
    QString terminal;
    for (const char *candidate : {"x-terminal-emulator", "xterm"}) {
        terminal = QStandardPaths::findExecutable(QString::fromLatin1(candidate));
        if (!terminal.isEmpty())
            break;
    }
    if (terminal.isEmpty())
        return QStringLiteral("No terminal program was found (x-terminal-emulator or xterm).");
    QProcess process;
    process.setProgram(terminal);
    process.setArguments(QStringList{QStringLiteral("-e"), program} + arguments);
    prepareChildProcess(process, ChildSession::Detached);
    if (!process.startDetached())
        return QStringLiteral("The terminal %1 could not be started.").arg(terminal);
    return QString();
#endif
}
