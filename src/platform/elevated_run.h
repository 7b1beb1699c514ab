#pragma once

#include <QString>
#include <QStringList>

#include <qcoro6/qcoro/qcorotask.h>

// Runs `program` with `arguments` (an argument list, never a shell line) with
// administrator rights and waits for it. Gives the program's exit code, or -2
// when it cannot be started (no elevation helper, start refused). Outside
// Windows the elevation helper is pkexec.
QCoro::Task<int> runElevated(QString program, QStringList arguments);

// rclone's self-update with administrator rights: runElevated(rclonePath, {"selfupdate"}).
QCoro::Task<int> runCommandAsAdminWinAsync(QString rclonePath);

// The program that elevates outside Windows (tests); empty restores the
// search for pkexec on PATH.
void setElevationLauncher(const QString &launcherPath);
