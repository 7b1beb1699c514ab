#pragma once

#include "model/settings_state.h"
#include "util/clock.h"
#include "util/messaging/recent_ids.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// Lets the configured person drive jobs from Telegram: long-polls the Bot
// API for new messages and turns "/help", "/joblist" ("/listjobs"),
// "/start", "/stop" and "/jobstatus" into calls of TelegramService or the
// rclone link. The settings are read again before every poll, so switching
// Telegram on or off or changing the token or chat takes effect at the next
// pass; while it is off the loop looks again every 2 s.
//
// Only the configured person commands: a message counts when its sender's
// id equals the configured chat id and it was written either in the private
// chat with that id or in a group. Messages dated before the service started
// are skipped (their updates are still confirmed). An update that comes
// again (its id below the confirmed offset, or among the last ids seen) is
// confirmed and not run; the offset never goes down. A reply other than 200
// and a failed poll mark the service not connected and pause the loop 5 s;
// "connected" is reported only after a 200. The poll is held by Telegram for
// 25 s and given up by the client after 35 s. One service per process,
// started only in the main window.
class TelegramControlService : public QObject {
    Q_OBJECT
public:
    using SettingsGetter = std::function<SettingsState()>;
    using StatusCallback = std::function<void(bool)>;

    TelegramControlService(SettingsGetter settings, StatusCallback status, QObject *parent = nullptr);
    ~TelegramControlService() override;

    // Runs the receive loop until stop(); not awaited by the owner.
    QCoro::Task<> start();
    // Ends the loop after the poll in progress (which is not aborted) and
    // reports not connected.
    void stop();

    bool isRunning() const { return _running; }
    bool isConnected() const { return _connected; }
    qint64 updateOffset() const { return _offset; }

    // The chat id of an update's message (an integer, or a text of digits);
    // nullopt when absent or not a whole number.
    static std::optional<qint64> _extractChatId(const QJsonObject &update);

    static constexpr Ms kIdleRecheck{2000};
    static constexpr Ms kFailurePause{5000};

Q_SIGNALS:
    // One pass of the loop has ended (tests wait on it).
    void passDone();
    void stopped();

private:
    QCoro::Task<> _pollOnce(SettingsState settings);
    QCoro::Task<> _handleMessage(SettingsState settings, QJsonObject message);
    bool _isFromConfiguredPerson(const QJsonObject &message, qint64 configured) const;
    void _setConnected(bool value);

    SettingsGetter _settings;
    StatusCallback _status;
    qint64 _offset = 0;
    RecentIds _seenUpdates;
    bool _running = false;
    bool _connected = false;
    bool _loopActive = false;
    QDateTime _startedAt;
};
