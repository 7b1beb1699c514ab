#pragma once

#include "fake_http_server.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>

class QWebSocket;
class QWebSocketServer;

// Slack on 127.0.0.1, as far as the application uses it. The Web API:
// apps.connections.open (the app token gets the socket address, another
// token {"ok": false, "error": "invalid_auth"}), chat.postMessage and
// chat.postEphemeral (the bot token; a channel that is not a member or
// channel id gets "channel_not_found"; every accepted post is recorded), and
// the slash commands' response addresses under "/commands/" (recorded).
// Socket Mode: a WebSocket server that greets each new connection with a
// "hello" envelope, sends the envelopes a test pushes, and records the
// frames it receives (the acknowledgements).
class FakeSlackApi : public QObject {
    Q_OBJECT
public:
    struct Post {
        QByteArray method; // "chat.postMessage", "chat.postEphemeral"
        QJsonObject body;
        QString text() const { return body.value(QLatin1String("text")).toString(); }
    };

    FakeSlackApi(QString appToken, QString botToken, QObject *parent = nullptr);
    ~FakeSlackApi() override;

    bool listen();
    QString baseAddress() const { return _web.url().toString(); }
    FakeHttpServer &web() { return _web; }

    // The tokens the fake accepts from now on.
    void setAppToken(const QString &token) { _appToken = token; }
    void setBotToken(const QString &token) { _botToken = token; }
    // The socket address apps.connections.open hands out (the fake's own
    // unless set; a dead port makes every handshake fail).
    void setSocketUrl(const QString &url) { _socketUrlOverride = url; }
    QString socketUrl() const;
    // Close each new socket right after its "hello".
    bool dropAfterHello = false;

    // A response address on this fake.
    QString responseUrl(const QString &name = QStringLiteral("T1/1/abc")) const;

    // Sends a slash command envelope on the newest socket; returns its id.
    // An absent user, response address or channel is left out of the payload.
    QString pushSlashCommand(const QString &command, const QString &text, const std::optional<QString> &userId,
                             const std::optional<QString> &channelId = QStringLiteral("C0CHAN"),
                             const std::optional<QString> &responseUrl = std::nullopt);
    // Sends a slash command envelope again, as Slack does when it missed the
    // acknowledgement: the same id, with "retry_attempt" and "retry_reason".
    void redeliver(const QString &envelopeId, int attempt = 1);
    // Sends any text frame on the newest socket.
    void pushFrame(const QJsonObject &envelope);
    // Closes every open socket from the server's side.
    void dropSockets();

    int openCount() const; // apps.connections.open requests
    QList<QByteArray> openTokens() const; // their bearer tokens
    int socketCount() const { return _socketsOpened; }
    int openSockets() const;

    QList<Post> posts;
    QList<QJsonObject> responses;
    QList<QByteArray> responseContentTypes;
    QStringList received; // text frames from the client
    QStringList responseTexts() const;

Q_SIGNALS:
    void socketOpened();
    void frameReceived(const QString &text);
    void responded();
    void posted();

private:
    FakeHttpServer::Response answer(const FakeHttpServer::Request &r);
    FakeHttpServer _web;
    QWebSocketServer *_ws;
    QList<QPointer<QWebSocket>> _sockets;
    QString _appToken;
    QString _botToken;
    QString _socketUrlOverride;
    int _socketsOpened = 0;
    int _nextEnvelope = 1;
    QHash<QString, QJsonObject> _envelopes; // the slash commands pushed, by id
};
