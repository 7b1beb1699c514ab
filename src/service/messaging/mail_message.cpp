/*
 * Turns a MailMessage into the bytes that go to the mail server. render() writes the headers in
 * order, then a blank line, then either one Base64 text body or a text part and an HTML part
 * between boundary lines. Text that enters a header first passes through headerValue(), directly
 * or by way of encodeHeaderWords(), because a raw line break would end the header early.
 * isValidAddress() is a separate check that render() does not call, so callers must apply it
 * themselves.
 */
#include "service/messaging/mail_message.h"

#include "util/secure_random.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace MailText {

// The CRLF pair is replaced first so that it yields one blank: "a\r\nb" becomes "a b", where the
// single replacements alone would leave two.
QString headerValue(const QString &value)
{
    QString out = value;
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

namespace {
// True for an empty string. A tab lies below 0x20, so a value holding one gets encoded rather than
// sent as it is.
bool isPlainAscii(const QString &s)
{
    for (QChar c : s) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

QByteArray encodedWord(const QByteArray &utf8)
{
    return QByteArrayLiteral("=?UTF-8?B?") + utf8.toBase64() + QByteArrayLiteral("?=");
}

// Breaks the Base64 into lines of at most 76 characters, the MIME limit, each ended by CRLF. Empty
// data gives no line at all.
QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray out;
    // Two bytes for each full line and two for a shorter last one: 100 bytes give 136 characters
    // in lines of 76 and 60, so 136 + 2 + 2 = 140 are reserved.
    out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        out += b64.mid(i, 76);
        out += "\r\n";
    }
    return out;
}

QByteArray rfc2822Date(const QDateTime &date)
{
    const QDateTime local = date.toLocalTime();
    // The C locale keeps the day and month names English, as the mail date format demands,
    // whatever the interface language is.
    const QLocale c = QLocale::c();
    // In minutes. The sign is written separately and both fields use the absolute value, since
    // division and remainder of a negative number would each bring their own minus: -210 becomes
    // "-0330".
    const int offset = local.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    return (c.toString(local, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")) + zone).toLatin1();
}

QByteArray header(const char *name, const QByteArray &value)
{
    return QByteArray(name) + ": " + value + "\r\n";
}
} // namespace

QByteArray encodeHeaderWords(const QString &value)
{
    const QString clean = headerValue(value);
    if (isPlainAscii(clean))
        return clean.toLatin1();
    // 75 characters per word: "=?UTF-8?B?" + base64 + "?=" leaves 63 for
    // the Base64, i.e. 45 bytes of UTF-8.
    QList<QByteArray> words;
    // Collects whole characters until the next one would exceed 45 bytes. 45 bytes make 60 Base64
    // characters, 72 with the wrapper; 46 would make 64 and so 76, one over the limit. With
    // two-byte letters a word therefore closes after 22 of them, at 44 bytes.
    QByteArray current;
    for (qsizetype i = 0; i < clean.size();) {
        // A surrogate pair is taken as one unit, because either half converted alone has no valid
        // UTF-8 form.
        const qsizetype len = (clean.at(i).isHighSurrogate() && i + 1 < clean.size()) ? 2 : 1;
        const QByteArray bytes = clean.mid(i, len).toUtf8();
        if (current.size() + bytes.size() > 45) {
            words << encodedWord(current);
            current.clear();
        }
        current += bytes;
        i += len;
    }
    if (!current.isEmpty())
        words << encodedWord(current);
    // Each further word goes on a folded line starting with a blank. Mail readers drop the white
    // space between adjacent encoded words, so the text joins up again without gaps.
    return words.join("\r\n ");
}

bool isValidAddress(const QString &address)
{
    // Excluding "@" on both sides allows exactly one. "$" also matches before a final line feed,
    // so "a@b\n" gets past this pattern and is refused by the u < 0x21 test in the loop.
    static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    if (!shape.match(address).hasMatch())
        return false;
    for (QChar c : address) {
        const ushort u = c.unicode();
        if (u < 0x21 || u == 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char(',')
            || c == QLatin1Char(';') || c == QLatin1Char('"') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

} // namespace MailText

QByteArray MailMessage::render(const QDateTime &date, const QByteArray &boundary) const
{
    using namespace MailText;
    // The address is only stripped of line breaks, not encoded, so non-ASCII characters in it
    // would go out as raw UTF-8.
    const QByteArray from = headerValue(fromAddress).toUtf8();
    QByteArray out;
    out += header("Date", rfc2822Date(date.isValid() ? date : QDateTime::currentDateTime()));
    const QByteArray name = fromName.isEmpty() ? QByteArray() : encodeHeaderWords(fromName);
    out += header("From", name.isEmpty() ? QByteArray("<" + from + ">") : name + " <" + from + ">");
    QList<QByteArray> rcpts;
    for (const QString &r : to)
        rcpts << "<" + headerValue(r).toUtf8() + ">";
    out += header("To", rcpts.join(",\r\n "));
    out += header("Subject", encodeHeaderWords(subject));
    // The Message-ID takes the part after the last "@" of the sender address, or "localhost" when
    // there is none; its random left part keeps the IDs distinct.
    const QString domain = from.contains('@') ? QString::fromUtf8(from.mid(from.lastIndexOf('@') + 1))
                                              : QStringLiteral("localhost");
    out += header("Message-ID",
                  "<" + secureRandomBytes(16).toHex() + "@" + headerValue(domain).toUtf8() + ">");
    out += header("MIME-Version", "1.0");
    const QByteArray textPart = base64Lines(text.toUtf8());
    if (html.isEmpty()) {
        out += header("Content-Type", "text/plain; charset=UTF-8");
        out += header("Content-Transfer-Encoding", "base64");
        out += "\r\n";
        out += textPart;
        return out;
    }
    // "=_" cannot occur in Base64 text, so no body line can be mistaken for a boundary. The value
    // is quoted in the header because "=" is not allowed in an unquoted parameter.
    const QByteArray b = boundary.isEmpty() ? "=_tv_" + secureRandomBytes(12).toHex() : boundary;
    out += header("Content-Type", "multipart/alternative; boundary=\"" + b + "\"");
    out += "\r\n";
    out += "--" + b + "\r\n";
    out += header("Content-Type", "text/plain; charset=UTF-8");
    out += header("Content-Transfer-Encoding", "base64");
    out += "\r\n" + textPart;
    // Readers show the last alternative they support, which is why the HTML part follows the text
    // part.
    out += "--" + b + "\r\n";
    out += header("Content-Type", "text/html; charset=UTF-8");
    out += header("Content-Transfer-Encoding", "base64");
    out += "\r\n" + base64Lines(html.toUtf8());
    // The trailing "--" marks the end of the whole multipart body.
    out += "--" + b + "--\r\n";
    return out;
}
