/*
 * Packs a short extension into one int, which the string form merely prints, so both reject the
 * same characters.
 */
#include "util/extension_codec.h"

#include <stdexcept>

int ExtensionCodec::extToId(const QString &ext)
{
    static const QString alphabet = QStringLiteral(" 0123456789abcdefghijklmnopqrstuvwxyz");
    const QString text = ext.toLower().left(4).rightJustified(4, QLatin1Char(' '));
    int id = 0;
    for (const QChar c : text) {
        const int pos = alphabet.indexOf(c);
        if (pos < 0)
            throw std::invalid_argument(QStringLiteral("Invalid character in extension: %1").arg(c).toStdString());
        // The blank is digit 0, so padding adds nothing: "7z" gives 8 * 37 + 36 = 332.
        id = id * 37 + pos;
    }
    return id;
}

QString ExtensionCodec::extToIdString(const QString &ext)
{
    return QString::number(extToId(ext));
}
