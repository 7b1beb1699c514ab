/*
 * Asks rclone about itself in two ways: over its remote control interface (config path, process
 * id, command output) and by launching the rclone executable to read its help text. The remote
 * calls send a JSON body, then check transport, status and decoded reply in that order, because
 * each step needs the one before it. The launched calls share runRclone, which picks the program,
 * applies a time limit and logs failures. Failures come back as an empty value or nullopt after an
 * await, and not as exceptions raised here.
 */
#include "controller/api.h"
#include "controller/embedded_rclone_manager.h"
#include "model/rclone_command.h"
#include "platform/process_launch.h"
#include "util/dprint.h"
#include "db/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QCoro::Task<QString> API::getConfigPath()
{
    const QString endpoint = QStringLiteral("config/paths");
    const QByteArray body = QByteArrayLiteral("{}");
    const Reply reply = co_await post(endpoint, body, Timing::Short);
    if (reply.transportFailed()) {
        appLogError(QStringLiteral("getConfig - Error: ") + reply.error);
        co_return QString();
    }
    if (reply.status != 200) {
        appLogError(QStringLiteral("Failed to fetch config path. Status Code: %1").arg(reply.status));
        co_return QString();
    }
    QString error;
    const auto obj = decodeObject(reply.body, &error);
    if (!obj) {
        appLogError(QStringLiteral("getConfig - Error: ") + error);
        co_return QString();
    }
    // A reply without a "config" string also ends as an empty string, so callers see one result
    // for every kind of failure.
    co_return obj->value(QLatin1String("config")).toString();
}

// Builds a text that tells one running rclone from another: the address plus the process id, so a
// restart at the same address gives a different text. nullopt means the question could not be
// answered, which is not the same as a changed instance.
QCoro::Task<std::optional<QString>> API::getRcloneInstance(ConnectionInfoPtr connection)
{
    const QString address = connection ? connection->remoteAddress : serverURL();
    const Reply reply = co_await postTo(connection, QStringLiteral("core/pid"), QByteArrayLiteral("{}"), Timing::Short);
    if (reply.transportFailed())
        co_return std::nullopt;
    // An rclone without core/pid is known by its address only.
    if (reply.status == 404)
        co_return address + QStringLiteral("#?");
    if (reply.status != 200)
        co_return std::nullopt;
    QString error;
    const auto obj = decodeObject(reply.body, &error);
    // An undecodable body leaves a null value here, so the isDouble test below covers both a bad
    // body and a missing pid.
    const QJsonValue pid = obj ? obj->value(QLatin1String("pid")) : QJsonValue();
    if (!pid.isDouble())
        co_return std::nullopt;
    // With address A and pid 4711 the result is "A#4711"; the 404 case above gives "A#?".
    co_return address + QLatin1Char('#') + QString::number(pid.toInteger());
}

namespace {
// The rclone the help texts come from: the one the settings name, found as
// the embedded rclone's is.
QString helpExecutable()
{
    const QString saved = loadRcloneSettings(Preferences::instance()).rclonePath.trimmed();
    const QString path = EmbeddedRcloneManager::getRcloneExecutablePath(saved);
    // An empty lookup result falls back to the bare executable name, so runRclone still has a
    // program to try.
    return path.isEmpty() ? EmbeddedRcloneManager::kExecutableName : path;
}

// Runs rclone with `arguments`; the output on exit code 0, nullopt (after
// logging "<method> - ...") otherwise.
QCoro::Task<std::optional<QString>> runRclone(QString method, QStringList arguments)
{
    const QString program = helpExecutable();
    const std::optional<Ms> limit = Clock::forLimits().scaled(API::kHelpTimeLimit);
    const ProcessResult r = co_await runProgram(program, arguments, limit);
    // Tested before the exit code, which says nothing about a process that never started or was
    // cut off at the limit.
    if (!r.started || r.timedOut) {
        appLogError(method + QStringLiteral(" - Error: ") + r.error);
        co_return std::nullopt;
    }
    if (r.exitCode != 0) {
        appLogError(QStringLiteral("%1 - Command exited with code %2: %3").arg(method).arg(r.exitCode).arg(r.err));
        co_return std::nullopt;
    }
    co_return r.out;
}
} // namespace

QCoro::Task<QList<RcloneCommand>> API::getRcloneCommands()
{
    const QString method = QStringLiteral("getRcloneCommands");
    const QStringList arguments{QStringLiteral("help")};
    const std::optional<QString> out = co_await runRclone(method, arguments);
    // x
    if (!out)
        co_return QList<RcloneCommand>();
    co_return parseRcloneCommands(*out);
}

QCoro::Task<QString> API::getCommandHelp(QString command)
{
    const QString method = QStringLiteral("getCommandHelp");
    // Refused before anything is launched: a word such as "-v" would reach rclone as a flag and
    // not as a command.
    if (command.trimmed().isEmpty() || command.startsWith(QLatin1Char('-'))) {
        appLogError(method + QStringLiteral(" - Error: not a command: ") + command);
        co_return QString();
    }
    const QStringList arguments{command, QStringLiteral("--help")};
    const std::optional<QString> out = co_await runRclone(method, arguments);
    co_return out.value_or(QString());
}

// Runs the command inside the rclone server through core/command, whereas getCommandHelp launches
// a local executable. The first argument is the command and the rest go into "arg": {"sync",
// "--help"} becomes command "sync" with arg ["--help"].
QCoro::Task<std::optional<QString>> API::commandHelpText(QStringList arguments)
{
    const QString method = QStringLiteral("commandHelpText");
    const QJsonObject request{{QStringLiteral("command"), arguments.value(0)},
                              {QStringLiteral("arg"), QJsonArray::fromStringList(arguments.mid(1))},
                              {QStringLiteral("returnType"), QStringLiteral("COMBINED_OUTPUT")}};
    const Reply reply = co_await post(QStringLiteral("core/command"), QJsonDocument(request).toJson(QJsonDocument::Compact),
                                      Timing::Long);
    if (reply.transportFailed()) {
        appLogError(method + QStringLiteral(" - Error: ") + reply.error);
        co_return std::nullopt;
    }
    QString error;
    // A status other than 200 is not decoded and leaves obj empty, so the single test below
    // handles bad status, bad JSON and a failed command alike.
    const std::optional<QJsonObject> obj = reply.status == 200 ? decodeObject(reply.body, &error) : std::nullopt;
    // {"error": false, "result": "<text>"} when the command exited 0.
    if (!obj || obj->value(QLatin1String("error")) != QJsonValue(false)
        || !obj->value(QLatin1String("result")).isString()) {
        appLogError(QStringLiteral("%1 - rclone %2 answered %3: %4")
                        .arg(method, arguments.join(QLatin1Char(' ')))
                        .arg(reply.status)
                        .arg(bodyExcerpt(reply.body)));
        co_return std::nullopt;
    }
    co_return obj->value(QLatin1String("result")).toString();
}
