/*
 * Prepares text for Slack messages and reads whole numbers from command arguments. Both functions
 * are stateless and independent of each other.
 */
#include "service/messaging/slack_text.h"

#include <QRegularExpression>

namespace SlackText {

// Works in a single pass, so the "&" of an inserted entity is not escaped again: "a<b" becomes
// "a&lt;b". Text that is already escaped does get escaped once more.
QString escape(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            out += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

// The patterns decide the base, so "010" is 10 and "0x1F" is 31. A signed hex number such as
// "-0x10" fits neither pattern, and a value outside the qint64 range clears ok; both give nullopt,
// as does an empty argument.
std::optional<qint64> parseInteger(const QString &argument)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression hex(QStringLiteral("^0[xX][0-9a-fA-F]+$"));
    const QString t = argument.trimmed();
    bool ok = false;
    qint64 value = 0;
    if (decimal.match(t).hasMatch())
        value = t.toLongLong(&ok, 10);
    else if (hex.match(t).hasMatch())
        value = t.mid(2).toLongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace SlackText
