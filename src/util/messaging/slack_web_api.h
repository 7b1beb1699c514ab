#pragma once

#include "util/clock.h"
#include "util/messaging/web_api_call.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The Slack Web API calls the application makes, and the rules for the
// addresses Slack hands us. Tokens travel only in the Authorization header;
// no error text of these calls carries one.
namespace SlackWebApi {

// What one call brought back (see WebApiCall::Reply).
struct Reply : WebApiCall::Reply {
    // Status 200 and "ok": true.
    bool ok() const;
};

// The API's base address: Slack's public endpoint unless a test set another
// one (loopback http is allowed; other plain http is refused).
QString baseAddress();
void setBaseAddressForTesting(const QString &address);

inline constexpr Ms kRequestTimeout{30000};

// POST "/api/<method>" with the bearer token and a JSON body
// ("chat.postMessage", "chat.postEphemeral").
QCoro::Task<Reply> postJson(QString method, QString token, QJsonObject body);

// POST "/api/apps.connections.open" with the app token, form content type
// and no body: the reply's "url" is the Socket Mode address.
QCoro::Task<Reply> openConnection(QString appToken);

// POST of `body` as JSON to a slash command's response URL, without
// authorisation. Nothing is sent to an address isResponseUrlAllowed refuses.
QCoro::Task<Reply> postResponse(QUrl responseUrl, QJsonObject body);

// Whether a slash command's response URL may be answered: the scheme of the
// configured API address (https; plain http only for a loopback fake), its
// host or a sub-domain of it (Slack answers on hooks.<host>), and its port.
bool isResponseUrlAllowed(const QUrl &url);

// Whether a Socket Mode address from apps.connections.open may be opened:
// wss anywhere, plain ws only to this machine.
bool isSocketUrlAllowed(const QUrl &url);

} // namespace SlackWebApi
