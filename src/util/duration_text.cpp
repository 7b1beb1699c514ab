/*
 * Splits seconds by integer division: 3,725 gives 1, 2 and 5, so "01:02:05".
 */
#include "util/duration_text.h"

#include <algorithm>

QString hhmmssText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
