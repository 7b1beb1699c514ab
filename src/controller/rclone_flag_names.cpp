/*
 * Learns which flags the selected rclone knows and publishes them through setKnownRcloneFlags.
 * follow() withdraws the published knowledge when another connection is selected and, a delay
 * after that connection passes its test, starts learn(). learn() takes the knowledge from the
 * preference store, from an in-memory map or by asking rclone, and keeps a fresh answer where it
 * will look next time. The generation counter ties the two together: an answer that arrives after
 * the selection has changed is dropped. Separately, customFlagRefusalText turns refused flags into
 * text for the user.
 */
#include "controller/rclone_flag_names.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "l10n/localization_scope.h"
#include "db/executable_memo.h"
#include "db/preferences.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"
#include "util/started_task.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include <memory>
#include <vector>

// Its own namespace: the sources of an area compile in batches.
namespace flag_names {
// The keys of a stored entry, shared by storedKnowledge and storeKnowledge. If one is renamed,
// entries already stored lack it: for the names or path flags that means asking rclone again,
// while the other parts would just read back empty.
const QString kNames = QStringLiteral("names");
const QString kTypes = QStringLiteral("types");
const QString kConfigKeys = QStringLiteral("configKeys");
const QString kFilterKeys = QStringLiteral("filterKeys");
const QString kSecretFlags = QStringLiteral("secretFlags");
const QString kPathFlags = QStringLiteral("pathFlags");

std::unique_ptr<RcloneFlagNames> &holder()
{
    static std::unique_ptr<RcloneFlagNames> instance;
    return instance;
}

QString preferenceKey()
{
    return QString::fromLatin1(RcloneFlagNames::kPreferenceKey);
}

// A value that is missing or not an array gives an empty set, because toArray() then yields an
// empty array.
QSet<QString> setOf(const QJsonValue &list)
{
    QSet<QString> out;
    for (const QJsonValue &v : list.toArray())
        out.insert(v.toString());
    return out;
}

// A QSet has no defined order; sorting makes equal sets give equal stored text.
QJsonArray sorted(const QSet<QString> &set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return QJsonArray::fromStringList(list);
}

// What is stored for `executable` as it is now.
std::optional<RcloneFlagKnowledge> storedKnowledge(const QString &executable)
{
    const std::optional<QJsonObject> entry = ExecutableMemo::load(Preferences::instance(), preferenceKey(), executable);
    // An entry without the flags that change what paths name is of a time
    // they were not told apart: learned again.
    if (!entry || !entry->value(kPathFlags).isArray())
        return std::nullopt;
    RcloneFlagKnowledge k;
    k.names = setOf(entry->value(kNames));
    // askRclone never returns an empty name set, so an entry without names counts as nothing
    // stored.
    if (k.names.isEmpty())
        return std::nullopt;
    const QJsonObject types = entry->value(kTypes).toObject();
    for (auto it = types.begin(); it != types.end(); ++it)
        k.types.insert(it.key(), it.value().toString());
    k.configKeys = setOf(entry->value(kConfigKeys));
    k.filterKeys = setOf(entry->value(kFilterKeys));
    k.secretFlags = setOf(entry->value(kSecretFlags));
    k.pathFlags = setOf(entry->value(kPathFlags));
    return k;
}

// Writes the path flags as an array even when there are none; storedKnowledge needs that array to
// accept the entry.
void storeKnowledge(const QString &executable, const RcloneFlagKnowledge &k)
{
    QJsonObject types;
    for (auto it = k.types.begin(); it != k.types.end(); ++it)
        types.insert(it.key(), it.value());
    ExecutableMemo::save(Preferences::instance(), preferenceKey(), executable,
                         QJsonObject{{kNames, sorted(k.names)},
                                     {kTypes, types},
                                     {kConfigKeys, sorted(k.configKeys)},
                                     {kFilterKeys, sorted(k.filterKeys)},
                                     {kSecretFlags, sorted(k.secretFlags)},
                                     {kPathFlags, sorted(k.pathFlags)}});
}

// The newlines keep the parts apart: without them "ab" + "c" and "a" + "bc" would share a key. A
// different rclone version gives a different key, so its flags are asked for anew.
QString connectionKey(const ConnectionInfo &c)
{
    return c.displayName + QLatin1Char('\n') + c.remoteAddress + QLatin1Char('\n') + c.rcloneVersion;
}

// The option names of the "main" and "filter" blocks: the keys `_config`
// and `_filter` take. Only the names: other blocks hold secrets.
QCoro::Task<> askOptionNames(RcloneFlagKnowledge *k)
{
    const API::Reply reply =
        co_await API::post(QStringLiteral("options/get"), QByteArrayLiteral(R"({"blocks":"main,filter"})"));
    QString error;
    // Only a 200 reply is decoded. On failure both key sets stay empty and the learning goes on
    // without them.
    const std::optional<QJsonObject> obj = reply.status == 200 ? API::decodeObject(reply.body, &error) : std::nullopt;
    if (!obj) {
        appLogWarning(QStringLiteral("rclone's option names could not be read: ")
                      + (reply.transportFailed() ? reply.error : QString::number(reply.status)));
        co_return;
    }
    const QStringList config = obj->value(QLatin1String("main")).toObject().keys();
    const QStringList filter = obj->value(QLatin1String("filter")).toObject().keys();
    k->configKeys = QSet<QString>(config.begin(), config.end());
    k->filterKeys = QSet<QString>(filter.begin(), filter.end());
}

// The flags of the backends' options that rclone marks as passwords or
// otherwise sensitive, and of those that change what paths name.
QCoro::Task<> askBackendFlags(RcloneFlagKnowledge *k)
{
    const API::Reply reply = co_await API::post(QStringLiteral("config/providers"), QByteArrayLiteral("{}"),
                                                API::Timing::Long);
    QString error;
    const std::optional<QJsonObject> obj = reply.status == 200 ? API::decodeObject(reply.body, &error) : std::nullopt;
    if (!obj) {
        appLogWarning(QStringLiteral("rclone's backend options could not be read: ")
                      + (reply.transportFailed() ? reply.error : QString::number(reply.status)));
        co_return;
    }
    const QJsonArray providers = obj->value(QLatin1String("providers")).toArray();
    k->pathFlags = rclonePathFlags(providers);
    for (const QJsonValue &provider : providers) {
        const QString prefix = provider.toObject().value(QLatin1String("Prefix")).toString();
        for (const QJsonValue &v : provider.toObject().value(QLatin1String("Options")).toArray()) {
            const QJsonObject option = v.toObject();
            const QString name = option.value(QLatin1String("Name")).toString();
            // Without a prefix or a name there is nothing to build the flag's name from.
            if (prefix.isEmpty() || name.isEmpty())
                continue;
            if (option.value(QLatin1String("IsPassword")).toBool() || option.value(QLatin1String("Sensitive")).toBool())
                k->secretFlags.insert(
                    rcloneBackendFlagName(prefix, name, option.value(QLatin1String("NoPrefix")).toBool()));
        }
    }
}

// What rclone's help texts and option lists say of its flags; nullopt when
// its global flags could not be read.
QCoro::Task<std::optional<RcloneFlagKnowledge>> askRclone()
{
    // The help texts all at once: each starts an rclone of its own.
    QCoro::Task<std::optional<QString>> global =
        API::commandHelpText({QStringLiteral("help"), QStringLiteral("flags")});
    // A QCoro::Task starts running when it is called, not when it is awaited, so all five help
    // texts are under way before the first co_await.
    std::vector<QCoro::Task<std::optional<QString>>> commands;
    for (const char *command : {"sync", "copy", "move", "bisync"})
        commands.push_back(API::commandHelpText({QString::fromLatin1(command), QStringLiteral("--help")}));
    RcloneFlagKnowledge k;
    const std::optional<QString> globalHelp = co_await global;
    for (auto &task : commands) {
        // A command this rclone lacks adds nothing.
        if (const std::optional<QString> help = co_await task)
            k.types.insert(rcloneFlagTypesInHelp(*help));
    }
    // A help text that could not be read and one in which no flag was found end the same way:
    // nullopt, whatever the commands' help texts gave.
    const QHash<QString, QString> globalTypes = globalHelp ? rcloneFlagTypesInHelp(*globalHelp) : QHash<QString, QString>();
    if (globalTypes.isEmpty())
        co_return std::nullopt;
    co_await askOptionNames(&k);
    co_await askBackendFlags(&k);
    // Inserted last because QHash::insert overwrites: for a flag in both a command's help and the
    // global help, the global type wins.
    k.types.insert(globalTypes);
    k.names = QSet<QString>(k.types.keyBegin(), k.types.keyEnd());
    co_return k;
}
} // namespace flag_names

RcloneFlagNames &RcloneFlagNames::instance()
{
    if (!flag_names::holder())
        flag_names::holder().reset(new RcloneFlagNames);
    return *flag_names::holder();
}

// The published flags live outside the instance, so they are withdrawn here as well.
void RcloneFlagNames::resetInstance()
{
    flag_names::holder().reset();
    setKnownRcloneFlags(std::nullopt);
}

void RcloneFlagNames::follow(ConnectionController &connections)
{
    // A repeated call with the same controller must not connect the slots a second time.
    if (_followed == &connections)
        return;
    if (_followed)
        disconnect(_followed, nullptr, this, nullptr);
    _followed = &connections;
    connect(&connections, &ConnectionController::connectionSelected, this, [this] {
        // A learn() that began at generation 4 finds 5 here when its answer comes, and discards
        // it.
        ++_generation;
        if (_timer)
            Clock::get().cancel(_timer);
        _timer = 0;
        setKnownRcloneFlags(std::nullopt);
    });
    connect(&connections, &ConnectionController::selectionTested, this, [this](ConnectionInfoPtr tested, bool passed) {
        // Passes over failed tests and tests of a connection no longer selected. While a timer is
        // pending, further passed tests add nothing, so several in quick succession lead to one
        // learn().
        if (!passed || tested != ConnectionController::instance().selectedConnection() || _timer)
            return;
        _timer = Clock::get().callLater(kLearnDelay, this, [this] {
            // Zero means no timer is pending; cleared first, so that a later test can schedule
            // again.
            _timer = 0;
            startTask(learn(), QStringLiteral("Learning rclone's flag names"));
        });
    });
}

QCoro::Task<bool> RcloneFlagNames::learn()
{
    // resetInstance() may destroy this object while the coroutine is suspended.
    QPointer<RcloneFlagNames> self(this);
    const ConnectionInfoPtr connection = ConnectionController::instance().selectedConnection();
    if (!connection)
        co_return false;
    const quint64 generation = _generation;
    // The embedded rclone is known by its executable; another by its
    // connection and version.
    const QString executable = connection->isInternal ? EmbeddedRcloneManager::instance().rcloneExePath() : QString();
    const QString key = flag_names::connectionKey(*connection);
    std::optional<RcloneFlagKnowledge> known;
    if (!executable.isEmpty())
        known = flag_names::storedKnowledge(executable);
    else if (_byConnection.contains(key))
        known = _byConnection.value(key);
    const bool asked = !known;
    if (asked) {
        known = co_await flag_names::askRclone();
        // `self` comes first: _generation is a member and may be read only while the object
        // exists. Knowledge found without asking needs no such check, since nothing was awaited.
        if (!self || generation != _generation)
            co_return false;
        // Nothing is kept on failure, so the next passed test asks again.
        if (!known) {
            appLogWarning(QStringLiteral("The flag names of the selected rclone could not be read: custom flags are "
                                         "left for rclone to check"));
            co_return false;
        }
        if (!executable.isEmpty())
            flag_names::storeKnowledge(executable, *known);
        else
            _byConnection.insert(key, *known);
    }
    appLogDebug(QStringLiteral("rclone knows %1 flag names (%2)")
                    .arg(known->names.size())
                    .arg(asked ? QStringLiteral("asked") : QStringLiteral("known before")));
    // Moves the knowledge out, so it has to follow the storing and the log line that read it.
    setKnownRcloneFlags(std::move(*known));
    co_return true;
}

QString customFlagRefusalText(const CustomFlagRefusals &r)
{
    const AppLocalizations &l = AppLocalizations::of();
    QStringList notAllowed = r.refused;
    // Names with a more specific reason leave the general list: refused {a, b, c} with b unknown
    // and c not for a run leaves "--a" there. removeOne takes out one occurrence for each mention.
    for (const QStringList *kind : {&r.unknown, &r.notForRun, &r.needsValue}) {
        for (const QString &name : *kind)
            notAllowed.removeOne(name);
    }
    // {a, b} becomes "--a, --b". An empty list would give a bare "--", hence the isEmpty() checks
    // below.
    const auto named = [](const QStringList &names) { return QStringLiteral("--") + names.join(QStringLiteral(", --")); };
    QStringList lines;
    if (!notAllowed.isEmpty())
        lines << l.jobFieldFlagsNotAllowed(named(notAllowed));
    if (!r.unknown.isEmpty())
        lines << l.rcloneFlagUnknown(named(r.unknown));
    if (!r.notForRun.isEmpty())
        lines << l.customFlagNotForRun(named(r.notForRun));
    if (!r.needsValue.isEmpty())
        lines << l.customFlagNeedsValue(named(r.needsValue));
    // These words are not flags, so they are shown without "--".
    if (!r.notFlags.isEmpty())
        lines << l.flagWordsNotFlags(r.notFlags.join(QStringLiteral(", ")));
    return lines.join(QLatin1Char('\n'));
}
