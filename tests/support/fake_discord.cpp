/*
 * Plays the server side of Discord for tests: a WebSocket gateway and a REST API, both on local
 * ports. The gateway greets each new socket, records what arrives in onText() and answers by
 * opcode, with a session id and sequence number shared by all its sockets. The API routes each
 * HTTP request through answer(), which records it in public lists and signals the test. Scripted
 * fields such as identifyCloseCodes and rateLimits are used up one entry per request. The two meet
 * in the gateway lookup, where the API hands out the gateway's url(), so the gateway has to be
 * listening by then.
 */
#include "fake_discord.h"

#include <QJsonDocument>
#include <QWebSocket>
#include <QWebSocketServer>

// --- the gateway -----------------------------------------------------------------

FakeDiscordGateway::FakeDiscordGateway(QByteArray botToken, QObject *parent)
    : QObject(parent), _server(new QWebSocketServer(QStringLiteral("fake-gateway"), QWebSocketServer::NonSecureMode, this)),
      _token(std::move(botToken))
{
    connect(_server, &QWebSocketServer::newConnection, this, &FakeDiscordGateway::onNewConnection);
}

FakeDiscordGateway::~FakeDiscordGateway()
{
    for (const QPointer<QWebSocket> &s : std::as_const(_sockets)) {
        if (s) {
            // abort() can emit disconnected, whose lambda would append a close code and emit
            // socketClosed from an object that is being destroyed, so the connections are cut
            // first.
            s->disconnect(this);
            s->abort();
        }
    }
    _server->close();
}

bool FakeDiscordGateway::listen()
{
    // Port 0 lets the system pick a free port, so url() is of use only after this call has
    // succeeded.
    return _server->listen(QHostAddress::LocalHost, 0);
}

QString FakeDiscordGateway::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(_server->serverPort());
}

QList<QJsonObject> FakeDiscordGateway::payloads(int op) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &p : received) {
        // The default of -1 keeps a payload without a numeric "op" from counting as op 0.
        if (p.value(QLatin1String("op")).toInt(-1) == op)
            out << p;
    }
    return out;
}

int FakeDiscordGateway::openSockets() const
{
    int n = 0;
    for (const QPointer<QWebSocket> &s : _sockets)
        n += s && s->state() == QAbstractSocket::ConnectedState;
    // Entries are not removed from _sockets when a connection ends, so each one is checked for a
    // deleted socket and for its state.
    return n;
}

void FakeDiscordGateway::onNewConnection()
{
    while (QWebSocket *socket = _server->nextPendingConnection()) {
        // A pending socket starts out as a child of the server; from here on the gateway owns it.
        // Appending keeps _sockets ordered from oldest to newest, which the senders rely on when
        // they search from the back.
        socket->setParent(this);
        _sockets << socket;
        const QUrl url = socket->requestUrl();
        // The question mark is added even when the query is empty: a plain "/" is recorded as
        // "/?".
        socketPaths << url.path() + QLatin1Char('?') + url.query();
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onText(socket, text); });
        // Every disconnect adds one entry to clientCloseCodes, also when the close began on this
        // side.
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() {
            clientCloseCodes << int(socket->closeCode());
            Q_EMIT socketClosed();
        });
        // Hello (op 10) goes out at once, after the handlers are connected. It carries
        // heartbeatIntervalMs as it is at this moment, so a test has to set that before the client
        // connects.
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(QJsonObject{
            {"op", 10}, {"d", QJsonObject{{"heartbeat_interval", heartbeatIntervalMs}}}, {"s", QJsonValue()},
            {"t", QJsonValue()}}).toJson(QJsonDocument::Compact)));
        Q_EMIT socketOpened();
    }
}

void FakeDiscordGateway::onText(QWebSocket *socket, const QString &text)
{
    // Text that is no JSON object becomes an empty payload: it is still recorded, gets op -1 and
    // is not answered.
    const QJsonObject payload = QJsonDocument::fromJson(text.toUtf8()).object();
    received << payload;
    const int op = payload.value(QLatin1String("op")).toInt(-1);
    const QJsonObject d = payload.value(QLatin1String("d")).toObject();
    const auto sendTo = [socket](const QJsonObject &o) {
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    };
    if (op == 1) {
        if (ackHeartbeats)
            sendTo(QJsonObject{{"op", 11}});
    } else if (op == 2) {
        // The token is checked before the script, so a wrong token does not use up a scripted
        // close code. With identifyCloseCodes {4014, 4000} the first two valid Identify payloads
        // are closed with those codes and the third gets READY.
        if (d.value(QLatin1String("token")).toString().toUtf8() != _token) {
            socket->close(QWebSocketProtocol::CloseCode(4004), QStringLiteral("Authentication failed."));
        } else if (!identifyCloseCodes.empty()) {
            const int code = identifyCloseCodes.front();
            identifyCloseCodes.pop_front();
            socket->close(QWebSocketProtocol::CloseCode(code), code == 4014 ? QStringLiteral("Disallowed intent(s).")
                                                                             : QStringLiteral("Closed."));
        } else {
            _sessionId = QStringLiteral("session-%1").arg(++_sessions);
            // A new session counts from the start: READY carries s = 1 and the next dispatch s =
            // 2.
            _seq = 0;
            sendTo(QJsonObject{{"op", 0},
                               {"t", "READY"},
                               {"s", ++_seq},
                               {"d", QJsonObject{{"v", 10},
                                                 {"session_id", _sessionId},
                                                 {"resume_gateway_url", url()},
                                                 {"user", QJsonObject{{"id", "900"}, {"username", "tarn-bot"}}},
                                                 {"application", QJsonObject{{"id", "555"}}}}}});
        }
    } else if (op == 6) {
        // This tests whether a value is set, not the value itself: a stored false also leads to
        // Invalid Session, sent with d = false. The reset lets the following Resume succeed.
        if (invalidSessionOnResume) {
            const bool resumable = *invalidSessionOnResume;
            invalidSessionOnResume.reset();
            sendTo(QJsonObject{{"op", 9}, {"d", resumable}});
        } else {
            // RESUMED continues the session's count. After READY and two dispatches _seq is 3, so
            // it carries s = 4.
            sendTo(QJsonObject{{"op", 0}, {"t", "RESUMED"}, {"s", ++_seq}, {"d", QJsonObject()}});
        }
    }
    // Emitted last, so a slot connected to it runs after the payload has been recorded and the
    // answer handed to the socket.
    Q_EMIT payloadReceived(payload);
}

void FakeDiscordGateway::dispatch(const QString &type, const QJsonObject &data)
{
    // The number is used up only if the event was sent. With _seq at 3 and no open socket, the
    // event is dropped and the next one still gets 4.
    if (dispatchWithSequence(type, data, _seq + 1))
        ++_seq;
}

bool FakeDiscordGateway::dispatchWithSequence(const QString &type, const QJsonObject &data, qint64 sequence)
{
    // Searches from the back for the newest connected socket, since after a reconnect an older one
    // may still be listed or even open.
    for (auto it = _sockets.rbegin(); it != _sockets.rend(); ++it) {
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState) {
            (*it)->sendTextMessage(QString::fromUtf8(
                QJsonDocument(QJsonObject{{"op", 0}, {"t", type}, {"s", sequence}, {"d", data}})
                    .toJson(QJsonDocument::Compact)));
            return true;
        }
    }
    return false;
}

void FakeDiscordGateway::sendOp(int op, const QJsonValue &d)
{
    // Picks the socket as dispatchWithSequence() does, but the payload has no "s" or "t", the
    // count stays as it is, and without a connected socket nothing happens.
    for (auto it = _sockets.rbegin(); it != _sockets.rend(); ++it) {
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState) {
            (*it)->sendTextMessage(
                QString::fromUtf8(QJsonDocument(QJsonObject{{"op", op}, {"d", d}}).toJson(QJsonDocument::Compact)));
            return;
        }
    }
}

void FakeDiscordGateway::closeWith(int code, const QString &reason)
{
    // Unlike the sending methods, this reaches every connected socket, not just the newest.
    for (const QPointer<QWebSocket> &s : std::as_const(_sockets)) {
        if (s && s->state() == QAbstractSocket::ConnectedState)
            s->close(QWebSocketProtocol::CloseCode(code), reason);
    }
}

void FakeDiscordGateway::dropConnection()
{
    for (const QPointer<QWebSocket> &s : std::as_const(_sockets)) {
        if (s && s->state() == QAbstractSocket::ConnectedState)
            s->abort();
    }
}

// --- the REST API ------------------------------------------------------------------

QString FakeDiscordApi::Reply::content() const
{
    // A callback wraps its message in "data", while edits and follow-ups hold it at the top level
    // of the body.
    const QJsonObject data = kind == QLatin1String("callback") ? body.value(QLatin1String("data")).toObject() : body;
    return data.value(QLatin1String("content")).toString();
}

int FakeDiscordApi::Reply::flags() const
{
    const QJsonObject data = kind == QLatin1String("callback") ? body.value(QLatin1String("data")).toObject() : body;
    return data.value(QLatin1String("flags")).toInt();
}

FakeDiscordApi::FakeDiscordApi(QByteArray botToken, FakeDiscordGateway *gateway, QObject *parent)
    : QObject(parent), _token(std::move(botToken)), _gateway(gateway)
{
    // The HTTP server asks its handler last, so a fixed or scripted response there takes
    // precedence over answer().
    _server.setHandler([this](const FakeHttpServer::Request &r) { return answer(r); });
}

QStringList FakeDiscordApi::replyContents() const
{
    QStringList out;
    for (const Reply &r : replies)
        out << r.content();
    return out;
}

FakeHttpServer::Response FakeDiscordApi::answer(const FakeHttpServer::Request &r)
{
    using R = FakeHttpServer::Response;
    // Decoding first lets "%40original" match "@original" below.
    // "/api/v10/webhooks/555/tok/messages/@original" leaves five parts in rest, with the
    // interaction's token at rest[2].
    const QString path = QUrl::fromPercentEncoding(r.pathOnly());
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 3 || parts[0] != QLatin1String("api") || parts[1] != QLatin1String("v10"))
        return R::json({{"message", "404: Not Found"}, {"code", 0}}, 404);
    const QStringList rest = parts.mid(2);
    const bool authorised = r.header("authorization") == "Bot " + _token;
    const auto unauthorised = [] { return R::json({{"message", "401: Unauthorized"}, {"code", 0}}, 401); };

    // Interaction replies carry their own token and no bot authorisation.
    if (rest.size() == 4 && rest[0] == QLatin1String("interactions") && rest[3] == QLatin1String("callback") &&
        r.method == "POST") {
        const QJsonObject body = r.json();
        replies << Reply{QStringLiteral("callback"), rest[1], rest[2], body.value("type").toInt(), body};
        // The signal comes after the reply is recorded but before the HTTP response is written, so
        // a slot can read replies while the client is still waiting.
        Q_EMIT replied();
        return R::text(QByteArray(), 204);
    }
    if (rest.size() >= 3 && rest[0] == QLatin1String("webhooks")) {
        const QJsonObject body = r.json();
        if (rest.size() == 5 && r.method == "PATCH" && rest[4] == QLatin1String("@original")) {
            replies << Reply{QStringLiteral("edit"), QString(), rest[2], 0, body};
            Q_EMIT replied();
            return R::json({{"id", "700"}, {"content", body.value("content")}});
        }
        if (rest.size() == 3 && r.method == "POST") {
            replies << Reply{QStringLiteral("followup"), QString(), rest[2], 0, body};
            Q_EMIT replied();
            // The size already includes this reply: a follow-up after one callback is the second
            // entry and gets id 702.
            return R::json({{"id", QString::number(700 + replies.size())}, {"content", body.value("content")}});
        }
    }
    // Every route below needs the bot token. The interaction and webhook routes have to stay above
    // this check, and a webhook request that matched neither of them ends up here as well.
    if (!authorised)
        return unauthorised();
    if (rest == QStringList{"gateway", "bot"} && r.method == "GET") {
        ++gatewayLookups;
        // _gateway is a QPointer, so a gateway destroyed before the API yields an empty url
        // instead of a dangling access.
        return R::json({{"url", _gateway ? _gateway->url() : QString()},
                        {"shards", 1},
                        {"session_start_limit", QJsonObject{{"total", 1000}, {"remaining", 999}}}});
    }
    if (rest.size() == 3 && rest[0] == QLatin1String("applications") && rest[2] == QLatin1String("commands") &&
        r.method == "PUT") {
        // The three lists grow together, so one index describes one registration in all of them.
        commandPuts << QJsonDocument::fromJson(r.body).array();
        commandPutPaths << path;
        commandPutAuth << QString::fromUtf8(r.header("authorization"));
        return R::jsonValue(commandPuts.last());
    }
    if (rest == QStringList{"users", "@me", "channels"} && r.method == "POST") {
        const QString user = r.json().value("recipient_id").toString();
        if (!reachableUsers.contains(user))
            return R::json({{"message", "Cannot send messages to this user"}, {"code", 50007}}, 400);
        // User "42" gets channel "dm-42", which then shows up as the channelId of messages posted
        // there.
        return R::json({{"id", "dm-" + user}, {"type", 1}});
    }
    if (rest.size() == 3 && rest[0] == QLatin1String("channels") && rest[2] == QLatin1String("messages") &&
        r.method == "POST") {
        // The limit is applied before the body is looked at and the refused message is not
        // recorded. With rateLimits {0.5} the first post gets 429 and its repeat is accepted.
        if (!rateLimits.empty()) {
            const double wait = rateLimits.front();
            rateLimits.pop_front();
            return R::json({{"message", "You are being rate limited."}, {"retry_after", wait}, {"global", false}}, 429);
        }
        const QJsonObject body = r.json();
        // size() counts UTF-16 units, so a character outside the basic plane counts as two.
        // Exactly 2000 units still pass.
        if (body.value("content").toString().size() > 2000)
            return R::json({{"message", "Invalid Form Body"}, {"code", 50035}}, 400);
        messages << Message{rest[1], body};
        Q_EMIT messageCreated();
        return R::json({{"id", QString::number(800 + messages.size())}, {"channel_id", rest[1]}});
    }
    return R::json({{"message", "404: Not Found"}, {"code", 0}}, 404);
}
