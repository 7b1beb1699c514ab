#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>

// A JSON object that keeps its keys in insertion order (QJsonObject sorts
// them). rc request bodies and stored records are written with it so their
// text reads in the documented order. Inserting a key that is already
// present replaces the value in place.
class JsonMap {
public:
    JsonMap() = default;

    void insert(const QString &key, const QJsonValue &value);
    void insert(const QString &key, const JsonMap &map);
    bool contains(const QString &key) const { return indexOf(key) >= 0; }
    // The value under `key` (a nested map comes back as an object).
    QJsonValue value(const QString &key) const;
    QStringList keys() const;
    int size() const { return static_cast<int>(_entries.size()); }
    bool isEmpty() const { return _entries.isEmpty(); }

    // Compact JSON text in key order.
    QByteArray toJson() const;
    QJsonObject toObject() const;

private:
    struct Entry {
        QString key;
        QJsonValue value;
        std::shared_ptr<JsonMap> map; // set for a nested ordered map
    };
    int indexOf(const QString &key) const;
    QList<Entry> _entries;
};

// Compact JSON text of any value, scalars included.
QByteArray jsonValueText(const QJsonValue &value);
