/*
 * Forms each request address from the base, the token and the method name, and sends it through
 * the shared WebApiCall. The two public methods just prepare their arguments; perform() checks the
 * address, sets the headers and awaits the reply.
 */
#include "util/messaging/telegram_bot_api.h"

#include "util/app_network.h"
#include "util/messaging/service_address.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace TelegramBotApi {

namespace {
WebApiCall::BaseAddress &base()
{
    static WebApiCall::BaseAddress address(QStringLiteral("https://api.telegram.org"));
    return address;
}

// The optional body picks the verb: a value, even an empty one, gives a JSON POST, and nullopt
// gives a GET.
QCoro::Task<Reply> perform(QString token, QString method, QByteArray query, std::optional<QByteArray> postBody,
                           Ms timeout)
{
    const QUrl url = ServiceAddress::join(baseAddress(), QStringLiteral("bot") + token + QLatin1Char('/') + method
                                                             + QString::fromLatin1(query));
    if (!ServiceAddress::isAllowed(url))
        co_return WebApiCall::refused(QStringLiteral("Telegram API"));
    QNetworkRequest request(url);
    if (postBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The token goes along as the secret to blank out, since an error text may quote the address.
    co_return co_await WebApiCall::send(appNetworkManager("telegram"), request, postBody ? "POST" : "GET",
                                        postBody.value_or(QByteArray()), timeout, token);
}
} // namespace

QString baseAddress()
{
    return base().get();
}

void setBaseAddressForTesting(const QString &address)
{
    base().setForTesting(address);
}

QCoro::Task<Reply> sendMessage(QString token, QString chatId, QString text)
{
    const QJsonObject body{{QStringLiteral("chat_id"), chatId},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("disable_web_page_preview"), true}};
    return perform(token, QStringLiteral("sendMessage"), QByteArray(),
                   QJsonDocument(body).toJson(QJsonDocument::Compact), kSendTimeout);
}

QCoro::Task<Reply> getUpdates(QString token, qint64 offset)
{
    // Offset 7 gives "?offset=7&timeout=25". Telegram may hold the request for those 25 seconds,
    // so the client's 35 leave ten for the answer to travel.
    const QByteArray query = "?offset=" + QByteArray::number(offset) + "&timeout=" + QByteArray::number(kPollSeconds);
    return perform(token, QStringLiteral("getUpdates"), query, std::nullopt, kPollClientTimeout);
}

} // namespace TelegramBotApi
