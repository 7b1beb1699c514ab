/*
 * Sends one HTTP request and turns its outcome into a plain Reply. When the server answers, the
 * Reply holds status, body and retry header, even for a status such as 404; otherwise it holds an
 * error text with the secret redacted.
 */
#include "service/messaging/web_api_call.h"

#include "service/messaging/service_address.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

#include <qcoro6/qcoro/qcoronetworkreply.h>

namespace WebApiCall {

namespace {
// Deletes through the event loop, because the coroutine may resume inside a signal of the very
// reply it then drops.
struct ReplyDeleter {
    void operator()(QNetworkReply *r) const
    {
        if (r)
            r->deleteLater();
    }
};
} // namespace

QJsonObject Reply::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QCoro::Task<Reply> send(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body,
                        Ms timeout, QString secret)
{
    request.setTransferTimeout(int(Clock::forLimits().scaled(timeout).count()));
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
    if (verb == "GET")
        reply.reset(network.get(request));
    else if (verb == "POST")
        reply.reset(network.post(request, body));
    else
        reply.reset(network.sendCustomRequest(request, verb, body));
    co_await reply.get();
    Reply out;
    // This attribute is set only when an HTTP response arrived, so it separates an answer from a
    // failed connection or a timeout.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        out.status = status.toInt();
        out.body = reply->readAll();
        out.retryAfter = reply->rawHeader("Retry-After");
    } else {
        out.error = ServiceAddress::redact(reply->errorString(), secret);
        if (out.error.isEmpty())
            out.error = QStringLiteral("network error");
    }
    co_return out;
}

Reply refused(const QString &what)
{
    return Reply{std::nullopt, {}, QStringLiteral("The %1 address is not allowed.").arg(what), {}};
}

} // namespace WebApiCall
