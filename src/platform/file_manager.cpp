/*
 * Picks the system's opener for a local path and starts it detached, with the path as a single
 * argument, so that blanks in it need no quoting.
 */
#include "platform/file_manager.h"

#include "platform/process_launch.h"

#include <QProcess>

FileManagerCommand fileManagerCommand(const QString &localPath)
{
#ifdef Q_OS_WIN
    QString path = localPath;
    // C:/a/b becomes C:\a\b.
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return {QStringLiteral("explorer"), {path}};
#else
    return {QStringLiteral("xdg-open"), {localPath}};
#endif
}

bool openInFileManager(const QString &localPath)
{
    const FileManagerCommand command = fileManagerCommand(localPath);
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    prepareChildProcess(process, ChildSession::Detached);
    return process.startDetached();
}
