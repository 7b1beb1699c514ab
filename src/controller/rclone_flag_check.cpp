#include "controller/rclone_flag_check.h"

#include "controller/embedded_rclone_manager.h"
#include "db/executable_memo.h"
#include "db/preferences.h"
#include "platform/process_launch.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"

#include <QCryptographicHash>
#include <QJsonObject>

namespace RcloneFlagCheck {
namespace {
const QString kFlags = QStringLiteral("flags");
const QString kAttempt = QStringLiteral("attempt");

QString preferenceKey()
{
    return QString::fromLatin1(kPreferenceKey);
}

// Whether rclone parses `flags` for its rc server: "--help" last makes it
// print its help instead of serving, whatever the flags before say.
QCoro::Task<std::optional<bool>> accepts(QString executable, QStringList flags, QStringList environment)
{
    if (flags.isEmpty() && environment.isEmpty())
        co_return true;
    const QStringList arguments = QStringList{QStringLiteral("rcd")} + flags + QStringList{QStringLiteral("--help")};
    const ProcessResult run =
        co_await runProgram(executable, arguments, EmbeddedRcloneManager::kStartLimit, environment);
    if (!run.started || run.timedOut) {
        appLogWarning(QStringLiteral("Could not ask %1 about the global flags: %2").arg(executable, run.error));
        co_return std::nullopt;
    }
    co_return run.exitCode == 0;
}

// The flag text as the entry keeps it: a digest, since it may hold secrets.
QString flagsDigest(const QString &globalFlags)
{
    return QString::fromLatin1(QCryptographicHash::hash(globalFlags.toUtf8(), QCryptographicHash::Sha256).toHex());
}
} // namespace

std::optional<Attempt> stored(const Preferences &prefs, const QString &executable, const QString &globalFlags)
{
    const std::optional<QJsonObject> entry = ExecutableMemo::load(prefs, preferenceKey(), executable);
    if (!entry || entry->value(kFlags) != QJsonValue(flagsDigest(globalFlags)))
        return std::nullopt;
    const int attempt = entry->value(kAttempt).toInt();
    if (attempt < int(Attempt::allFlags) || attempt > int(Attempt::noFlags))
        return std::nullopt;
    return Attempt(attempt);
}

void store(Preferences &prefs, const QString &executable, const QString &globalFlags, Attempt attempt)
{
    ExecutableMemo::save(prefs, preferenceKey(), executable, QJsonObject{{kFlags, flagsDigest(globalFlags)}, {kAttempt, int(attempt)}});
}

QCoro::Task<std::optional<Attempt>> learn(QString executable, QString globalFlags)
{
    const QString markers = QString::fromLatin1(EmbeddedRcloneManager::kS3DirectoryMarkers);
    const RcloneGlobalFlags flags = readGlobalFlags(globalFlags);
    QStringList withoutMarkers = flags.arguments;
    withoutMarkers.removeAll(markers);
    // Both questions at once: each costs an rclone start-up.
    const bool askWithout = globalFlags.contains(markers);
    QCoro::Task<std::optional<bool>> all = accepts(executable, flags.arguments, flags.environment);
    std::optional<QCoro::Task<std::optional<bool>>> without;
    if (askWithout)
        without.emplace(accepts(executable, withoutMarkers, flags.environment));
    const std::optional<bool> allAccepted = co_await all;
    std::optional<bool> withoutAccepted;
    if (without)
        withoutAccepted = co_await *without;
    if (!allAccepted)
        co_return std::nullopt;
    if (*allAccepted)
        co_return Attempt::allFlags;
    if (!askWithout)
        co_return Attempt::noFlags;
    if (!withoutAccepted)
        co_return std::nullopt;
    co_return *withoutAccepted ? Attempt::withoutDirectoryMarkers : Attempt::noFlags;
}
} // namespace RcloneFlagCheck
