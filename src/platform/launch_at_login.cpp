/*
 * Makes the application start at login through an autostart desktop entry, and that entry is the
 * only record of the setting: enabling writes it whole, disabling deletes it, and the query parses
 * it again from disk. All three take the path from entryPath(), so they work on one file. The
 * program to start is looked up when the entry is written, unless a process-wide override is set.
 */
#include "platform/launch_at_login.h"

#include "util/dprint.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

namespace {
// The function-local static is built on first use, so it depends on no initialisation order. An
// empty string stands for "no override".
QString &programOverride()
{
    static QString p;
    return p;
}

// One argument of an Exec line: quoted, with the characters that stay
// special inside quotes escaped, and "%" doubled (field codes).
QString quoteExecArgument(const QString &argument)
{
    // With its quotes, the argument a$5% becomes "a\$5%%". An empty argument becomes "", so it
    // still counts as an argument.
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// A value of the "string" type of desktop entries.
QString escapeDesktopString(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}
} // namespace

QString LaunchAtLoginRegistration::entryPath()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(config).filePath(QStringLiteral("autostart/tarnvale.desktop"));
}

QString LaunchAtLoginRegistration::program()
{
    if (!programOverride().isEmpty())
        return programOverride();
    // The command users run, beside the application, when it is there: it
    // starts rclone ahead of the application's libraries.
    const QFileInfo application(QCoreApplication::applicationFilePath());
    // For an application at /opt/t/bin/app this looks at /opt/t/bin/tarnvale. Without an
    // executable file there, the application's own path is used.
    const QFileInfo command(application.dir().filePath(QStringLiteral("tarnvale")));
    if (command.isFile() && command.isExecutable() && command.absoluteFilePath() != application.absoluteFilePath())
        return command.absoluteFilePath();
    return application.absoluteFilePath();
}

// Setting an empty string brings back the normal lookup in program().
void LaunchAtLoginRegistration::setProgramForTesting(const QString &program)
{
    programOverride() = program;
}

QString LaunchAtLoginRegistration::execLine(const QString &program, const QStringList &arguments)
{
    QStringList parts{quoteExecArgument(program)};
    for (const QString &a : arguments)
        parts << quoteExecArgument(a);
    // Quoting comes first and string escaping second, because a reader of the entry undoes them in
    // the reverse order. The \$ made by quoting therefore ends up as \\$ in the file.
    return escapeDesktopString(parts.join(QLatin1Char(' ')));
}

bool LaunchAtLoginRegistration::enable()
{
    const QString path = entryPath();
    // QSaveFile does not create folders, and a new user's configuration may have no autostart
    // folder yet. mkpath() also succeeds when the folder exists.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        appLogError(QStringLiteral("Launch at login: cannot create the folder of ") + path);
        return false;
    }
    // The text goes to a temporary file that replaces the entry only in commit(), so a failure
    // before that leaves an older entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        appLogError(QStringLiteral("Launch at login: cannot write ") + path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    QTextStream out(&file);
    // The whole entry is written anew, so enabling also drops a "Hidden=true" or a "false" switch
    // that a desktop put into the old one.
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Tarnvale\n"
        << "Exec=" << execLine(program()) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    // The stream buffers its text; without this flush, commit() could finish the file before the
    // text reached it.
    out.flush();
    if (!file.commit()) {
        appLogError(QStringLiteral("Launch at login: cannot write ") + path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    appLogInfo(QStringLiteral("Launch at login: entry written to ") + path);
    return true;
}

bool LaunchAtLoginRegistration::disable()
{
    const QString path = entryPath();
    // A missing entry is already the wanted state, so a repeated call succeeds.
    if (!QFileInfo::exists(path))
        return true;
    if (!QFile::remove(path)) {
        appLogError(QStringLiteral("Launch at login: cannot remove ") + path);
        return false;
    }
    appLogInfo(QStringLiteral("Launch at login: entry removed"));
    return true;
}

bool LaunchAtLoginRegistration::isEnabled()
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Keys count only inside the [Desktop Entry] group; the same key under another header, such as
    // an action's group, must not switch the entry off.
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            return false;
        if (key == QLatin1String("X-GNOME-Autostart-enabled") && value == QLatin1String("false"))
            return false;
    }
    // Neither key is required: an entry that lacks both counts as enabled.
    return true;
}
