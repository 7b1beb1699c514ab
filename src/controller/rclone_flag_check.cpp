#include "controller/rclone_flag_check.h"

#include "controller/embedded_rclone_manager.h"
#include "platform/process_launch.h"
#include "util/dprint.h"
#include "util/preferences.h"
#include "util/rclone_flags.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace RcloneFlagCheck {
namespace {
const QString kSize = QStringLiteral("size");
const QString kModified = QStringLiteral("modified");
const QString kFlags = QStringLiteral("flags");
const QString kAttempt = QStringLiteral("attempt");

QString preferenceKey()
{
    return QString::fromLatin1(kPreferenceKey);
}

QJsonObject entries(const Preferences &prefs)
{
    return QJsonDocument::fromJson(prefs.getString(preferenceKey()).value_or(QString()).toUtf8()).object();
}

// The executable as it is now; nullopt when there is no file.
std::optional<QJsonObject> stamp(const QString &executable)
{
    const QFileInfo info(executable);
    if (!info.isFile())
        return std::nullopt;
    return QJsonObject{{kSize, info.size()}, {kModified, info.lastModified().toMSecsSinceEpoch()}};
}

QString entryName(const QString &executable)
{
    return QFileInfo(executable).absoluteFilePath();
}

// Whether rclone parses `flags` for its rc server: "--help" last makes it
// print its help instead of serving, whatever the flags before say.
QCoro::Task<std::optional<bool>> accepts(QString executable, QStringList flags)
{
    if (flags.isEmpty())
        co_return true;
    const QStringList arguments = QStringList{QStringLiteral("rcd")} + flags + QStringList{QStringLiteral("--help")};
    const ProcessResult run = co_await runProgram(executable, arguments, EmbeddedRcloneManager::kStartLimit);
    if (!run.started || run.timedOut) {
        appLogWarning(QStringLiteral("Could not ask %1 about the global flags: %2").arg(executable, run.error));
        co_return std::nullopt;
    }
    co_return run.exitCode == 0;
}
} // namespace

std::optional<Attempt> stored(const Preferences &prefs, const QString &executable, const QString &globalFlags)
{
    const std::optional<QJsonObject> now = stamp(executable);
    if (!now)
        return std::nullopt;
    const QJsonObject entry = entries(prefs).value(entryName(executable)).toObject();
    if (entry.value(kSize) != now->value(kSize) || entry.value(kModified) != now->value(kModified)
        || entry.value(kFlags) != QJsonValue(globalFlags))
        return std::nullopt;
    const int attempt = entry.value(kAttempt).toInt();
    if (attempt < int(Attempt::allFlags) || attempt > int(Attempt::noFlags))
        return std::nullopt;
    return Attempt(attempt);
}

void store(Preferences &prefs, const QString &executable, const QString &globalFlags, Attempt attempt)
{
    std::optional<QJsonObject> entry = stamp(executable);
    if (!entry)
        return;
    entry->insert(kFlags, globalFlags);
    entry->insert(kAttempt, int(attempt));
    QJsonObject all = entries(prefs);
    // Entries of executables that are gone are dropped on the way.
    for (const QString &path : all.keys()) {
        if (!QFileInfo(path).isFile())
            all.remove(path);
    }
    all.insert(entryName(executable), *entry);
    prefs.setString(preferenceKey(), QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
}

QCoro::Task<std::optional<Attempt>> learn(QString executable, QString globalFlags)
{
    const QString markers = QString::fromLatin1(EmbeddedRcloneManager::kS3DirectoryMarkers);
    const QStringList flags = allowedRcloneFlags(splitRcloneFlags(globalFlags));
    QStringList withoutMarkers = flags;
    withoutMarkers.removeAll(markers);
    // Both questions at once: each costs an rclone start-up.
    const bool askWithout = globalFlags.contains(markers);
    QCoro::Task<std::optional<bool>> all = accepts(executable, flags);
    std::optional<QCoro::Task<std::optional<bool>>> without;
    if (askWithout)
        without.emplace(accepts(executable, withoutMarkers));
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
