/*
 * Remembers facts about executables in one preference string, a JSON object keyed by absolute
 * path. save puts the file's current size and modification time from stamp into the entry beside
 * the facts, and load returns the entry only while both still match.
 */
#include "db/executable_memo.h"

#include "db/preferences.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>

namespace ExecutableMemo {
namespace {
const QString kSize = QStringLiteral("size");
const QString kModified = QStringLiteral("modified");

// Missing or malformed text gives an empty object, so load finds nothing and save starts afresh.
QJsonObject entries(const Preferences &prefs, const QString &key)
{
    return QJsonDocument::fromJson(prefs.getString(key).value_or(QString()).toUtf8()).object();
}

// The executable as it is now; nullopt when there is no file.
std::optional<QJsonObject> stamp(const QString &executable)
{
    const QFileInfo info(executable);
    if (!info.isFile())
        return std::nullopt;
    return QJsonObject{{kSize, info.size()}, {kModified, info.lastModified().toMSecsSinceEpoch()}};
}
} // namespace

std::optional<QJsonObject> load(const Preferences &prefs, const QString &key, const QString &executable)
{
    const std::optional<QJsonObject> now = stamp(executable);
    if (!now)
        return std::nullopt;
    const QJsonObject entry = entries(prefs, key).value(QFileInfo(executable).absoluteFilePath()).toObject();
    // A missing entry fails here too, because its undefined values differ from the stamp's
    // numbers.
    if (entry.value(kSize) != now->value(kSize) || entry.value(kModified) != now->value(kModified))
        return std::nullopt;
    return entry;
}

void save(Preferences &prefs, const QString &key, const QString &executable, QJsonObject facts)
{
    const std::optional<QJsonObject> now = stamp(executable);
    if (!now)
        return;
    // Overwrites facts of the same name, so callers cannot use "size" or "modified" for their own.
    facts.insert(kSize, now->value(kSize));
    facts.insert(kModified, now->value(kModified));
    QJsonObject all = entries(prefs, key);
    // keys() returns a separate list, so entries can be removed during the loop.
    for (const QString &path : all.keys()) {
        if (!QFileInfo(path).isFile())
            all.remove(path);
    }
    all.insert(QFileInfo(executable).absoluteFilePath(), facts);
    prefs.setString(key, QString::fromUtf8(QJsonDocument(all).toJson(QJsonDocument::Compact)));
}

} // namespace ExecutableMemo
