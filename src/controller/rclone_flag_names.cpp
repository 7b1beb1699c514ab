#include "controller/rclone_flag_names.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "l10n/localization_scope.h"
#include "db/executable_memo.h"
#include "db/preferences.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <memory>
#include <vector>

// Its own namespace: the sources of an area compile in batches.
namespace flag_names {
const QString kNames = QStringLiteral("names");

std::unique_ptr<RcloneFlagNames> &holder()
{
    static std::unique_ptr<RcloneFlagNames> instance;
    return instance;
}

QString preferenceKey()
{
    return QString::fromLatin1(RcloneFlagNames::kPreferenceKey);
}

// The names stored for `executable` as it is now.
std::optional<QSet<QString>> storedNames(const QString &executable)
{
    const std::optional<QJsonObject> entry = ExecutableMemo::load(Preferences::instance(), preferenceKey(), executable);
    if (!entry)
        return std::nullopt;
    QSet<QString> names;
    for (const QJsonValue &name : entry->value(kNames).toArray())
        names.insert(name.toString());
    if (names.isEmpty())
        return std::nullopt;
    return names;
}

void storeNames(const QString &executable, const QSet<QString> &names)
{
    QStringList sorted(names.begin(), names.end());
    sorted.sort();
    ExecutableMemo::save(Preferences::instance(), preferenceKey(), executable,
                         QJsonObject{{kNames, QJsonArray::fromStringList(sorted)}});
}

QString connectionKey(const ConnectionInfo &c)
{
    return c.displayName + QLatin1Char('\n') + c.remoteAddress + QLatin1Char('\n') + c.rcloneVersion;
}

// The names rclone's help texts list; nullopt when its global flags could
// not be read.
QCoro::Task<std::optional<QSet<QString>>> askRclone()
{
    // All questions at once: each starts an rclone of its own.
    QCoro::Task<std::optional<QString>> global =
        API::commandHelpText({QStringLiteral("help"), QStringLiteral("flags")});
    std::vector<QCoro::Task<std::optional<QString>>> commands;
    for (const char *command : {"sync", "copy", "move", "bisync"})
        commands.push_back(API::commandHelpText({QString::fromLatin1(command), QStringLiteral("--help")}));
    const std::optional<QString> globalHelp = co_await global;
    QSet<QString> names;
    for (auto &task : commands) {
        // A command this rclone lacks adds nothing.
        if (const std::optional<QString> help = co_await task)
            names.unite(rcloneFlagNamesInHelp(*help));
    }
    const QSet<QString> globalNames = globalHelp ? rcloneFlagNamesInHelp(*globalHelp) : QSet<QString>();
    if (globalNames.isEmpty())
        co_return std::nullopt;
    names.unite(globalNames);
    co_return names;
}
} // namespace flag_names

RcloneFlagNames &RcloneFlagNames::instance()
{
    if (!flag_names::holder())
        flag_names::holder().reset(new RcloneFlagNames);
    return *flag_names::holder();
}

void RcloneFlagNames::resetInstance()
{
    flag_names::holder().reset();
    setKnownRcloneFlagNames(std::nullopt);
}

void RcloneFlagNames::follow(ConnectionController &connections)
{
    if (_followed == &connections)
        return;
    if (_followed)
        disconnect(_followed, nullptr, this, nullptr);
    _followed = &connections;
    connect(&connections, &ConnectionController::connectionSelected, this, [this] {
        ++_generation;
        if (_timer)
            Clock::get().cancel(_timer);
        _timer = 0;
        setKnownRcloneFlagNames(std::nullopt);
    });
    connect(&connections, &ConnectionController::selectionTested, this, [this](ConnectionInfoPtr tested, bool passed) {
        if (!passed || tested != ConnectionController::instance().selectedConnection() || _timer)
            return;
        _timer = Clock::get().callLater(kLearnDelay, this, [this] {
            _timer = 0;
            learn();
        });
    });
}

QCoro::Task<bool> RcloneFlagNames::learn()
{
    QPointer<RcloneFlagNames> self(this);
    const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
    if (!connection)
        co_return false;
    const quint64 generation = _generation;
    // The embedded rclone is known by its executable; another by its
    // connection and version.
    const QString executable = connection->isInternal ? EmbeddedRcloneManager::instance().rcloneExePath() : QString();
    const QString key = flag_names::connectionKey(*connection);
    std::optional<QSet<QString>> names;
    if (!executable.isEmpty())
        names = flag_names::storedNames(executable);
    else if (_byConnection.contains(key))
        names = _byConnection.value(key);
    const bool asked = !names;
    if (asked) {
        names = co_await flag_names::askRclone();
        if (!self || generation != _generation)
            co_return false;
        if (!names) {
            appLogWarning(QStringLiteral("The flag names of the selected rclone could not be read: custom flags are "
                                         "left for rclone to check"));
            co_return false;
        }
        if (!executable.isEmpty())
            flag_names::storeNames(executable, *names);
        else
            _byConnection.insert(key, *names);
    }
    appLogDebug(QStringLiteral("rclone knows %1 flag names (%2)")
                    .arg(names->size())
                    .arg(asked ? QStringLiteral("asked") : QStringLiteral("known before")));
    setKnownRcloneFlagNames(std::move(*names));
    co_return true;
}

QString customFlagRefusalText(const QStringList &refused, const QStringList &unknown)
{
    const AppLocalizations &l = AppLocalizations::of();
    QStringList notAllowed = refused;
    for (const QString &name : unknown)
        notAllowed.removeOne(name);
    const QString dashes = QStringLiteral("--");
    const QString separator = QStringLiteral(", --");
    QStringList lines;
    if (!notAllowed.isEmpty())
        lines << l.jobFieldFlagsNotAllowed(dashes + notAllowed.join(separator));
    if (!unknown.isEmpty())
        lines << l.rcloneFlagUnknown(dashes + unknown.join(separator));
    return lines.join(QLatin1Char('\n'));
}
