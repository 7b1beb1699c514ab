/*
 * Sends requests to Slack's Web API and to the response addresses Slack hands out, and judges
 * which addresses may be used. Each public call builds its URL, checks it, and only then fills in
 * a request for the shared post() helper. The result is a Reply holding either an HTTP status with
 * a body or an error text. The base address, which a test can override, is shared by building the
 * method URLs and by checking the response URLs.
 */
#include "service/messaging/slack_web_api.h"

#include "util/app_network.h"
#include "service/messaging/service_address.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

#include <qcoro6/qcoro/qcoronetworkreply.h>

namespace SlackWebApi {

namespace {
// Empty means no override, in which case baseAddress() answers with the public Slack address.
QString &baseOverride()
{
    static QString address;
    return address;
}

QNetworkAccessManager &slackNetwork()
{
    return appNetworkManager("slack");
}

// The waiting coroutine can resume from within the reply's own finished signal, where deleting the
// object directly is not allowed; deleteLater() puts it off to the event loop.
struct SlackReplyDeleter {
    void operator()(QNetworkReply *r) const
    {
        if (r)
            r->deleteLater();
    }
};

// Takes its arguments by value because they must live in the coroutine frame across the wait.
QCoro::Task<Reply> post(QNetworkRequest request, QByteArray body)
{
    request.setTransferTimeout(int(Clock::get().scaled(kRequestTimeout).count()));
    std::unique_ptr<QNetworkReply, SlackReplyDeleter> reply(slackNetwork().post(request, body));
    co_await reply.get();
    Reply out;
    // A status means that a server answered, so even a 404 or 429 comes back with its body and an
    // empty error. Without one the request failed on the way, and error is made non-empty so that
    // the caller has a text to show.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        out.status = status.toInt();
        out.body = reply->readAll();
    } else {
        out.error = reply->errorString();
        if (out.error.isEmpty())
            out.error = QStringLiteral("network error");
    }
    co_return out;
}

QUrl methodUrl(const QString &method)
{
    return ServiceAddress::join(baseAddress(), QStringLiteral("api/") + method);
}

// Has no status, like a network failure, so ok() is false for it too.
Reply refused(const QString &what)
{
    return Reply{std::nullopt, {}, QStringLiteral("The %1 address is not allowed.").arg(what)};
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
} // namespace

// A body that is not a JSON object gives an empty object, so lookups in it fall back to their
// defaults.
QJsonObject Reply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// Both tests are needed: Slack reports most failures, such as a bad channel, with HTTP 200 and
// "ok": false in the body.
bool Reply::ok() const
{
    return status == 200 && json().value(QLatin1String("ok")).toBool() == true;
}

QString baseAddress()
{
    return baseOverride().isEmpty() ? QStringLiteral("https://slack.com") : baseOverride();
}

void setBaseAddressForTesting(const QString &address)
{
    baseOverride() = address;
}

QCoro::Task<Reply> postJson(QString method, QString token, QJsonObject body)
{
    const QUrl url = methodUrl(method);
    // Checked before the token is put into a request, so it is not sent to a refused address.
    if (!ServiceAddress::isAllowed(url))
        co_return refused(QStringLiteral("Slack API"));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    co_return co_await post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Uses the app-level token, not the bot token. The call has no arguments, hence the empty form
// body; on success Slack's JSON carries the WebSocket address to connect to.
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

// No Authorization header is set, since a Slack response URL carries its own permission.
QCoro::Task<Reply> postResponse(QUrl responseUrl, QJsonObject body)
{
    if (!isResponseUrlAllowed(responseUrl))
        co_return refused(QStringLiteral("response"));
    QNetworkRequest request(responseUrl);
    request.setRawHeader("Content-Type", "application/json");
    co_return co_await post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Measured against the current base address, so an override for tests also moves what is accepted
// here.
bool isResponseUrlAllowed(const QUrl &url)
{
    const QUrl base(baseAddress());
    if (!ServiceAddress::isAllowed(url) || !ServiceAddress::isAllowed(base))
        return false;
    // The scheme must equal the base's, and a user name or password in the URL is refused.
    if (url.scheme().toLower() != base.scheme().toLower() || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host().toLower();
    const QString baseHost = base.host().toLower();
    // The leading dot makes this match whole labels: "hooks.slack.com" passes for the base
    // "slack.com", "myslack.com" does not.
    if (host != baseHost && !host.endsWith(QLatin1Char('.') + baseHost))
        return false;
    const int defaultPort = base.scheme().toLower() == QLatin1String("https") ? 443 : 80;
    return url.port(defaultPort) == base.port(defaultPort);
}

// wss is accepted for any host; unencrypted ws only for this machine.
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
