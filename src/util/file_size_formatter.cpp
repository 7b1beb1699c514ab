/*
 * Turns a byte count into short text: the integer overload prints negatives itself and passes the
 * rest to the double one, which picks a unit, then rounds.
 */
#include "util/file_size_formatter.h"

#include <QLocale>

#include <cmath>

namespace {
const char *const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
constexpr int kLastUnit = 4;
} // namespace

QString readableFileSize(double value)
{
    // NaN would fail both range checks below and reach the rounding, so it is turned away first.
    if (!std::isfinite(value))
        return QStringLiteral("-1");
    if (value < 0)
        return QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (value < 1)
        return QStringLiteral("0 B");
    // Whole-number comparisons, so exact powers of 1,024 land in their own unit.
    int unit = 0;
    double scale = 1;
    while (unit < kLastUnit && value >= scale * 1024) {
        scale *= 1024;
        ++unit;
    }
    const double n = value / scale;
    QString text;
    if (unit <= 1) {
        text = QString::number(std::floor(n + 0.5), 'f', 0);
    } else {
        // Rounds half up to one decimal: 1,572,864 bytes give "1.5", while 2,097,152 give "2.0",
        // cut to "2".
        const double tenths = std::floor(n * 10 + 0.5);
        text = QString::number(tenths / 10, 'f', 1);
        if (text.endsWith(QLatin1String(".0")))
            text.chop(2);
    }
    return text + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString readableFileSize(qint64 value)
{
    if (value < 0)
        return QString::number(value);
    return readableFileSize(double(value));
}
