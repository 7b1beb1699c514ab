#pragma once

#include "model/settings_state.h"
#include "util/clock.h"
#include "util/messaging/recent_ids.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

#include "util/messaging/discord_gateway.h"

// The process's connected Discord gateway, through which the direct
// messages go; null while there is none.
QPointer<DiscordGateway> &activeDiscordGateway();

// Why Discord last refused the gateway for good, for the settings page and
// the log: the close code (4004 for a refused token, 4014 for an intent the
// bot is not allowed, ...), cleared by the next READY.
class DiscordGatewayProblem : public QObject {
    Q_OBJECT
public:
    static DiscordGatewayProblem &instance();
    std::optional<int> closeCode() const { return _code; }
    void set(std::optional<int> code);

Q_SIGNALS:
    void changed();

private:
    std::optional<int> _code;
};

// Keeps one Discord gateway connection open while Discord remote control is
// switched on and configured (switch on, bot token, user id and application
// id set), registers the slash commands at every connection attempt, hands
// every application-command interaction to DiscordService and offers the
// connection to the direct messages. The settings are read again every 2 s.
// Failed attempts are retried after 2, 4, 8, 16, 32, 60, 60, ... s; a
// connection Discord refuses for good (a wrong token, an intent the bot may
// not use) counts as not connected and is tried again through the same
// back-off. A lost connection counts as not connected until the gateway has
// resumed or identified again by itself. An interaction dispatched again
// (its id among the last ones handled) runs nothing. One service per
// process, started only in the main window.
class DiscordControlService : public QObject {
    Q_OBJECT
public:
    using SettingsGetter = std::function<SettingsState()>;
    using StatusCallback = std::function<void(bool)>;

    DiscordControlService(SettingsGetter getSettings, StatusCallback onStatusChanged, QObject *parent = nullptr);
    ~DiscordControlService() override;

    void start();
    void stop();

    bool isRunning() const { return _isRunning; }
    bool isConnected() const { return _isConnected; }
    DiscordGateway *gateway() const { return _gateway; }

    static constexpr Ms kRecheck{2000};
    static constexpr Ms kTokenChangePause{500};
    static constexpr Ms kFirstBackOff{2000};
    static constexpr Ms kLongestBackOff{60000};

Q_SIGNALS:
    // A connection attempt has ended (tests wait on it).
    void attemptDone(bool connected);
    void loopEnded();

private:
    QCoro::Task<> _connectLoop();
    QCoro::Task<bool> _connect(QString botToken);
    QCoro::Task<> _disconnect();
    void _setConnected(bool value);
    void _onFatalClose(int code);

    SettingsGetter _getSettings;
    StatusCallback _onStatusChanged;
    QPointer<DiscordGateway> _gateway;
    QMetaObject::Connection _readySubscription;
    QMetaObject::Connection _resumedSubscription;
    QMetaObject::Connection _interactionSubscription;
    QMetaObject::Connection _lostSubscription;
    QMetaObject::Connection _fatalSubscription;
    bool _isRunning = false;
    bool _isConnected = false;
    bool _loopActive = false;
    // A fatal close seen since the last pass of the loop.
    bool _refused = false;
    std::optional<QString> _currentToken;
    RecentIds _handledInteractions;
};
