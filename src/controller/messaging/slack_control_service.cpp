/*
 * Runs the Slack socket connection as a chain of coroutines on one object. start() enters
 * _connectLoop, which polls the settings and calls _connect; that asks the web API for a socket
 * address, opens the socket and waits on a SlackHandshake. From then on socket signals drive the
 * work: a text frame goes to _handleMessage, which acknowledges it and passes commands to
 * SlackService, while a loss clears `_channel` and the connected state for the loop to notice when
 * it wakes. Code that resumes after a wait must first check that the service still exists.
 */
#include "controller/messaging/slack_control_service.h"

#include "controller/messaging/slack_service.h"
#include "service/messaging/slack_web_api.h"
#include "util/started_task.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <qcoro6/qcoro/qcorosignal.h>

namespace {

// The outcome of one socket's opening handshake: connected, or failed
// (an error, the socket closed or gone, or no answer within the limit).
class SlackHandshake : public QObject {
    Q_OBJECT
public:
    explicit SlackHandshake(QWebSocket *socket)
    {
        connect(socket, &QWebSocket::connected, this, [this] { settle(true); });
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) { settle(false); });
        connect(socket, &QWebSocket::disconnected, this, [this] { settle(false); });
        connect(socket, &QObject::destroyed, this, [this] { settle(false); });
    }

    QCoro::Task<bool> wait(Ms limit)
    {
        // The outcome may be known before anyone waits, for instance when open() fails at once.
        // settle() emits a single time, so waiting for the signal now would never end.
        if (_result)
            co_return *_result;
        const QPointer<Clock> limits = &Clock::forLimits();
        const auto timer = limits->callLater(limit, this, [this] { settle(false); });
        co_await qCoro(this, &SlackHandshake::settled);
        if (limits)
            limits->cancel(timer);
        co_return _result.value_or(false);
    }

Q_SIGNALS:
    void settled();

private:
    void settle(bool ok)
    {
        // The first outcome wins: a socket that connects and then drops still reports true, which
        // is why _connect looks at the socket's state again.
        if (_result)
            return;
        _result = ok;
        Q_EMIT settled();
    }
    std::optional<bool> _result;
};

// A JSON field that must be text when present: nullopt when absent, throws
// when of another type.
struct SlackNotText {};

std::optional<QString> slackTextField(const QJsonObject &o, const QString &name)
{
    const QJsonValue v = o.value(name);
    // A JSON null counts as absent. A number such as "user_id": 5 throws instead, and
    // _handleMessage then drops the rest of that message.
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw SlackNotText{};
    return v.toString();
}

} // namespace

SlackControlService::SlackControlService(SettingsGetter settings, StatusCallback status, QObject *parent)
    : QObject(parent), _getSettings(std::move(settings)), _onStatusChanged(std::move(status))
{
}

SlackControlService::~SlackControlService()
{
    _isRunning = false;
    // The signals are cut before the abort, so that closing the socket does not call back into an
    // object being destroyed.
    if (_channel) {
        _channel->disconnect(this);
        _channel->abort();
    }
}

bool SlackControlService::isConfigured(const SettingsState &s)
{
    return s.slackNotifyEnabled && !s.slackAppToken.isEmpty() && !s.slackBotToken.isEmpty()
           && !s.slackUserId.isEmpty();
}

QCoro::Task<> SlackControlService::start()
{
    // Set before the check below: a start() that follows stop() while the old loop still sleeps
    // revives that loop, and a second one is not begun beside it.
    _isRunning = true;
    if (_loopActive)
        co_return;
    co_await _connectLoop();
}

void SlackControlService::stop()
{
    _isRunning = false;
    _disconnect();
}

void SlackControlService::_setConnected(bool value)
{
    // Repeated calls with the same value are silent, so _disconnect() may be called at any time
    // without a false report to the callback.
    if (_isConnected == value)
        return;
    _isConnected = value;
    if (_onStatusChanged)
        _onStatusChanged(value);
}

void SlackControlService::_closeChannel()
{
    if (!_channel)
        return;
    QWebSocket *socket = _channel;
    // Cleared first, so that a _connect still waiting on this socket finds `socket != _channel`
    // and gives up. The handshake has its own connections, which the next step leaves in place, so
    // its wait still ends.
    _channel = nullptr;
    // Its late signals no longer reach this service.
    socket->disconnect(this);
    socket->close();
    socket->deleteLater();
}

void SlackControlService::_disconnect()
{
    _closeChannel();
    _setConnected(false);
}

// The token is taken by value because the coroutine outlives the call expression. A refused
// request, an address that is not allowed and an exception all give nullopt, which the loop treats
// as a failed attempt.
QCoro::Task<std::optional<QUrl>> SlackControlService::_getWssUrl(QString appToken)
{
    try {
        const SlackWebApi::Reply reply = co_await SlackWebApi::openConnection(appToken);
        if (!reply.ok())
            co_return std::nullopt;
        const QUrl url(reply.json().value(QLatin1String("url")).toString());
        if (!SlackWebApi::isSocketUrlAllowed(url))
            co_return std::nullopt;
        co_return url;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> SlackControlService::_connect(QString appToken)
{
    QPointer<SlackControlService> self(this);
    const std::optional<QUrl> url = co_await _getWssUrl(appToken);
    if (!self || !url || !_isRunning)
        co_return;
    _closeChannel();
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    _channel = socket;
    SlackHandshake handshake(socket);
    // Listening begins before the handshake, so nothing that arrives between
    // the handshake and this coroutine going on is missed (a socket lost in
    // that time leaves `_channel`).
    _listenToStream(socket);
    socket->open(*url);
    const bool ok = co_await handshake.wait(kHandshakeLimit);
    // This comparison comes before any use of `socket`, which may have been deleted during the
    // wait; `lost` and _closeChannel both clear or replace `_channel` first.
    if (!self || socket != _channel)
        co_return;
    if (!ok || !_isRunning || socket->state() != QAbstractSocket::ConnectedState) {
        _closeChannel();
        co_return;
    }
    _connectedAt = Clock::get().now();
    _setConnected(true);
}

void SlackControlService::_listenToStream(QWebSocket *socket)
{
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &message) {
        if (!_isRunning) {
            _disconnect();
            return;
        }
        _handleMessage(message);
    });
    // Binary frames are not Slack's; they are ignored.
    const auto lost = [this, socket] {
        // An error and a disconnect can both arrive for one loss. The first clears `_channel`, so
        // the second ends here, as does a signal from a socket already replaced.
        if (socket != _channel)
            return;
        _channel = nullptr;
        socket->disconnect(this);
        // Deleted later, not at once, because this runs inside a signal of the same socket.
        socket->deleteLater();
        _setConnected(false);
    };
    connect(socket, &QWebSocket::disconnected, this, lost);
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, lost);
}

void SlackControlService::_handleMessage(const QString &message)
{
    try {
        const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
        if (!doc.isObject())
            return;
        const QJsonObject envelope = doc.object();
        const std::optional<QString> envelopeId = slackTextField(envelope, QStringLiteral("envelope_id"));
        const QString type = slackTextField(envelope, QStringLiteral("type")).value_or(QString());
        if (type == QLatin1String("hello"))
            return;
        // Acknowledged before the payload is examined, so envelopes that lead to no command are
        // answered too. An id or type that is not text has already thrown and gets no
        // acknowledgement.
        if (envelopeId && _channel) {
            const QString ack = QString::fromUtf8(
                QJsonDocument(QJsonObject{{QStringLiteral("envelope_id"), *envelopeId}}).toJson(QJsonDocument::Compact));
            _channel->sendTextMessage(ack);
            Q_EMIT frameSent(ack);
        }
        if (type != QLatin1String("slash_commands") || !envelope.value(QLatin1String("payload")).isObject())
            return;
        // Slack sends an envelope again (same id, with "retry_attempt") when
        // it missed the acknowledgement: acknowledged above, run only once.
        if (envelopeId && !_handledEnvelopes.remember(*envelopeId))
            return;
        const QJsonObject payload = envelope.value(QLatin1String("payload")).toObject();
        const std::optional<QString> command = slackTextField(payload, QStringLiteral("command"));
        const std::optional<QString> text = slackTextField(payload, QStringLiteral("text"));
        const std::optional<QString> responseUrl = slackTextField(payload, QStringLiteral("response_url"));
        const std::optional<QString> channelId = slackTextField(payload, QStringLiteral("channel_id"));
        const std::optional<QString> userId = slackTextField(payload, QStringLiteral("user_id"));
        if (!command || !responseUrl || !channelId)
            return;
        // Answers go only to Slack's own host.
        if (!SlackWebApi::isResponseUrlAllowed(QUrl(*responseUrl)))
            return;
        // Read afresh for each command, so a changed member id applies without a reconnect. A
        // payload without a user id compares unequal and is refused as well.
        const SettingsState settings = _getSettings();
        if (userId != settings.slackUserId) {
            startTask(SlackService::sendSlackResponse(
                          *responseUrl, QJsonObject{{QStringLiteral("text"),
                                                     QStringLiteral("\u26A0\uFE0F You are not allowed to control this bot.")}}),
                      QStringLiteral("Answering a chat command"));
            return;
        }
        startTask(SlackService::handleCommand(*command, text, *responseUrl, *channelId, userId), QStringLiteral("Answering a chat command"));
    } catch (const SlackNotText &) {
    }
}

QCoro::Task<> SlackControlService::_connectLoop()
{
    QPointer<SlackControlService> self(this);
    _loopActive = true;
    _backoff = kFirstBackoff;
    while (self && _isRunning) {
        const SettingsState s = _getSettings();
        if (isConfigured(s)) {
            // Just the app token is compared, since it is what the socket was opened with; a new
            // bot token or member id leaves the connection up.
            if (_isConnected && _currentAppToken != s.slackAppToken) {
                _disconnect();
                co_await Clock::get().sleep(kTokenChangePause);
                if (!self)
                    co_return;
                _backoff = kFirstBackoff;
                // Back to the top to read the settings again, as they may have changed once more
                // during the pause.
                continue;
            }
            if (!_isConnected) {
                _currentAppToken = s.slackAppToken;
                co_await _connect(s.slackAppToken);
                if (!self)
                    co_return;
                Q_EMIT attemptDone(_isConnected);
                if (_isConnected) {
                    co_await Clock::get().sleep(kCheckInterval);
                    if (!self)
                        co_return;
                    // Still up after the first check, so the back-off is skipped. It is not reset
                    // here: a socket that keeps dropping soon after connecting must go on
                    // lengthening the waits.
                    if (_isConnected)
                        continue;
                }
                if (!_isRunning)
                    break;
                // A failed attempt or a quick loss.
                const Ms wait = _backoff;
                // The current wait was taken before doubling. After the 32 s wait the double would
                // be 64 s, which the clamp holds at 60 s.
                _backoff = std::clamp(_backoff * 2, kFirstBackoff, kMaxBackoff);
                co_await Clock::get().sleep(wait);
                if (!self)
                    co_return;
                continue;
            }
            // secsTo counts whole seconds, so the reset comes from 31 s on.
            if (_connectedAt && _connectedAt->secsTo(Clock::get().now()) > kStableSeconds)
                _backoff = kFirstBackoff;
        } else if (_isConnected) {
            // Switched off in the settings, but the loop itself keeps polling, so switching it on
            // again reconnects without another start().
            _disconnect();
        }
        co_await Clock::get().sleep(kCheckInterval);
        if (!self)
            co_return;
    }
    if (!self)
        co_return;
    _loopActive = false;
    _disconnect();
    Q_EMIT stopped();
}

#include "slack_control_service.moc"
