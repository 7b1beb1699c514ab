/*
 * Builds each request's path and JSON body and passes them to one coroutine, call(), which checks
 * the address, sends, and resends after a 429. Functions given a bot token authorise through the
 * header and pass an empty secret; the interaction functions do the reverse, passing no bot token
 * and naming the interaction token as the secret. The base address is shared by all of them and
 * read once per call, so a test has to set it before calling.
 */
#include "util/messaging/discord_rest.h"

#include "util/app_network.h"
#include "util/messaging/service_address.h"

#include <QJsonDocument>

namespace DiscordRest {

namespace {

WebApiCall::BaseAddress &base()
{
    static WebApiCall::BaseAddress address(QStringLiteral("https://discord.com"));
    return address;
}

// How long a 429 answer asks to wait: "retry_after" (seconds, may have
// decimals) of the body, else the Retry-After header; nullopt when neither.
std::optional<Ms> rateLimitWait(const QByteArray &body, const QByteArray &header)
{
    const QJsonValue v = QJsonDocument::fromJson(body).object().value(QLatin1String("retry_after"));
    // A negative value stands for no usable wait; a numeric "retry_after" wins over the header.
    double seconds = -1;
    if (v.isDouble())
        seconds = v.toDouble();
    else if (!header.isEmpty())
        seconds = header.toDouble();
    if (seconds < 0)
        return std::nullopt;
    // Fractions of a millisecond are cut off: 0.3337 s becomes 333 ms.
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
    // Without a value the key is left out altogether, while a value of 0 is still written.
    if (flags)
        body.insert(QStringLiteral("flags"), *flags);
    return body;
}

// One call. `secret` is a part of the address that error texts must not
// show (an interaction token).
QCoro::Task<Reply> call(QByteArray verb, QString path, QString botToken, std::optional<QJsonValue> body,
                        QString secret)
{
    // The parameters are taken by value because the coroutine still uses them after it suspends,
    // when a caller's temporaries are gone.
    const QUrl url = ServiceAddress::join(baseAddress(), QStringLiteral("api/v10/") + path);
    if (!ServiceAddress::isAllowed(url))
        co_return Reply{WebApiCall::refused(QStringLiteral("Discord API"))};
    QByteArray payload;
    if (body) {
        // QJsonDocument takes only an array or an object, so any value that is not an array is
        // sent as an object.
        payload = body->isArray() ? QJsonDocument(body->toArray()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(body->toObject()).toJson(QJsonDocument::Compact);
    }
    // `attempt` counts resends: with kRateLimitRetries at 3 it runs from 0 to 3, four sends at
    // most.
    for (int attempt = 0;; ++attempt) {
        QNetworkRequest request(url);
        if (!botToken.isEmpty())
            request.setRawHeader("Authorization", "Bot " + botToken.toUtf8());
        if (body)
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        WebApiCall::Reply reply =
            co_await WebApiCall::send(appNetworkManager("discord"), request, verb, payload, kCallTimeout, secret);
        Reply out{std::move(reply)};
        if (!out.status || *out.status != 429 || attempt >= kRateLimitRetries)
            co_return out;
        const std::optional<Ms> wait = rateLimitWait(out.body, out.retryAfter);
        // A wait of exactly 10,000 ms is still honoured; a longer or absent one hands the 429 to
        // the caller.
        if (!wait || *wait > kLongestRateLimitWait)
            co_return out;
        co_await Clock::get().sleep(*wait);
    }
}

} // namespace

QString Reply::failureText() const
{
    if (!status)
        return error.isEmpty() ? QStringLiteral("network error") : error;
    // A body that is not a JSON object yields an empty message and ends at the plain "HTTP" text.
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString message = o.value(QLatin1String("message")).toString();
    // Discord's own messages may already begin with the status ("401: Unauthorized").
    if (message.startsWith(QString::number(*status) + QLatin1Char(':')))
        return message;
    // The status is filled in first, so a "%1" inside Discord's message stays literal. Status 403
    // with "Missing Access" gives "403: Missing Access".
    if (!message.isEmpty())
        return QStringLiteral("%1: %2").arg(*status).arg(message);
    return QStringLiteral("HTTP %1").arg(*status);
}

QString baseAddress()
{
    return base().get();
}

void setBaseAddressForTesting(const QString &address)
{
    base().setForTesting(address);
}

QCoro::Task<Reply> putGlobalCommands(QString applicationId, QString botToken, QJsonArray commands)
{
    // An empty array still counts as a body and goes out as "[]".
    return call("PUT", QStringLiteral("applications/%1/commands").arg(applicationId), botToken,
                QJsonValue(commands), QString());
}

QCoro::Task<Reply> gatewayBot(QString botToken)
{
    return call("GET", QStringLiteral("gateway/bot"), botToken, std::nullopt, QString());
}

QCoro::Task<Reply> openDirectChannel(QString botToken, QString userId)
{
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
    // A deferred response (type 5) carries flags alone and ignores `content`; editOriginalResponse
    // supplies the text later.
    QJsonObject data = type == 5 ? QJsonObject{{QStringLiteral("flags"), flags}} : messageBody(content, flags);
    const QJsonObject body{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
    // Both ids are filled in by a single arg() call, so a "%" sequence in the first cannot swallow
    // the second.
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
    // `flags` always reaches the body here, even when 0, unlike in createMessage.
    return call("POST", QStringLiteral("webhooks/%1/%2").arg(applicationId, interactionToken), QString(),
                QJsonValue(messageBody(content, flags)), interactionToken);
}

} // namespace DiscordRest
