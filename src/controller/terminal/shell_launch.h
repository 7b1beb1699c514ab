#pragma once

#include <QMap>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

// How the terminal's shell is started: which shell, in which environment.

// The user's home folder: $HOME when set and not empty, else the system's.
QString detectHomeDir();

// The rclone the shell is offered: the saved executable location when that
// file exists, else the rclone the application would start; "rclone" (left
// to the shell's PATH) when none is found.
QString detectRcloneBinaryPath();

// The rclone configuration file the shell is offered: the path rclone's
// "config/paths" gives when that file exists here, else the saved
// configuration location when that file exists, else rclone's default below
// `home` (whether or not it exists).
QCoro::Task<QString> detectRcloneConfig(QString home);

// The variables that must never reach the shell: the rc account and the
// configuration password of the embedded rclone.
const QStringList &shellSecretVariables();

// The shell's environment: `base` without the secret variables, with HOME,
// RCLONE_CONFIG and TERM set; when `executable` is a path (not a bare
// "rclone"), its folder is appended to PATH and RCLONE_PATH names it.
QMap<QString, QString> buildShellEnvironment(const QMap<QString, QString> &base, const QString &home,
                                             const QString &configPath, const QString &executable);

// The shell to run: $SHELL when it names an executable file, else bash, else
// sh; "" when none is found.
QString chooseShell(const QMap<QString, QString> &environment);

// This process's environment as a map.
QMap<QString, QString> processEnvironment();
