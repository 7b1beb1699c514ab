#pragma once

#include "fake_http_server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>

class QWebSocket;
class QWebSocketServer;

// Discord's gateway on 127.0.0.1, as far as the application uses it: Hello
// on every new socket, Identify answered by READY (or a scripted close code
// such as 4004 or 4014), Resume answered by RESUMED (or Invalid Session),
// heartbeats acknowledged (unless told not to), and dispatches, Reconnect
// and closes sent on request. Every payload the client sends is recorded.
class FakeDiscordGateway : public QObject {
    Q_OBJECT
public:
    explicit FakeDiscordGateway(QByteArray botToken, QObject *parent = nullptr);
    ~FakeDiscordGateway() override;
    bool listen();
    QString url() const; // "ws://127.0.0.1:<port>"

    // Scripted answers.
    int heartbeatIntervalMs = 41250;
    bool ackHeartbeats = true;
    // Close codes the next Identify payloads are answered with, one each.
    std::deque<int> identifyCloseCodes;
    // The next Resume is answered with Invalid Session (d = this value)
    // instead of RESUMED.
    std::optional<bool> invalidSessionOnResume;

    // What arrived.
    QList<QJsonObject> received; // every payload, in order
    QList<QJsonObject> payloads(int op) const;
    QStringList socketPaths; // the path and query of every socket opened
    int connectionCount() const { return int(socketPaths.size()); }
    int openSockets() const;
    QList<int> clientCloseCodes; // close codes the client sent

    // Towards the client on the newest socket.
    void dispatch(const QString &type, const QJsonObject &data);
    void sendInteraction(const QJsonObject &interaction) { dispatch(QStringLiteral("INTERACTION_CREATE"), interaction); }
    // A dispatch under a sequence number of the test's choosing (a replayed
    // or forged one); the gateway's own count stays. False without a socket.
    bool dispatchWithSequence(const QString &type, const QJsonObject &data, qint64 sequence);
    void sendOp(int op, const QJsonValue &d = QJsonValue());
    void closeWith(int code, const QString &reason = QString());
    void dropConnection();
    QString sessionId() const { return _sessionId; }

Q_SIGNALS:
    void payloadReceived(const QJsonObject &payload);
    void socketOpened();
    void socketClosed();

private:
    void onNewConnection();
    void onText(QWebSocket *socket, const QString &text);

    QWebSocketServer *_server;
    QByteArray _token;
    QList<QPointer<QWebSocket>> _sockets;
    qint64 _seq = 0;
    int _sessions = 0;
    QString _sessionId;
};

// Discord's REST API (version 10) on 127.0.0.1: the gateway address, the
// global command list, direct-message channels, channel messages (more
// than 2,000 characters refused as Discord does), interaction responses,
// their edits and follow-ups. A request with another bot token gets 401.
class FakeDiscordApi : public QObject {
    Q_OBJECT
public:
    FakeDiscordApi(QByteArray botToken, FakeDiscordGateway *gateway, QObject *parent = nullptr);
    bool listen() { return _server.listen(); }
    QString baseAddress() const { return _server.url().toString(); }
    FakeHttpServer &server() { return _server; }

    struct Reply {
        QString kind; // "callback", "edit", "followup"
        QString interactionId;
        QString interactionToken;
        int type = 0; // callback type
        QJsonObject body;
        QString content() const;
        int flags() const;
    };
    struct Message {
        QString channelId;
        QJsonObject body;
        QString content() const { return body.value(QLatin1String("content")).toString(); }
    };

    // Users that have a direct-message channel; others get 400 "Cannot send
    // messages to this user".
    QStringList reachableUsers;
    // The next channel messages are answered 429 with this retry_after, one
    // each.
    std::deque<double> rateLimits;

    QList<QJsonArray> commandPuts; // bodies of the command registration
    QStringList commandPutPaths;
    QStringList commandPutAuth;
    QList<Message> messages;
    QList<Reply> replies;
    QStringList replyContents() const;
    int gatewayLookups = 0;

Q_SIGNALS:
    void messageCreated();
    void replied();

private:
    FakeHttpServer::Response answer(const FakeHttpServer::Request &r);
    FakeHttpServer _server;
    QByteArray _token;
    QPointer<FakeDiscordGateway> _gateway;
};
