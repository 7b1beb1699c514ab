#pragma once

#include "model/settings_state.h"
#include "util/clock.h"
#include "util/messaging/recent_ids.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QWebSocket;

// Keeps one Slack Socket Mode connection open while Slack remote control is
// switched on and configured (app token, bot token and member id all set),
// acknowledges what Slack sends over it and hands each slash command of the
// configured member to SlackService::handleCommand. A command from anyone
// else gets the refusal and runs nothing; a command whose response address
// is not on the Slack host is ignored. An envelope Slack delivers again
// (an id among the last ones handled) is acknowledged and not run again.
//
// The connect loop reads the settings every 2 s: a changed app token closes
// the socket and a new one is opened about 500 ms later; switching remote
// control off closes it. A failed attempt (no socket address, a refused
// handshake, a socket lost within 2 s) waits the back-off, 2, 4, 8, 16, 32
// then 60 s; a socket that stayed up for more than 30 s resets it. The
// socket counts as connected once its handshake has completed. One service
// per process, started only in the main window.
class SlackControlService : public QObject {
    Q_OBJECT
public:
    using SettingsGetter = std::function<SettingsState()>;
    using StatusCallback = std::function<void(bool)>;

    SlackControlService(SettingsGetter settings, StatusCallback status, QObject *parent = nullptr);
    ~SlackControlService() override;

    // Begins the connect loop; not awaited by the owner.
    QCoro::Task<> start();
    // Ends the loop at its next step (after the wait under way) and closes
    // the socket at once.
    void stop();

    bool isRunning() const { return _isRunning; }
    bool isConnected() const { return _isConnected; }
    Ms backoff() const { return _backoff; }

    // Whether remote control is on and configured (values as stored).
    static bool isConfigured(const SettingsState &s);

    static constexpr Ms kCheckInterval{2000};
    static constexpr Ms kTokenChangePause{500};
    static constexpr Ms kFirstBackoff{2000};
    static constexpr Ms kMaxBackoff{60000};
    static constexpr qint64 kStableSeconds = 30;
    static constexpr Ms kHandshakeLimit{30000};

Q_SIGNALS:
    // An attempt to connect has ended, connected or not (tests wait on it).
    void attemptDone(bool connected);
    // A text frame was sent on the socket (tests wait on it).
    void frameSent(const QString &text);
    void stopped();

private:
    QCoro::Task<> _connectLoop();
    QCoro::Task<> _connect(QString appToken);
    void _disconnect();
    QCoro::Task<std::optional<QUrl>> _getWssUrl(QString appToken);
    void _listenToStream(QWebSocket *socket);
    void _handleMessage(const QString &message);
    void _setConnected(bool value);
    void _closeChannel();

    SettingsGetter _getSettings;
    StatusCallback _onStatusChanged;
    QPointer<QWebSocket> _channel;
    bool _isRunning = false;
    bool _isConnected = false;
    bool _loopActive = false;
    std::optional<QString> _currentAppToken;
    RecentIds _handledEnvelopes;
    std::optional<QDateTime> _connectedAt;
    Ms _backoff = kFirstBackoff;
};
