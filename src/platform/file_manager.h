#pragma once

#include <QString>
#include <QStringList>

// Showing a local file or folder in the system's file manager.
struct FileManagerCommand {
    QString program;
    QStringList arguments;
};

// The command that shows `localPath`: on Windows "explorer" with the path in
// backslashes, elsewhere "xdg-open" with the path as it is.
FileManagerCommand fileManagerCommand(const QString &localPath);

// Starts that command (no shell, nothing inherited) and does not wait for
// it; false when it could not be started.
bool openInFileManager(const QString &localPath);
