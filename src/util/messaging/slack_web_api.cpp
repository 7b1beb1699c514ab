/*
 * Builds Slack requests on one replaceable base address and sends them through the shared
 * WebApiCall. Each sending function checks its target first and answers with a refusal, without
 * touching the network, when the address is not allowed; otherwise it sets the headers and awaits
 * post(). The two URL predicates judge the addresses Slack hands over, one for replies to commands
 * and one for sockets.
 */
#include "util/messaging/slack_web_api.h"

#include "util/app_network.h"
#include "util/messaging/service_address.h"

#include <QHostAddress>
#include <QJsonDocument>

namespace SlackWebApi {

namespace {
WebApiCall::BaseAddress &base()
{
    static WebApiCall::BaseAddress address(QStringLiteral("https://slack.com"));
    return address;
}

QCoro::Task<Reply> post(QNetworkRequest request, QByteArray body)
{
    // The shared call knows nothing of Slack's "ok" field, so its reply is moved into the derived
    // type that does.
    WebApiCall::Reply reply = co_await WebApiCall::send(appNetworkManager("slack"), request, "POST", body, kRequestTimeout);
    co_return Reply{std::move(reply)};
}

QUrl methodUrl(const QString &method)
{
    return ServiceAddress::join(baseAddress(), QStringLiteral("api/") + method);
}

Reply refused(const QString &what)
{
    return Reply{WebApiCall::refused(what)};
}

bool isLoopbackHost(const QString &host)
{
    // QHostAddress parses literals, not names, so localhost is matched as text; another host name
    // gives a null address below and counts as not loopback.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

bool Reply::ok() const
{
    // Slack can report a failure with status 200, so both conditions are needed; a missing or
    // non-boolean "ok" reads as false.
    return status == 200 && json().value(QLatin1String("ok")).toBool() == true;
}

QString baseAddress()
{
    return base().get();
}

void setBaseAddressForTesting(const QString &address)
{
    base().setForTesting(address);
}

QCoro::Task<Reply> postJson(QString method, QString token, QJsonObject body)
{
    const QUrl url = methodUrl(method);
    if (!ServiceAddress::isAllowed(url))
        co_return refused(QStringLiteral("Slack API"));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    co_return co_await post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QCoro::Task<Reply> openConnection(QString appToken)
{
    const QUrl url = methodUrl(QStringLiteral("apps.connections.open"));
    if (!ServiceAddress::isAllowed(url))
        co_return refused(QStringLiteral("Slack API"));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + appToken.toUtf8());
    request.setRawHeader("Content-type", "application/x-www-form-urlencoded");
    co_return co_await post(request, QByteArray());
}

QCoro::Task<Reply> postResponse(QUrl responseUrl, QJsonObject body)
{
    if (!isResponseUrlAllowed(responseUrl))
        co_return refused(QStringLiteral("response"));
    QNetworkRequest request(responseUrl);
    request.setRawHeader("Content-Type", "application/json");
    co_return co_await post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

bool isResponseUrlAllowed(const QUrl &url)
{
    const QUrl base(baseAddress());
    if (!ServiceAddress::isAllowed(url) || !ServiceAddress::isAllowed(base))
        return false;
    if (url.scheme().toLower() != base.scheme().toLower() || !url.userInfo().isEmpty())
        return false;
    // The dot makes the suffix match whole labels: hooks.<base host> passes, while my<base host>
    // does not.
    const QString host = url.host().toLower();
    const QString baseHost = base.host().toLower();
    if (host != baseHost && !host.endsWith(QLatin1Char('.') + baseHost))
        return false;
    // A URL without a port stands for its scheme's default, so https with no port equals https
    // with 443.
    const int defaultPort = base.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    return url.port(defaultPort) == base.port(defaultPort);
}

bool isSocketUrlAllowed(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("wss"))
        return true;
    return scheme == QLatin1String("ws") && isLoopbackHost(url.host());
}

} // namespace SlackWebApi
