#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// One job/status reply.
struct JobStatus {
    qint64 id = 0;
    std::optional<QString> startTime;
    std::optional<QString> endTime;
    std::optional<bool> finished;
    std::optional<bool> success;
    std::optional<QString> error;
    std::optional<QString> group;
    std::optional<QJsonObject> output;

    // nullopt without a numeric "id".
    static std::optional<JobStatus> fromJson(const QJsonObject &json);
    bool operator==(const JobStatus &o) const = default;
};

// One element of the "transferred" list of a core/transferred reply.
struct TransferredItem {
    std::optional<QString> error;
    std::optional<QString> name;
    std::optional<qint64> size;
    std::optional<qint64> bytes;
    std::optional<bool> checked;
    std::optional<QString> started_at;
    std::optional<QString> completed_at;
    std::optional<QString> group;
    // What rclone did with the file ("transferring", "deleting", "checking"
    // ...): newer rclones say it; for older ones the monitor works out
    // "deleting" or "checking" where that is needed.
    std::optional<QString> what;

    static TransferredItem fromJson(const QJsonObject &json);
    bool operator==(const TransferredItem &o) const = default;
};
