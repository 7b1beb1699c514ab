/*
 * Keeps one WebSocket session with Discord alive. open() asks the REST API for an address and
 * openSocket() connects to it; from then on onText() drives everything, since Hello starts the
 * heartbeat and chooses between identify and resume, and READY settles open(). _sessionId and _seq
 * carry the session from one socket to the next: whoever clears them makes the next Hello
 * identify. A socket is current only while _socket points to it, so code that drops one on purpose
 * clears or disconnects it first. _closed is the final stop that openSocket(), beat() and
 * scheduleReconnect() check.
 */
#include "service/messaging/discord_gateway.h"

#include "service/messaging/discord_rest.h"
#include "service/messaging/service_address.h"
#include "util/signal_latch.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

namespace {

namespace GatewayOp {
enum : int { dispatch = 0, heartbeat = 1, identify = 2, resume = 6, reconnect = 7, invalidSession = 9, hello = 10,
             heartbeatAck = 11 };
}

// Our own close code for a socket we drop to reconnect: anything but 1000
// and 1001 keeps the session resumable.
constexpr int kReconnectCloseCode = 4000;

// Whether the gateway address may be used: wss anywhere, ws only to this
// machine (the tests' fake gateway).
bool gatewayAddressAllowed(const QUrl &url)
{
    // ServiceAddress::isAllowed() is asked about the web form of the address: wss is checked as
    // https and ws as http, with host and port unchanged. Any other scheme is refused here, https
    // itself included.
    QUrl check(url);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("wss"))
        check.setScheme(QStringLiteral("https"));
    else if (scheme == QLatin1String("ws"))
        check.setScheme(QStringLiteral("http"));
    else
        return false;
    return ServiceAddress::isAllowed(check);
}

QUrl socketAddress(const QString &address)
{
    QUrl url(address);
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    // setQuery() replaces any query the address came with, so the first address and the resume
    // address ask for the same version and encoding.
    url.setQuery(QStringLiteral("v=10&encoding=json"));
    return url;
}

} // namespace

DiscordGateway::DiscordGateway(QString botToken, int intents, QObject *parent)
    : QObject(parent), _token(std::move(botToken)), _intents(intents)
{
}

DiscordGateway::~DiscordGateway()
{
    _closed = true;
    stopHeartbeat();
    // A timer id is cancelled on the clock that issued it: the reconnect and heartbeat timers come
    // from Clock::get(), the opening limit from Clock::forLimits().
    Clock::get().cancel(_reconnectTimer);
    Clock::forLimits().cancel(_openTimer);
    if (_socket) {
        // Disconnecting first keeps abort() from calling onSocketGone() on an object that is being
        // destroyed.
        _socket->disconnect(this);
        _socket->abort();
        delete _socket;
    }
}

bool DiscordGateway::isFatalCloseCode(int code)
{
    // 4004 authentication failed, 4010 invalid shard, 4011 sharding
    // required, 4012 invalid API version, 4013 invalid intents, 4014
    // disallowed intents.
    return code == 4004 || (code >= 4010 && code <= 4014);
}

bool DiscordGateway::endsSession(int code)
{
    // 4007 invalid sequence, 4009 session timed out.
    return code == 4007 || code == 4009;
}

QCoro::Task<DiscordGateway::OpenResult> DiscordGateway::open()
{
    // The object may be deleted while this coroutine is suspended, so `self` is tested after each
    // wait before a member is touched.
    QPointer<DiscordGateway> self(this);
    // _phase never goes back to idle, so a second call is turned away without disturbing the
    // first, even after a failure.
    if (_phase != Phase::idle)
        co_return OpenResult{false, std::nullopt, QStringLiteral("The gateway was opened before.")};
    _phase = Phase::opening;
    const DiscordRest::Reply reply = co_await DiscordRest::gatewayBot(_token);
    if (!self)
        co_return OpenResult{false, std::nullopt, QStringLiteral("closed")};
    if (_closed)
        co_return OpenResult{false, std::nullopt, QStringLiteral("closed")};
    if (!reply.ok()) {
        _phase = Phase::closed;
        _closed = true;
        OpenResult failed{false, std::nullopt, reply.failureText()};
        // The REST API refusing the token means what close code 4004 does.
        if (reply.status == 401)
            failed.closeCode = 4004;
        co_return failed;
    }
    // A body that is not JSON or has no "url" ends up as an empty text here and is refused
    // together with the disallowed addresses.
    const QString address =
        QJsonDocument::fromJson(reply.body).object().value(QLatin1String("url")).toString();
    if (address.isEmpty() || !gatewayAddressAllowed(QUrl(address))) {
        _phase = Phase::closed;
        _closed = true;
        co_return OpenResult{false, std::nullopt, QStringLiteral("The gateway address is not allowed.")};
    }
    _gatewayUrl = address;
    // The limit starts after the REST answer, so it covers only the time from opening the socket
    // to READY.
    _openTimer = Clock::forLimits().callLater(kConnectTimeout, this, [this]() {
        _openTimer = 0;
        settleOpen(OpenResult{false, std::nullopt, QStringLiteral("The gateway did not answer in time.")});
    });
    openSocket(_gatewayUrl);
    // openSettled goes out once. Waiting for it after the result is already there would never end,
    // so the stored result is checked first.
    if (!_openResult) {
        QCoro::Task<std::optional<std::tuple<>>> settled = awaitSignal(this, &DiscordGateway::openSettled);
        co_await settled;
    }
    if (!self)
        co_return OpenResult{false, std::nullopt, QStringLiteral("closed")};
    const OpenResult result = _openResult.value_or(OpenResult{false, std::nullopt, QStringLiteral("closed")});
    // Reached with _closed unset after a timeout or a non-fatal close before READY. A fatal close
    // code or close() has set _closed already, and close() then deals with the socket itself.
    if (!result.ok && !_closed) {
        // A failed opening leaves nothing running behind it.
        _closed = true;
        _phase = Phase::closed;
        stopHeartbeat();
        Clock::get().cancel(_reconnectTimer);
        if (_socket) {
            QWebSocket *socket = _socket;
            _socket = nullptr;
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
    }
    co_return result;
}

void DiscordGateway::settleOpen(OpenResult result)
{
    // The first outcome wins: READY, refusal, timeout and close() may all arrive here, and the
    // later ones change nothing.
    if (_phase != Phase::opening || _openResult)
        return;
    Clock::forLimits().cancel(_openTimer);
    _openTimer = 0;
    // Stored before the signal, because open() reads it as soon as it wakes.
    _openResult = result;
    if (result.ok)
        _phase = Phase::open;
    Q_EMIT openSettled();
}

QCoro::Task<> DiscordGateway::close()
{
    QPointer<DiscordGateway> self(this);
    if (_closed && !_socket)
        co_return;
    // Set before the socket is closed, so that onSocketGone() stops after its signal instead of
    // planning a reconnect.
    _closed = true;
    stopHeartbeat();
    Clock::get().cancel(_reconnectTimer);
    _reconnectTimer = 0;
    // Wakes an open() that is still waiting. It has to come before _phase becomes closed, since
    // settleOpen() ignores every phase but opening.
    settleOpen(OpenResult{false, std::nullopt, QStringLiteral("closed")});
    _phase = Phase::closed;
    _ready = false;
    if (!_socket)
        co_return;
    QWebSocket *socket = _socket;
    // An unconnected socket has no closing handshake to wait for, so it is discarded at once.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        _socket = nullptr;
        socket->deleteLater();
        co_return;
    }
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    // If the socket ended during close(), onSocketGone() has cleared _socket and socketGone has
    // already gone out, so there is nothing left to wait for.
    if (_socket) {
        QCoro::Task<std::optional<std::tuple<>>> gone =
            awaitSignal(this, &DiscordGateway::socketGone, Clock::forLimits().scaled(kCloseWait));
        co_await gone;
    }
    if (!self)
        co_return;
    // Still the same socket means that the peer did not finish the closing handshake within the
    // wait, so the connection is cut.
    if (_socket == socket) {
        _socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void DiscordGateway::openSocket(const QString &address)
{
    if (_closed)
        return;
    if (_socket) {
        QWebSocket *old = _socket;
        _socket = nullptr;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
    }
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _socket = socket;
    _ackPending = false;
    // The comparison ignores frames from a socket that has since been replaced; they must not
    // touch the sequence number or the session.
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &text) {
        if (socket == _socket)
            onText(text);
    });
    // The error path below may report the same socket again. onSocketGone() acts on the first
    // report only, because it clears _socket.
    connect(socket, &QWebSocket::disconnected, this, [this, socket]() { onSocketGone(socket); });
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
        // A refused or failed connection may end without "disconnected".
        QTimer::singleShot(0, this, [this, socket = QPointer<QWebSocket>(socket)]() {
            if (socket && socket->state() == QAbstractSocket::UnconnectedState)
                onSocketGone(socket);
        });
    });
    socket->open(socketAddress(address));
}

void DiscordGateway::send(const QJsonObject &payload)
{
    // Without a connected socket the payload is dropped silently; nothing is queued for the next
    // connection.
    if (_socket && _socket->state() == QAbstractSocket::ConnectedState)
        _socket->sendTextMessage(QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
}

void DiscordGateway::sendIdentify()
{
    const QJsonObject properties{{QStringLiteral("os"), QSysInfo::kernelType()},
                                 {QStringLiteral("browser"), QStringLiteral("tarnvale")},
                                 {QStringLiteral("device"), QStringLiteral("tarnvale")}};
    send(QJsonObject{{QStringLiteral("op"), GatewayOp::identify},
                     {QStringLiteral("d"), QJsonObject{{QStringLiteral("token"), _token},
                                                       {QStringLiteral("intents"), _intents},
                                                       {QStringLiteral("properties"), properties}}}});
}

void DiscordGateway::sendResume()
{
    // onText() calls this only when _seq has a value, so the 0 is just a fallback.
    send(QJsonObject{{QStringLiteral("op"), GatewayOp::resume},
                     {QStringLiteral("d"), QJsonObject{{QStringLiteral("token"), _token},
                                                       {QStringLiteral("session_id"), _sessionId},
                                                       {QStringLiteral("seq"), _seq.value_or(0)}}}});
}

void DiscordGateway::scheduleBeat(Ms delay)
{
    Clock::get().cancel(_beatTimer);
    _beatTimer = Clock::get().callLater(delay, this, [this]() {
        // Cleared before beat(), which schedules the next beat and stores a new id here.
        _beatTimer = 0;
        beat();
    });
}

void DiscordGateway::stopHeartbeat()
{
    Clock::get().cancel(_beatTimer);
    _beatTimer = 0;
    // A beat left unanswered on the old connection must not make the first beat on the next one
    // look overdue.
    _ackPending = false;
}

void DiscordGateway::beat()
{
    if (!_socket || _closed)
        return;
    // Each beat checks the one before it. With an interval of 40,000 ms, a beat sent at 10,000 ms
    // and not acknowledged leads to a restart at 50,000 ms.
    if (_ackPending) {
        // No acknowledgement since the last heartbeat: the connection is
        // dead without knowing it. Drop it and resume on a new one.
        restartSocket(Ms(0), true);
        return;
    }
    // The beat carries the last sequence number seen, or null before the first numbered payload.
    send(QJsonObject{{QStringLiteral("op"), GatewayOp::heartbeat},
                     {QStringLiteral("d"), _seq ? QJsonValue(*_seq) : QJsonValue(QJsonValue::Null)}});
    _ackPending = true;
    Q_EMIT heartbeatSent();
    scheduleBeat(_heartbeatInterval);
}

void DiscordGateway::onText(const QString &text)
{
    // Text that is not a JSON object becomes an empty object and is ignored.
    const QJsonObject payload = QJsonDocument::fromJson(text.toUtf8()).object();
    if (payload.isEmpty())
        return;
    // The sequence number only goes up within a session: a lower one (a
    // replayed or forged dispatch) would make a resume ask for events again.
    const QJsonValue s = payload.value(QLatin1String("s"));
    // Payloads with a null or absent "s" leave the number alone. With _seq at 7, an "s" of 5 keeps
    // 7 and an "s" of 9 sets 9.
    if (s.isDouble() && (!_seq || qint64(s.toDouble()) > *_seq))
        _seq = qint64(s.toDouble());
    const QJsonValue d = payload.value(QLatin1String("d"));
    // A missing "op" reads as -1 and falls to the default; a fallback of 0 would pass for a
    // dispatch.
    switch (payload.value(QLatin1String("op")).toInt(-1)) {
    case GatewayOp::hello: {
        const qint64 interval = qint64(d.toObject().value(QLatin1String("heartbeat_interval")).toDouble());
        // A missing or tiny interval is raised to 1,000 ms, as an interval of 0 would send beats
        // without pause.
        _heartbeatInterval = Ms(std::max<qint64>(interval, 1000));
        // The first beat comes after a random part of the interval, as the
        // gateway asks, so many clients do not beat at once.
        scheduleBeat(Ms(qint64(double(_heartbeatInterval.count()) * QRandomGenerator::global()->generateDouble())));
        // A resume needs both the session id and a sequence number; with either missing, a new
        // session is begun.
        if (!_sessionId.isEmpty() && _seq)
            sendResume();
        else
            sendIdentify();
        break;
    }
    case GatewayOp::heartbeatAck:
        _ackPending = false;
        break;
    case GatewayOp::heartbeat:
        // The gateway asks for a beat now; the schedule stays.
        send(QJsonObject{{QStringLiteral("op"), GatewayOp::heartbeat},
                         {QStringLiteral("d"), _seq ? QJsonValue(*_seq) : QJsonValue(QJsonValue::Null)}});
        // _ackPending is not set here, since only the beats sent by beat() are checked for an
        // answer.
        Q_EMIT heartbeatSent();
        break;
    case GatewayOp::reconnect:
        restartSocket(Ms(0), true);
        break;
    case GatewayOp::invalidSession:
        if (d.toBool()) {
            restartSocket(Ms(0), true);
        } else {
            _sessionId.clear();
            _resumeUrl.clear();
            _seq.reset();
            // bounded(4000) gives 0 to 3,999, so the wait is 1,000 to 4,999 ms. With the session
            // cleared, the new socket goes to _gatewayUrl and identifies.
            restartSocket(Ms(1000 + QRandomGenerator::global()->bounded(4000)), false);
        }
        break;
    case GatewayOp::dispatch: {
        const QString type = payload.value(QLatin1String("t")).toString();
        const QJsonObject data = d.toObject();
        if (type == QLatin1String("READY")) {
            _sessionId = data.value(QLatin1String("session_id")).toString();
            _resumeUrl = data.value(QLatin1String("resume_gateway_url")).toString();
            // A resume address that is not allowed is forgotten, not fatal: scheduleReconnect()
            // then falls back to _gatewayUrl.
            if (!_resumeUrl.isEmpty() && !gatewayAddressAllowed(QUrl(_resumeUrl)))
                _resumeUrl.clear();
            _ready = true;
            _everReady = true;
            // A working session resets the growing wait, so the next loss starts again at one
            // second.
            _nextLossWait = Ms(1000);
            settleOpen(OpenResult{true, std::nullopt, QString()});
            Q_EMIT ready(data);
        } else if (type == QLatin1String("RESUMED")) {
            _ready = true;
            _nextLossWait = Ms(1000);
            Q_EMIT resumed();
        } else if (type == QLatin1String("INTERACTION_CREATE")) {
            Q_EMIT interactionCreate(data);
        }
        // Other dispatch types have no signal, but their sequence number was recorded above, which
        // a later resume relies on.
        break;
    }
    default:
        break;
    }
}

void DiscordGateway::restartSocket(Ms delay, bool resumeSession)
{
    if (!resumeSession) {
        _sessionId.clear();
        _seq.reset();
    }
    stopHeartbeat();
    const bool wasReady = _ready;
    // Cleared before the signal, so a slot that asks isReady() gets the new state.
    _ready = false;
    if (wasReady)
        Q_EMIT connectionLost();
    QWebSocket *socket = _socket;
    // From here the old socket is no longer ours: it finishes closing and deletes itself while a
    // new one is set up. open() is not settled by this, so its time limit keeps running across
    // restarts.
    _socket = nullptr;
    if (socket) {
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            socket->close(QWebSocketProtocol::CloseCode(kReconnectCloseCode), QStringLiteral("reconnect"));
            // A peer that does not answer the close is dropped.
            Clock::forLimits().callLater(kCloseWait, socket, [socket]() { socket->abort(); });
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    scheduleReconnect(delay);
}

void DiscordGateway::scheduleReconnect(Ms delay)
{
    if (_closed)
        return;
    Clock::get().cancel(_reconnectTimer);
    _reconnectTimer = 0;
    const auto reconnectNow = [this]() {
        _reconnectTimer = 0;
        // close() may have run since this was planned, and the zero-delay shot below has no id
        // that could be cancelled.
        if (_closed)
            return;
        // The same test as at Hello, so the resume address is used only when a resume will be
        // sent.
        const bool resumable = !_sessionId.isEmpty() && _seq;
        openSocket(resumable && !_resumeUrl.isEmpty() ? _resumeUrl : _gatewayUrl);
    };
    // Reconnect and resumable Invalid Session ask for a new socket at once.
    if (delay.count() == 0)
        QTimer::singleShot(0, this, reconnectNow);
    else
        _reconnectTimer = Clock::get().callLater(delay, this, reconnectNow);
}

void DiscordGateway::onSocketGone(QWebSocket *socket)
{
    if (!socket || socket != _socket)
        return;
    const int code = int(socket->closeCode());
    const QString reason = socket->closeReason();
    _socket = nullptr;
    socket->disconnect(this);
    socket->deleteLater();
    stopHeartbeat();
    const bool wasReady = _ready;
    _ready = false;
    // Emitted for wanted closes too, since close() waits for it; _socket is already null, so
    // close() will not drop it twice.
    Q_EMIT socketGone();
    if (_closed)
        return;
    if (isFatalCloseCode(code)) {
        // A refusal is reported once: through the result of open() while that is still waiting,
        // through fatalClose() afterwards.
        _closed = true;
        if (_phase == Phase::opening) {
            settleOpen(OpenResult{false, code, reason});
            _phase = Phase::closed;
            return;
        }
        _phase = Phase::closed;
        Q_EMIT fatalClose(code, reason);
        return;
    }
    if (endsSession(code)) {
        _sessionId.clear();
        _seq.reset();
    }
    if (_phase == Phase::opening && !_everReady) {
        // Refused before the first READY: the owner tries again later.
        settleOpen(OpenResult{false, code, reason.isEmpty() ? QStringLiteral("The gateway closed the connection.")
                                                            : reason});
        return;
    }
    if (wasReady)
        Q_EMIT connectionLost();
    // This loss uses the current wait and the next one gets double, up to the limit: 1,000, 2,000,
    // 4,000 and so on to 32,000, then 60,000 instead of 64,000 ms.
    const Ms wait = _nextLossWait;
    _nextLossWait = std::min(_nextLossWait * 2, kLongestReconnectWait);
    scheduleReconnect(wait);
}
