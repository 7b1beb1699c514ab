#pragma once

#include <QString>

#include <optional>

// Text helpers of the Slack messages (the byte text, the join of remote and
// path and the local time stamp are the chat services' shared ones in
// telegram_text.h).
namespace SlackText {

// The most characters Slack keeps of a message's text.
inline constexpr int kTextLimit = 40000;

// `text` safe to put into a Slack message: "&", "<" and ">" written as
// Slack's entities, so a job name cannot form a link, a mention or a
// channel-wide notification.
QString escape(const QString &text);

// A command argument read as an integer: trimmed, decimal with an optional
// "+" or "-" sign, or hexadecimal with a "0x" prefix; nullopt otherwise.
std::optional<qint64> parseInteger(const QString &argument);

} // namespace SlackText
