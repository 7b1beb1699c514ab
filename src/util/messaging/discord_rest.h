#pragma once

#include "util/clock.h"
#include "util/messaging/web_api_call.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The calls of Discord's REST API (version 10) the application makes. The
// bot token travels only in the Authorization header; interaction tokens are
// part of request addresses and are blanked out of every error text.
namespace DiscordRest {

// What one call brought back (see WebApiCall::Reply).
struct Reply : WebApiCall::Reply {
    bool ok() const { return status && *status >= 200 && *status < 300; }
    // A short reason for a failed call: Discord's "message" with the status
    // ("401: Unauthorized"), "HTTP <status>", or the network error.
    QString failureText() const;
};

// The API's base address: Discord's public host unless a test set another
// (loopback http is allowed; other plain http is refused).
QString baseAddress();
void setBaseAddressForTesting(const QString &address);

inline constexpr Ms kCallTimeout{30000};
// A call answered 429 waits what Discord asks (at most this long) and is
// sent again, at most kRateLimitRetries times.
inline constexpr Ms kLongestRateLimitWait{10000};
inline constexpr int kRateLimitRetries = 3;
// The longest content Discord takes in one message is 2,000 characters; the
// application sends pieces of at most this many.
inline constexpr int kPieceLength = 1800;

// PUT /applications/<app>/commands: replaces the application's global
// commands.
QCoro::Task<Reply> putGlobalCommands(QString applicationId, QString botToken, QJsonArray commands);
// GET /gateway/bot: the gateway address for this bot ("url").
QCoro::Task<Reply> gatewayBot(QString botToken);
// POST /users/@me/channels {"recipient_id"}: the direct-message channel with
// a user ("id" of the answer).
QCoro::Task<Reply> openDirectChannel(QString botToken, QString userId);
// POST /channels/<id>/messages: a message with text content, mentions off.
QCoro::Task<Reply> createMessage(QString botToken, QString channelId, QString content);
// POST /interactions/<id>/<token>/callback: the initial response of an
// interaction (`type` 4 a message, 5 a deferred one), flags as given.
QCoro::Task<Reply> interactionCallback(QString interactionId, QString interactionToken, int type, QString content,
                                       int flags);
// PATCH /webhooks/<app>/<token>/messages/@original: the content of a
// deferred response.
QCoro::Task<Reply> editOriginalResponse(QString applicationId, QString interactionToken, QString content);
// POST /webhooks/<app>/<token>: a follow-up message of an interaction.
QCoro::Task<Reply> followUp(QString applicationId, QString interactionToken, QString content, int flags);

} // namespace DiscordRest
