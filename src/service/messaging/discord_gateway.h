#pragma once

#include "util/clock.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QWebSocket;

// One connection to Discord's gateway (version 10, JSON): asks the REST API
// for the gateway address, answers Hello with Identify (or Resume), keeps
// the heartbeat, and hands the dispatches the application uses (READY,
// RESUMED, INTERACTION_CREATE) on as signals. Everything runs on the event
// loop of the thread that made it.
//
// After the first READY the connection looks after itself: a lost socket, a
// Reconnect request (op 7), a heartbeat left without acknowledgement, or a
// resumable Invalid Session (op 9) leads to a new socket that resumes the
// session on Discord's resume address; a session Discord ended (Invalid
// Session false, close codes 4007 and 4009) is identified afresh after 1 to
// 5 s. Reconnects after a loss wait 1, 2, 4, ... 60 s while they fail. A
// close code that no retry can mend (4004 authentication failed, 4010 to
// 4014: shard, version or intents refused) ends the connection for good and
// is reported by fatalClose(); the owner decides when to try again.
class DiscordGateway : public QObject {
    Q_OBJECT
public:
    // guilds (1), guild messages (512), direct messages (4,096), message
    // content (32,768).
    static constexpr int kIntents = 1 | 512 | 4096 | 32768;
    static constexpr Ms kConnectTimeout{30000};
    static constexpr Ms kCloseWait{2000};
    static constexpr Ms kLongestReconnectWait{60000};

    struct OpenResult {
        bool ok = false;
        // The gateway's close code when it refused us before READY (a bot
        // token the REST API refused counts as 4004).
        std::optional<int> closeCode;
        QString error;
    };

    DiscordGateway(QString botToken, int intents, QObject *parent = nullptr);
    ~DiscordGateway() override;

    // Connects and identifies; completes when READY arrived, the gateway
    // refused or closed, or kConnectTimeout passed. Called once.
    QCoro::Task<OpenResult> open();
    // Closes for good (close code 1000); nothing reconnects afterwards.
    QCoro::Task<> close();

    QString botToken() const { return _token; }
    int intents() const { return _intents; }
    bool isReady() const { return _ready; }
    bool isClosed() const { return _closed; }
    QString sessionId() const { return _sessionId; }
    std::optional<qint64> sequence() const { return _seq; }
    Ms heartbeatInterval() const { return _heartbeatInterval; }

    // Close codes after which neither a resume nor a fresh identify helps.
    static bool isFatalCloseCode(int code);
    // Close codes that end the session (the next connection identifies).
    static bool endsSession(int code);

Q_SIGNALS:
    void ready(const QJsonObject &data);
    void resumed();
    void interactionCreate(const QJsonObject &interaction);
    // The socket was lost after READY; the gateway is reconnecting.
    void connectionLost();
    // The gateway refused us for good (see isFatalCloseCode).
    void fatalClose(int code, const QString &reason);
    // A heartbeat went out (tests).
    void heartbeatSent();
    void openSettled();
    void socketGone();

private:
    enum class Phase { idle, opening, open, closed };

    void openSocket(const QString &address);
    void onText(const QString &text);
    void onSocketGone(QWebSocket *socket);
    void send(const QJsonObject &payload);
    void sendIdentify();
    void sendResume();
    void beat();
    void scheduleBeat(Ms delay);
    void stopHeartbeat();
    // Closes the socket with a code other than 1000 (the session stays
    // resumable) and connects again after `delay`.
    void restartSocket(Ms delay, bool resume);
    void scheduleReconnect(Ms delay);
    void settleOpen(OpenResult result);

    QString _token;
    int _intents;
    QPointer<QWebSocket> _socket;
    QString _gatewayUrl;
    QString _resumeUrl;
    QString _sessionId;
    std::optional<qint64> _seq;
    Ms _heartbeatInterval{0};
    Clock::TimerId _beatTimer = 0;
    Clock::TimerId _reconnectTimer = 0;
    Clock::TimerId _openTimer = 0;
    bool _ackPending = false;
    bool _ready = false;
    bool _closed = false;
    bool _everReady = false;
    // A close of ours that is followed by a reconnect.
    bool _restarting = false;
    bool _resumeNext = false;
    Ms _nextLossWait{1000};
    Phase _phase = Phase::idle;
    std::optional<OpenResult> _openResult;
};
