#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// One e-mail as it goes over SMTP: the sender, the recipients, the subject
// and a plain-text body with an optional HTML alternative.
struct MailMessage {
    QString fromAddress;
    QString fromName;
    QStringList to;
    QString subject;
    QString text;
    QString html; // empty: a plain-text message

    // The message in Internet message format (CRLF line ends, 7-bit clean):
    // header values lose their CR and LF, non-ASCII header words are
    // RFC 2047 encoded, the bodies are Base64 in UTF-8, and an HTML body makes
    // a multipart/alternative message with the text first. `date` and
    // `boundary` are fixed by tests; the defaults are now and a random one.
    QByteArray render(const QDateTime &date = QDateTime(), const QByteArray &boundary = QByteArray()) const;
};

namespace MailText {

// `value` with every CR and LF taken out (each replaced by a blank).
QString headerValue(const QString &value);

// An unstructured header value: kept as it is when printable ASCII, else
// one or more RFC 2047 encoded words (UTF-8, Base64), each at most 75
// characters, never splitting a character.
QByteArray encodeHeaderWords(const QString &value);

// Whether `address` can stand in an SMTP envelope: one "@" with a non-empty
// local part and a domain, and no blank, control character, angle bracket,
// comma, semicolon or quote anywhere.
bool isValidAddress(const QString &address);

} // namespace MailText
