#pragma once

#include "util/clock.h"
#include "util/ordered_json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class AsyncMutex;
class QNetworkAccessManager;

// Records named user actions in memory and uploads them every hour (and once
// more when the main window quits), gzip-compressed, to the "analytics" path
// of the usage server; sends the start-up telemetry record to its "telemetry"
// path. Neither report shows or logs anything, and neither changes anything in
// the application when it fails.
//
// The server's base address and the shared key of the request hash come from
// the settings (setServerAddress, setSecurityKey); while the address is empty
// nothing is sent, and the telemetry also needs the key.
class UsageDataCollector : public QObject {
    Q_OBJECT
public:
    static constexpr Ms uploadInterval{3'600'000};
    // Each attempt of an upload or a telemetry request waits at most this long.
    static constexpr Ms attemptTimeout{30'000};
    // The upload at quit, retries included, ends within this time.
    static constexpr Ms closeUploadCap{5'000};
    // The oldest events are dropped beyond this many.
    static constexpr int maxQueuedEvents = 10'000;

    // The process's collector, made (and its hourly timer started) on first use.
    static UsageDataCollector &instance();
    // Deletes the process's collector (tests); the next instance() makes a new one.
    static void resetInstance();
    ~UsageDataCollector() override;

    void setServerAddress(const QUrl &baseUrl);
    QUrl serverAddress() const { return _serverAddress; }
    void setSecurityKey(const QString &key) { _securityKey = key; }
    // The usage upload address ("analytics" below the base), empty without a base.
    QUrl serverUrl() const;
    QUrl telemetryUrl() const;

    // Queues one event; `parameters` is written only when given.
    void logEvent(const QString &event, const std::optional<QJsonObject> &parameters = std::nullopt);
    // Logs `event` with the counts of the extensions made only of small letters
    // and digits, each under its numeric id; other extensions are left out.
    void logFileExtensionStats(const QString &event, const QMap<QString, qint64> &counts);

    // Uploads the queue; on success removes the events that were sent.
    QCoro::Task<> sendData();
    // Stops the hourly upload for good, then uploads once within closeUploadCap.
    QCoro::Task<> sendDataOnClose();

    // Sends one start-up record naming the backend types of the remote list.
    // Finishes when the request has ended; callers need not wait for it.
    QCoro::Task<> sendStartupEvent(QStringList remoteTypes);

    // The installation id: the preference "installation_id", made once.
    static QString getUniqueId();
    // MD5 as 32 lower-case hexadecimal digits.
    static QString generateSecurityHashUsingBytes(const QByteArray &bytes);
    // The request hash of a record: its non-empty values in the order of
    // their sorted keys, then the shared key, through MD5.
    QString generateSecurityHash(const OrderedJsonFields &record) const;
    // The operating-system name the telemetry reports: "windows", "macos", "linux", ...
    static QString hostOsName();
    // gzip of `data` at `level`.
    static QByteArray gzip(const QByteArray &data, int level = 6);

    // The queued event records (JSON object texts), oldest first.
    QList<QByteArray> queuedEvents() const;
    bool isUploadTimerActive() const { return _timer.isActive(); }

private:
    struct QueuedEvent {
        quint64 seq;
        QByteArray json;
    };

    UsageDataCollector();
    // `deadline`: a time on Clock::forLimits(), in ms since the epoch.
    QCoro::Task<> upload(std::optional<qint64> deadline);
    QCoro::Task<bool> _sendWithRetries(QByteArray body, std::optional<qint64> deadline);
    QCoro::Task<> _telemetry(OrderedJsonFields fields);

    QNetworkAccessManager *_network;
    ClockTimer _timer;
    std::unique_ptr<AsyncMutex> _lock;
    QList<QueuedEvent> _queue;
    quint64 _nextSeq = 1;
    QUrl _serverAddress;
    QString _securityKey;
};
