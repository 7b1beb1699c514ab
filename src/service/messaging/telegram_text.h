#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// Text helpers of the chat messages.
namespace TelegramText {

// The byte text of chat messages and e-mails: "0 B" below 1, else the value
// divided by 1,024 while at least 1,024 (at most up to "PB"), with 0
// decimals from 100 up, 1 from 10 up, else 2 ("512 B" stays whole only when
// at least 100: 5 bytes give "5.00 B").
QString formatBytes(qint64 bytes);

// "remote:path" with one leading "/" of the path removed; "remote:" for an
// empty path, the path alone for an empty remote, "-" when both are empty.
QString joinRemoteAndPath(const QString &remote, const QString &path);

// The pieces a text is sent in: one piece up to `limit` characters; a longer
// text is cut at most `limit` characters after the start of each piece, at
// the last line break when that lies more than `minPiece` characters after
// the start (the next piece then begins with that line break), else at the
// limit (the last whole character before it: an emoji or a flag is never
// cut in two). Each piece loses its trailing white space.
QStringList chunks(const QString &text, int limit = 3800, int minPiece = 200);

// The most characters Telegram takes in one message.
inline constexpr int kMessageLimit = 4096;
// A reply to a command goes out in at most this many messages.
inline constexpr int kMaxReplyPieces = 5;
// Text from outside that a reply quotes (a job name typed in a command) is
// cut to this many characters.
inline constexpr int kExcerptLength = 64;

// `text` quoted in a reply: at most kExcerptLength characters, a longer
// text cut and ended with "…".
QString excerpt(const QString &text);

// `text` in at most `limit` characters: a longer text is cut and ends in a
// note that the rest was left out.
QString fitted(const QString &text, int limit);

// The pieces a reply is sent in: chunks(text, limit), at most `maxPieces`
// of them; when more would be needed, the last one kept ends in the note
// of fitted().
QStringList replyPieces(const QString &text, int limit, int maxPieces = kMaxReplyPieces);

// Local time in ISO-8601 form without a zone: "2026-01-05T09:00:00.123".
QString isoLocal(const QDateTime &time);

} // namespace TelegramText
