#pragma once

#include "util/clock.h"
#include "util/messaging/web_api_call.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The two methods of the Telegram Bot API the application uses. The token
// is part of every request address; it is blanked out of every error text
// these calls give back.
namespace TelegramBotApi {

// What one call brought back; an error text never holds the token.
using Reply = WebApiCall::Reply;

// The API's base address: Telegram's public endpoint unless a test set
// another one (loopback http is allowed; other plain http is refused).
QString baseAddress();
void setBaseAddressForTesting(const QString &address);

inline constexpr Ms kSendTimeout{30000};
inline constexpr int kPollSeconds = 25;
inline constexpr Ms kPollClientTimeout{35000};

// POST "/bot<token>/sendMessage" {chat_id, text, disable_web_page_preview}.
QCoro::Task<Reply> sendMessage(QString token, QString chatId, QString text);

// GET "/bot<token>/getUpdates?offset=<offset>&timeout=25", given up after
// 35 s (the clock's scale applies).
QCoro::Task<Reply> getUpdates(QString token, qint64 offset);

} // namespace TelegramBotApi
