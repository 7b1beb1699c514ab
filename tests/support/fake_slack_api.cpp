/*
 * Plays both sides of a Socket Mode link inside the test process. HTTP requests end in answer(),
 * which checks the token, hands out the socket address and records posts and command responses,
 * while the WebSocket server carries envelopes to the client and its frames back. Envelopes a test
 * pushes go to the newest socket still connected. Call listen() first, since the addresses built
 * here contain ports that are known only once both servers are bound.
 */
#include "fake_slack_api.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

FakeSlackApi::FakeSlackApi(QString appToken, QString botToken, QObject *parent)
    : QObject(parent),
      _ws(new QWebSocketServer(QStringLiteral("fake-slack"), QWebSocketServer::NonSecureMode, this)),
      _appToken(std::move(appToken)),
      _botToken(std::move(botToken))
{
    // The handler comes last in the HTTP server's order, so a test can use web() to queue or fix a
    // failing answer that is then served in place of answer().
    _web.setHandler([this](const FakeHttpServer::Request &r) { return answer(r); });
    connect(_ws, &QWebSocketServer::newConnection, this, [this] {
        // One signal may find several connections waiting; the loop ends when
        // nextPendingConnection() returns null.
        while (QWebSocket *socket = _ws->nextPendingConnection()) {
            socket->setParent(this);
            _sockets << socket;
            ++_socketsOpened;
            connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
                received << text;
                Q_EMIT frameReceived(text);
            });
            // Deleting the socket turns its QPointer in _sockets to null but leaves the entry
            // there, so each loop over the list has to test for null.
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            const QJsonObject hello{{"type", "hello"},
                                    {"num_connections", 1},
                                    {"debug_info", QJsonObject{{"host", "applink-fake"}, {"approximate_connection_time", 18060}}},
                                    {"connection_info", QJsonObject{{"app_id", "A0FAKE"}}}};
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(hello).toJson(QJsonDocument::Compact)));
            if (dropAfterHello)
                socket->close();
            // Emitted after the hello was sent, so whatever a slot pushes from here reaches the
            // client behind the greeting.
            Q_EMIT socketOpened();
        }
    });
}

FakeSlackApi::~FakeSlackApi()
{
    // abort() cuts the connection at once; close() would start a closing handshake that needs the
    // peer and a running event loop.
    for (const auto &s : std::as_const(_sockets)) {
        if (s)
            s->abort();
    }
    _ws->close();
}

bool FakeSlackApi::listen()
{
    // Port 0 lets the system pick a free port. If the HTTP server fails to bind, the WebSocket
    // server isn't started.
    return _web.listen() && _ws->listen(QHostAddress::LocalHost, 0);
}

QString FakeSlackApi::socketUrl() const
{
    if (!_socketUrlOverride.isEmpty())
        return _socketUrlOverride;
    return QStringLiteral("ws://127.0.0.1:%1/link/?ticket=fake-ticket").arg(_ws->serverPort());
}

QString FakeSlackApi::responseUrl(const QString &name) const
{
    return _web.url(QStringLiteral("/commands/") + name).toString();
}

int FakeSlackApi::openSockets() const
{
    int n = 0;
    for (const auto &s : _sockets)
        n += s && s->state() == QAbstractSocket::ConnectedState;
    return n;
}

QString FakeSlackApi::pushSlashCommand(const QString &command, const QString &text,
                                       const std::optional<QString> &userId,
                                       const std::optional<QString> &channelId,
                                       const std::optional<QString> &responseUrl)
{
    // Ids count up from "env-1" and are used up even when no socket is there to take the frame.
    const QString id = QStringLiteral("env-%1").arg(_nextEnvelope++);
    QJsonObject payload{{"token", "verification-token-unused"},
                        {"team_id", "T0FAKE"},
                        {"team_domain", "fake"},
                        {"channel_name", "ops"},
                        {"user_name", "someone"},
                        {"command", command},
                        {"text", text},
                        {"api_app_id", "A0FAKE"},
                        {"is_enterprise_install", "false"},
                        {"trigger_id", "1.2.3"}};
    if (userId)
        payload.insert("user_id", *userId);
    if (channelId)
        payload.insert("channel_id", *channelId);
    // Three cases: nullopt gives the fake's own address, a non-empty value is used as it is, and
    // an empty string removes the key again below. The "this->" is needed because the parameter
    // hides the method.
    payload.insert("response_url", responseUrl.value_or(this->responseUrl()));
    if (responseUrl && responseUrl->isEmpty())
        payload.remove("response_url");
    const QJsonObject envelope{{"envelope_id", id},
                               {"type", "slash_commands"},
                               {"accepts_response_payload", true},
                               {"payload", payload}};
    // Stored before sending, so redeliver() can repeat an envelope that found no connected socket
    // the first time.
    _envelopes.insert(id, envelope);
    pushFrame(envelope);
    return id;
}

void FakeSlackApi::redeliver(const QString &envelopeId, int attempt)
{
    // Works on a copy, so the stored envelope stays free of retry fields. An unknown id yields an
    // empty object, and the frame then holds the retry fields alone.
    QJsonObject envelope = _envelopes.value(envelopeId);
    envelope.insert("retry_attempt", attempt);
    envelope.insert("retry_reason", "timeout");
    pushFrame(envelope);
}

void FakeSlackApi::pushFrame(const QJsonObject &envelope)
{
    // Searches from the newest socket back: with A and B connected and a later C closed, B gets
    // the frame. With none connected the frame is dropped without an error.
    for (auto it = _sockets.rbegin(); it != _sockets.rend(); ++it) {
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState) {
            (*it)->sendTextMessage(QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)));
            return;
        }
    }
}

void FakeSlackApi::dropSockets()
{
    for (const auto &s : std::as_const(_sockets)) {
        if (s)
            s->close();
    }
}

int FakeSlackApi::openCount() const
{
    return int(openTokens().size());
}

QList<QByteArray> FakeSlackApi::openTokens() const
{
    QList<QByteArray> out;
    for (const auto &r : _web.requests()) {
        // mid(7) cuts off "Bearer ", so "Bearer abc" gives "abc". Rejected tokens are listed too,
        // because the list comes from the recorded requests; clearing those also resets
        // openCount().
        if (r.pathOnly() == "/api/apps.connections.open")
            out << r.header("authorization").mid(7);
    }
    return out;
}

QStringList FakeSlackApi::responseTexts() const
{
    QStringList out;
    for (const QJsonObject &o : responses)
        out << o.value(QLatin1String("text")).toString();
    return out;
}

FakeHttpServer::Response FakeSlackApi::answer(const FakeHttpServer::Request &r)
{
    using R = FakeHttpServer::Response;
    const QByteArray path = r.pathOnly();
    if (r.method != "POST")
        return R::text("Method Not Allowed", 405);
    // Response addresses need no token, so this branch stands ahead of the authorization checks.
    if (path.startsWith("/commands/")) {
        responses << r.json();
        responseContentTypes << r.header("content-type");
        Q_EMIT responded();
        return R::text("ok");
    }
    const QByteArray auth = r.header("authorization");
    if (path == "/api/apps.connections.open") {
        // Compared with the token held now, so setAppToken() affects the next request. The refusal
        // is an HTTP 200 with "ok" false, so a client has to read the body to notice it.
        if (auth != "Bearer " + _appToken.toUtf8())
            return R::json({{"ok", false}, {"error", "invalid_auth"}});
        return R::json({{"ok", true}, {"url", socketUrl()}});
    }
    if (path == "/api/chat.postMessage" || path == "/api/chat.postEphemeral") {
        if (auth != "Bearer " + _botToken.toUtf8())
            return R::json({{"ok", false}, {"error", "invalid_auth"}});
        const QJsonObject body = r.json();
        const QString channel = body.value("channel").toString();
        // Only the first letter is checked, and case counts: "C0CHAN" passes, while "#ops",
        // "c0chan" and a missing channel are refused and not recorded.
        if (!(channel.startsWith('U') || channel.startsWith('C') || channel.startsWith('D')))
            return R::json({{"ok", false}, {"error", "channel_not_found"}});
        // mid(5) drops "/api/", leaving "chat.postMessage". The post is stored before posted() is
        // emitted, so slots find it in the list.
        posts << Post{path.mid(5), body};
        Q_EMIT posted();
        return R::json({{"ok", true}, {"channel", channel}, {"ts", "1700000000.000100"}});
    }
    return R::json({{"ok", false}, {"error", "unknown_method"}}, 404);
}
