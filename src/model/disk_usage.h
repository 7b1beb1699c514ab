#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>
#include <stdexcept>

#include <QJsonValue>

// A reply that does not have the shape of its record.
class RecordFormatError : public std::runtime_error {
public:
    explicit RecordFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// rclone's core/du reply: the measured directory and its figures ("Free", ...).
struct DiskUsage {
    QString dir;
    QMap<QString, qint64> info;

    bool operator==(const DiskUsage &o) const = default;
    // Throws RecordFormatError.
    static DiskUsage fromJson(const QJsonObject &map);
    QJsonObject toJson() const;
    QString toString() const;
};

size_t qHash(const DiskUsage &usage, size_t seed = 0);

// A remote's quota (operations/about), in bytes; -1 where not available.
struct RemoteAbout {
    qint64 total = -1;
    qint64 used = -1;
    qint64 free = -1;
    qint64 other = -1;

    bool operator==(const RemoteAbout &o) const = default;
    bool isAvailable() const { return total != -1 || used != -1 || free != -1 || other != -1; }
    // Throws RecordFormatError for a figure that is not an integer.
    static RemoteAbout fromJson(const QJsonObject &map);
};

// An integer JSON value (whole number); nullopt for anything else.
std::optional<qint64> jsonInteger(const QJsonValue &value);
