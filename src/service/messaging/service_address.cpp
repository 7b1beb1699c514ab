/*
 * Decides where service requests may go, builds their addresses and strips secrets from texts. The
 * functions are independent and keep no state; in particular join() does not check its result, so
 * a caller must pass it to isAllowed() before sending.
 */
#include "service/messaging/service_address.h"

#include <QHostAddress>

namespace ServiceAddress {

bool isAllowed(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QUrl join(const QString &base, const QString &path)
{
    QString b = base.trimmed();
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    QString p = path;
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    return QUrl(b + QLatin1Char('/') + p);
}

QString redact(QString text, const QString &secret)
{
    if (secret.isEmpty())
        return text;
    // The plain form goes first, then the encoded one if it differs: "12:ab" is also looked for as
    // "12%3Aab".
    text.replace(secret, QStringLiteral("***"));
    // Qt's error strings may carry the address percent-encoded.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    if (encoded != secret)
        text.replace(encoded, QStringLiteral("***"));
    return text;
}

} // namespace ServiceAddress
