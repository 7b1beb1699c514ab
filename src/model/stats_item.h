#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One element of the "transferring" list of a core/stats reply.
class TransferringItem {
public:
    std::optional<qint64> bytes;
    std::optional<qint64> eta;
    std::optional<QString> group;
    QString name;
    std::optional<qint64> percentage;
    qint64 size = 0;
    std::optional<double> speed;
    std::optional<double> speedAvg;
    bool isWaiting = false;

    // nullopt when "name" or "size" is missing or null.
    static std::optional<TransferringItem> fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const TransferringItem &o) const = default;
};

// One core/stats reply. Every field is absent when the reply lacks the key
// or holds null.
class StatsItem {
public:
    std::optional<qint64> bytes;
    std::optional<qint64> checks;
    std::optional<qint64> deletedDirs;
    std::optional<qint64> deletes;
    std::optional<double> elapsedTime;
    std::optional<qint64> errors;
    std::optional<qint64> eta;
    std::optional<bool> fatalError;
    std::optional<qint64> renames;
    std::optional<bool> retryError;
    std::optional<qint64> serverSideCopies;
    std::optional<qint64> serverSideCopyBytes;
    std::optional<qint64> serverSideMoveBytes;
    std::optional<qint64> serverSideMoves;
    std::optional<double> speed;
    std::optional<qint64> totalBytes;
    std::optional<qint64> totalChecks;
    std::optional<qint64> totalTransfers;
    std::optional<double> transferTime;
    std::optional<QList<TransferringItem>> transferring;
    std::optional<qint64> transfers;
    std::optional<QString> lastError;

    // The shared failure result: every field absent.
    static const StatsItem &empty();
    // nullopt when a "transferring" entry cannot be decoded.
    static std::optional<StatsItem> fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    QString toString() const;
    bool operator==(const StatsItem &o) const = default;
};

size_t qHash(const TransferringItem &item, size_t seed = 0);
size_t qHash(const StatsItem &item, size_t seed = 0);
