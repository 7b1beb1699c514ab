/*
 * Builds FileItem records in three ways: from one parsed JSON object, from a remote and a path
 * alone, and as a single shared placeholder for errors. fromJson() tests the required keys in turn
 * and stops at the first fault, so a caller gets either a filled record or nullptr with the
 * reason. Optional keys of another type are passed over, except that a hash which is not a text
 * rejects the entry. Only the placeholder is shared between calls.
 */
#include "model/file_item.h"

#include "model/json_fields.h"

namespace {
// Tests presence and type only, so an empty text passes. `out` is written on success alone, and
// `error` may be null.
bool requireString(const QJsonObject &map, QLatin1String key, QString &out, QString *error)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd() || !it->isString()) {
        if (error)
            *error = QStringLiteral("FileItem: \"%1\" is missing or not a text").arg(key);
        return false;
    }
    out = it->toString();
    return true;
}
}

FileItemPtr FileItem::fromJson(const QJsonObject &map, QString *error)
{
    auto item = std::make_shared<FileItem>();
    // Looked up by iterator because toBool() on a missing value gives false, which would turn a
    // faulty entry into a file.
    const auto isDir = map.constFind(QLatin1String("IsDir"));
    if (isDir == map.constEnd() || !isDir->isBool()) {
        if (error)
            *error = QStringLiteral("FileItem: \"IsDir\" is missing or not a boolean");
        return nullptr;
    }
    item->IsDir = isDir->toBool();
    // The || chain stops at the first failing key, so `error` names the earliest fault in this
    // order.
    if (!requireString(map, QLatin1String("MimeType"), item->MimeType, error)
        || !requireString(map, QLatin1String("ModTime"), item->ModTime, error)
        || !requireString(map, QLatin1String("Name"), item->Name, error)
        || !requireString(map, QLatin1String("Path"), item->Path, error))
        return nullptr;
    const auto size = map.constFind(QLatin1String("Size"));
    if (size == map.constEnd() || !size->isDouble()) {
        if (error)
            *error = QStringLiteral("FileItem: \"Size\" is missing or not a number");
        return nullptr;
    }
    // A size beyond the 64-bit range is unknown.
    item->Size = optInt(map, QLatin1String("Size")).value_or(-1);

    const auto id = map.constFind(QLatin1String("ID"));
    if (id != map.constEnd() && id->isString())
        item->ID = id->toString();
    const auto hashes = map.constFind(QLatin1String("Hashes"));
    if (hashes != map.constEnd() && hashes->isObject()) {
        // Filled aside and stored only after the loop; an empty object gives an empty map, while
        // an absent key leaves Hashes unset.
        QMap<QString, QString> h;
        const QJsonObject o = hashes->toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (!it->isString()) {
                if (error)
                    *error = QStringLiteral("FileItem: hash \"%1\" is not a text").arg(it.key());
                return nullptr;
            }
            h.insert(it.key(), it->toString());
        }
        item->Hashes = std::move(h);
    }
    const auto remote = map.constFind(QLatin1String("Remote"));
    if (remote != map.constEnd() && remote->isString())
        item->Remote = remote->toString();
    const auto dirty = map.constFind(QLatin1String("Dirty"));
    if (dirty != map.constEnd() && dirty->isBool())
        item->Dirty = dirty->toBool();
    const auto displayName = map.constFind(QLatin1String("DisplayName"));
    if (displayName != map.constEnd() && displayName->isString())
        item->DisplayName = displayName->toString();
    return item;
}

FileItemPtr FileItem::folder(const QString &remote, const QString &path)
{
    auto item = std::make_shared<FileItem>();
    item->IsDir = true;
    item->Remote = remote;
    item->Path = path;
    // The part after the last "/": "docs/2024" gives "2024", a path without "/" gives itself, and
    // "docs/" gives an empty name.
    item->Name = path.section(QLatin1Char('/'), -1);
    return item;
}

const FileItemPtr &kErrorFileItem()
{
    // Created once, on the first call; later calls return the same pointer, which is what makes
    // the identity test work.
    static const FileItemPtr item = [] {
        auto i = std::make_shared<FileItem>();
        i->Name = QStringLiteral("Error");
        return i;
    }();
    return item;
}
