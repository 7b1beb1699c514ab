/*
 * Rejects a text at its first line break or NUL; empty passes.
 */
#include "util/rclone_config_text.h"

bool fitsOnRcloneConfigLine(const QString &text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0))
            return false;
    }
    return true;
}
