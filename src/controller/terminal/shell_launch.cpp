/*
 * Gathers what starting the terminal's shell needs: home folder, rclone executable, configuration
 * file, environment and the shell itself. The detected values fit the parameters of
 * buildShellEnvironment(), which works on a copy of the map it is given. chooseShell() takes SHELL
 * and PATH from its own argument, so the map passed to it decides the result.
 */
#include "controller/terminal/shell_launch.h"

#include "controller/api.h"
#include "controller/embedded_rclone_manager.h"
#include "util/dprint.h"
#include "db/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>

QString detectHomeDir()
{
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QDir::homePath() : home;
}

QString detectRcloneBinaryPath()
{
    const QString saved = loadRcloneSettings(Preferences::instance()).rclonePath.trimmed();
    QString path = EmbeddedRcloneManager::getRcloneExecutablePath(saved);
    if (path.isEmpty())
        path = EmbeddedRcloneManager::kExecutableName;
    appLogDebug(QStringLiteral("detectRcloneBinaryPath: resolved path = ") + path);
    return path;
}

// `home` is taken by value because it is used after the co_await, when a caller's temporary could
// already be gone.
QCoro::Task<QString> detectRcloneConfig(QString home)
{
    const QString fromRclone = co_await API::getConfigPath();
    // The file is looked for on this machine, so a path reported by an rclone running elsewhere is
    // passed over unless it exists here too.
    if (!fromRclone.isEmpty() && QFileInfo(fromRclone).isFile()) {
        appLogDebug(QStringLiteral("Using config path from rclone rc: ") + fromRclone);
        co_return fromRclone;
    }
    const QString saved = loadRcloneSettings(Preferences::instance()).configPath.trimmed();
    if (!saved.isEmpty() && QFileInfo(saved).isFile()) {
        appLogDebug(QStringLiteral("Using saved config path: ") + saved);
        co_return saved;
    }
    const QString fallback = home + QStringLiteral("/.config/rclone/rclone.conf");
    appLogDebug(QStringLiteral("Using fallback config path: ") + fallback);
    co_return fallback;
}

const QStringList &shellSecretVariables()
{
    static const QStringList names{QStringLiteral("RCLONE_CONFIG_PASS"), QStringLiteral("RCLONE_RC_PASS"),
                                   QStringLiteral("RCLONE_RC_USER")};
    return names;
}

QMap<QString, QString> buildShellEnvironment(const QMap<QString, QString> &base, const QString &home,
                                             const QString &configPath, const QString &executable)
{
    QMap<QString, QString> env = base;
    // Runs after the copy, so secrets present in `base` are dropped from the result while `base`
    // itself stays unchanged.
    for (const QString &name : shellSecretVariables())
        env.remove(name);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("RCLONE_CONFIG"), configPath);
    // What our terminal understands.
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    // A bare name gives -1 here, and PATH and RCLONE_PATH then stay as `base` had them.
    const qsizetype slash = executable.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        const QString folder = executable.left(slash);
        const QString path = env.value(QStringLiteral("PATH"));
        // Appending lets an rclone found earlier in PATH win. PATH "/usr/bin" with executable
        // "/opt/r/rclone" becomes "/usr/bin:/opt/r". An empty PATH takes the folder alone, since a
        // leading colon would add an empty entry, which shells read as the current folder.
        env.insert(QStringLiteral("PATH"), path.isEmpty() ? folder : path + QLatin1Char(':') + folder);
        env.insert(QStringLiteral("RCLONE_PATH"), executable);
    }
    return env;
}

QString chooseShell(const QMap<QString, QString> &environment)
{
    const QString shell = environment.value(QStringLiteral("SHELL"));
    if (!shell.isEmpty()) {
        const QFileInfo info(shell);
        // A relative SHELL such as "bash" is left to the search below instead of being resolved
        // against the working folder. isFile() is needed because a folder can also report itself
        // as executable.
        if (info.isAbsolute() && info.isFile() && info.isExecutable())
            return shell;
    }
    // When this list is empty, findExecutable() searches the PATH of the running process instead.
    const QStringList searchPath = environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The name is the outer choice: bash in the last PATH folder is preferred to sh in the first.
    for (const QString &name : {QStringLiteral("bash"), QStringLiteral("sh")}) {
        const QString found = QStandardPaths::findExecutable(name, searchPath);
        if (!found.isEmpty())
            return found;
    }
    // Fixed places tried last, for an environment whose PATH leads to neither shell.
    for (const QString &path : {QStringLiteral("/bin/bash"), QStringLiteral("/bin/sh")}) {
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QString();
}

QMap<QString, QString> processEnvironment()
{
    QMap<QString, QString> out;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys())
        out.insert(key, env.value(key));
    return out;
}
