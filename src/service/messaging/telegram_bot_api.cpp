/*
 * Calls Telegram's Bot API for sending a message and for fetching updates. Both public calls only
 * assemble their arguments; perform() builds and checks the address, sends the request and turns
 * the outcome into a Reply. The bot token is part of the request path, so error texts are redacted
 * before they leave perform(). As with a test override, the base address is read anew for each
 * request.
 */
#include "service/messaging/telegram_bot_api.h"

#include "util/app_network.h"
#include "service/messaging/service_address.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro6/qcoro/qcoronetworkreply.h>

namespace TelegramBotApi {

namespace {
QString &baseOverride()
{
    static QString address;
    return address;
}

QNetworkAccessManager &telegramNetwork()
{
    return appNetworkManager("telegram");
}

// Deletion is deferred because the coroutine may resume inside one of the reply's own signals.
struct TelegramReplyDeleter {
    void operator()(QNetworkReply *r) const
    {
        if (r)
            r->deleteLater();
    }
};

// Every argument is a copy held in the coroutine frame, so the callers' local values may go while
// the request is under way.
QCoro::Task<Reply> perform(QString token, QString method, QByteArray query, std::optional<QByteArray> postBody,
                           Ms timeout)
{
    const QUrl url = ServiceAddress::join(baseAddress(), QStringLiteral("bot") + token + QLatin1Char('/') + method
                                                             + QString::fromLatin1(query));
    if (!ServiceAddress::isAllowed(url))
        co_return Reply{std::nullopt, {}, QStringLiteral("The Telegram API address is not allowed.")};
    QNetworkRequest request(url);
    request.setTransferTimeout(int(Clock::get().scaled(timeout).count()));
    std::unique_ptr<QNetworkReply, TelegramReplyDeleter> reply;
    // The presence of a body, not its content, chooses POST; without one the arguments travel in
    // the query of a GET.
    if (postBody) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        reply.reset(telegramNetwork().post(request, *postBody));
    } else {
        reply.reset(telegramNetwork().get(request));
    }
    co_await reply.get();
    Reply out;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any HTTP status counts as an answer, so a refusal such as 401 arrives with its body and no
    // error text. Only a request without a status fills error.
    if (status.isValid()) {
        out.status = status.toInt();
        out.body = reply->readAll();
    } else {
        // Qt's error text can contain the full address and with it the token.
        out.error = ServiceAddress::redact(reply->errorString(), token);
        if (out.error.isEmpty())
            out.error = QStringLiteral("network error");
    }
    co_return out;
}
} // namespace

QString baseAddress()
{
    return baseOverride().isEmpty() ? QStringLiteral("https://api.telegram.org") : baseOverride();
}

void setBaseAddressForTesting(const QString &address)
{
    baseOverride() = address;
}

// Sends plain text: no parse mode is set, so characters such as "*" or "_" need no escaping. Link
// previews are switched off.
QCoro::Task<Reply> sendMessage(QString token, QString chatId, QString text)
{
    const QJsonObject body{{QStringLiteral("chat_id"), chatId},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("disable_web_page_preview"), true}};
    return perform(token, QStringLiteral("sendMessage"), QByteArray(),
                   QJsonDocument(body).toJson(QJsonDocument::Compact), kSendTimeout);
}

// A long poll: Telegram holds the request for up to kPollSeconds while nothing is waiting, hence a
// client timeout separate from the one for sending. Passing the last handled update's id plus one
// also confirms the earlier updates, which are then not delivered again.
QCoro::Task<Reply> getUpdates(QString token, qint64 offset)
{
    const QByteArray query = "?offset=" + QByteArray::number(offset) + "&timeout=" + QByteArray::number(kPollSeconds);
    return perform(token, QStringLiteral("getUpdates"), query, std::nullopt, kPollClientTimeout);
}

} // namespace TelegramBotApi
