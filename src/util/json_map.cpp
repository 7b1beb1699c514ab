/*
 * Keeps entries in a plain list, so that order is that of insertion. Each entry holds either a
 * JSON value or a nested ordered map, and the writers recurse into the latter.
 */
#include "util/json_map.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArray jsonValueText(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // Scalars: wrap in an array and strip the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// A linear scan; insert() goes through it, which keeps keys unique.
int JsonMap::indexOf(const QString &key) const
{
    for (int i = 0; i < _entries.size(); ++i) {
        if (_entries[i].key == key)
            return i;
    }
    return -1;
}

void JsonMap::insert(const QString &key, const QJsonValue &value)
{
    const int i = indexOf(key);
    if (i >= 0)
        _entries[i] = Entry{key, value, nullptr};
    else
        _entries.append(Entry{key, value, nullptr});
}

// Stores a copy, so later changes to `map` do not reach this object.
void JsonMap::insert(const QString &key, const JsonMap &map)
{
    auto nested = std::make_shared<JsonMap>(map);
    const int i = indexOf(key);
    if (i >= 0)
        _entries[i] = Entry{key, QJsonValue(), nested};
    else
        _entries.append(Entry{key, QJsonValue(), nested});
}

// A missing key gives Undefined, which a caller can tell from a stored null.
QJsonValue JsonMap::value(const QString &key) const
{
    const int i = indexOf(key);
    if (i < 0)
        return QJsonValue(QJsonValue::Undefined);
    return _entries[i].map ? QJsonValue(_entries[i].map->toObject()) : _entries[i].value;
}

QStringList JsonMap::keys() const
{
    QStringList out;
    out.reserve(_entries.size());
    for (const auto &e : _entries)
        out.append(e.key);
    return out;
}

// Nested maps are written by their own toJson() to keep their order; going through toObject()
// would sort their keys. Keys pass through jsonValueText() to be quoted and escaped.
QByteArray JsonMap::toJson() const
{
    QByteArray out("{");
    bool first = true;
    for (const auto &e : _entries) {
        if (!first)
            out += ',';
        first = false;
        out += jsonValueText(QJsonValue(e.key));
        out += ':';
        out += e.map ? e.map->toJson() : jsonValueText(e.value);
    }
    out += '}';
    return out;
}

// Insertion order is lost here, at every depth.
QJsonObject JsonMap::toObject() const
{
    QJsonObject o;
    for (const auto &e : _entries)
        o.insert(e.key, e.map ? QJsonValue(e.map->toObject()) : e.value);
    return o;
}
