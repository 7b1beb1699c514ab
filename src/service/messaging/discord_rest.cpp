/*
 * Makes the calls to Discord's HTTP API that the bot needs. Each public function only builds a
 * verb, a path and a JSON body; call() checks the address, sends the request, waits out rate
 * limits and returns a Reply. Failures come back as values: a Reply without a status means that no
 * HTTP answer arrived, and failureText() turns either kind into a text. Calls made for the bot
 * send its token as a header, while interaction calls carry their own token in the path and name
 * it as the secret to keep out of error texts.
 */
#include "service/messaging/discord_rest.h"

#include "util/app_network.h"
#include "service/messaging/service_address.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro6/qcoro/qcoronetworkreply.h>

#include <memory>

namespace DiscordRest {

namespace {

QString &baseOverride()
{
    // One address for the whole process; empty means that baseAddress() uses the default.
    static QString address;
    return address;
}

QNetworkAccessManager &discordNetwork()
{
    return appNetworkManager("discord");
}

struct DiscordReplyDeleter {
    void operator()(QNetworkReply *r) const
    {
        // The coroutine may resume from inside one of the reply's own signals, where deleting it
        // directly would be unsafe.
        if (r)
            r->deleteLater();
    }
};

// How long a 429 answer asks to wait: "retry_after" (seconds, may have
// decimals) of the body, else the Retry-After header; nullopt when neither.
std::optional<Ms> rateLimitWait(const QByteArray &body, const QByteArray &header)
{
    const QJsonValue v = QJsonDocument::fromJson(body).object().value(QLatin1String("retry_after"));
    // Negative means that no wait was given, which keeps it apart from a real wait of 0.
    double seconds = -1;
    if (v.isDouble())
        seconds = v.toDouble();
    else if (!header.isEmpty())
        seconds = header.toDouble();
    if (seconds < 0)
        return std::nullopt;
    // Whole milliseconds, with the rest cut off: 1.5 seconds become 1,500 ms.
    return Ms(qint64(seconds * 1000));
}

// The mentions a message may ping: none. Texts carry job names and chat
// input, which must not notify anyone.
QJsonObject noMentions()
{
    return QJsonObject{{QStringLiteral("parse"), QJsonArray()}};
}

QJsonObject messageBody(const QString &content, std::optional<int> flags)
{
    QJsonObject body{{QStringLiteral("content"), content}, {QStringLiteral("allowed_mentions"), noMentions()}};
    // Without flags the key is left out altogether rather than sent as 0.
    if (flags)
        body.insert(QStringLiteral("flags"), *flags);
    return body;
}

// One call. `secret` is a part of the address that error texts must not
// show (an interaction token).
QCoro::Task<Reply> call(QByteArray verb, QString path, QString botToken, std::optional<QJsonValue> body,
                        QString secret)
{
    // The parameters are values, not references, because the public functions return this task
    // without awaiting it, and their own arguments are gone while it is suspended.
    const QUrl url = ServiceAddress::join(baseAddress(), QStringLiteral("api/v10/") + path);
    // Checked before any request is built, so neither token goes to an address that is not
    // allowed.
    if (!ServiceAddress::isAllowed(url))
        co_return Reply{std::nullopt, {}, QStringLiteral("The Discord API address is not allowed.")};
    QByteArray payload;
    if (body) {
        payload = body->isArray() ? QJsonDocument(body->toArray()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(body->toObject()).toJson(QJsonDocument::Compact);
    }
    // The first try is attempt 0, so at most kRateLimitRetries + 1 requests are sent. Only a 429
    // is repeated; each round builds a new request with its own timeout.
    for (int attempt = 0;; ++attempt) {
        QNetworkRequest request(url);
        request.setTransferTimeout(int(Clock::get().scaled(kCallTimeout).count()));
        if (!botToken.isEmpty())
            request.setRawHeader("Authorization", "Bot " + botToken.toUtf8());
        if (body)
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        std::unique_ptr<QNetworkReply, DiscordReplyDeleter> reply(
            discordNetwork().sendCustomRequest(request, verb, payload));
        co_await reply.get();
        Reply out;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status means that the request ended without an HTTP answer, for instance on a
        // timeout. `out.status` stays empty, which is how callers tell this from a refusal.
        if (!status.isValid()) {
            // Network error texts can quote the address, and with it an interaction token.
            out.error = ServiceAddress::redact(reply->errorString(), secret);
            if (out.error.isEmpty())
                out.error = QStringLiteral("network error");
            co_return out;
        }
        out.status = status.toInt();
        out.body = reply->readAll();
        // Every other status, errors included, goes back with its body for the caller to judge.
        if (*out.status != 429 || attempt >= kRateLimitRetries)
            co_return out;
        const std::optional<Ms> wait = rateLimitWait(out.body, reply->rawHeader("Retry-After"));
        // Without a stated wait, or with one that is too long, the caller gets the 429 itself
        // instead of being held up.
        if (!wait || *wait > kLongestRateLimitWait)
            co_return out;
        // Releases the finished reply before the sleep instead of holding it through the wait.
        reply.reset();
        co_await Clock::get().sleep(*wait);
    }
}

} // namespace

QString Reply::failureText() const
{
    if (!status)
        return error.isEmpty() ? QStringLiteral("network error") : error;
    // A body that is not a JSON object gives an empty message, so a 502 with an HTML page reads
    // "HTTP 502". A 403 with the message "Missing Access" reads "403: Missing Access".
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString message = o.value(QLatin1String("message")).toString();
    // Discord's own messages may already begin with the status ("401: Unauthorized").
    if (message.startsWith(QString::number(*status) + QLatin1Char(':')))
        return message;
    if (!message.isEmpty())
        return QStringLiteral("%1: %2").arg(*status).arg(message);
    return QStringLiteral("HTTP %1").arg(*status);
}

QString baseAddress()
{
    return baseOverride().isEmpty() ? QStringLiteral("https://discord.com") : baseOverride();
}

void setBaseAddressForTesting(const QString &address)
{
    // An empty address brings the default back. Calls that have already started keep the address
    // they joined.
    baseOverride() = address;
}

QCoro::Task<Reply> putGlobalCommands(QString applicationId, QString botToken, QJsonArray commands)
{
    // PUT replaces the application's whole list of global commands, so `commands` must hold all
    // that should remain.
    return call("PUT", QStringLiteral("applications/%1/commands").arg(applicationId), botToken,
                QJsonValue(commands), QString());
}

QCoro::Task<Reply> gatewayBot(QString botToken)
{
    return call("GET", QStringLiteral("gateway/bot"), botToken, std::nullopt, QString());
}

QCoro::Task<Reply> openDirectChannel(QString botToken, QString userId)
{
    // The answer describes the channel, whose id createMessage() needs for a direct message.
    return call("POST", QStringLiteral("users/@me/channels"), botToken,
                QJsonValue(QJsonObject{{QStringLiteral("recipient_id"), userId}}), QString());
}

QCoro::Task<Reply> createMessage(QString botToken, QString channelId, QString content)
{
    return call("POST", QStringLiteral("channels/%1/messages").arg(channelId), botToken,
                QJsonValue(messageBody(content, std::nullopt)), QString());
}

QCoro::Task<Reply> interactionCallback(QString interactionId, QString interactionToken, int type, QString content,
                                       int flags)
{
    // For type 5 only the flags are sent and `content` is ignored; other types send a full message
    // body.
    QJsonObject data = type == 5 ? QJsonObject{{QStringLiteral("flags"), flags}} : messageBody(content, flags);
    const QJsonObject body{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
    // The empty bot token leaves the Authorization header out, as the token in the path identifies
    // the call. Passing both values to one arg() fills them in a single pass, so a "%2" inside the
    // first is not replaced.
    return call("POST", QStringLiteral("interactions/%1/%2/callback").arg(interactionId, interactionToken), QString(),
                QJsonValue(body), interactionToken);
}

QCoro::Task<Reply> editOriginalResponse(QString applicationId, QString interactionToken, QString content)
{
    return call("PATCH",
                QStringLiteral("webhooks/%1/%2/messages/@original").arg(applicationId, interactionToken), QString(),
                QJsonValue(messageBody(content, std::nullopt)), interactionToken);
}

QCoro::Task<Reply> followUp(QString applicationId, QString interactionToken, QString content, int flags)
{
    // Unlike editOriginalResponse(), this posts a further message, so it takes flags of its own.
    return call("POST", QStringLiteral("webhooks/%1/%2").arg(applicationId, interactionToken), QString(),
                QJsonValue(messageBody(content, flags)), interactionToken);
}

} // namespace DiscordRest
