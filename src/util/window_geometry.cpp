#include "util/window_geometry.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

QString WindowGeometry::numberText(double value)
{
    if (value == 0)
        value = 0; // no "-0.0"
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString WindowGeometry::displayConfigurationId(const QList<QRectF> &workAreas)
{
    QString key = QStringLiteral("display-config");
    for (const QRectF &r : workAreas) {
        key += QLatin1Char('-') + numberText(r.x()) + QLatin1Char('-') + numberText(r.y()) + QLatin1Char('-')
            + numberText(r.width()) + QLatin1Char('-') + numberText(r.height());
    }
    return key;
}

QString WindowGeometry::geometryText(const QRectF &geometry)
{
    const double width = std::max(geometry.width(), kMinWidth);
    const double height = std::max(geometry.height(), kMinHeight);
    return numberText(geometry.x()) + QLatin1Char('-') + numberText(geometry.y()) + QLatin1Char('-')
        + numberText(width) + QLatin1Char('-') + numberText(height);
}

std::optional<QRectF> WindowGeometry::parseWindowInfo(const QString &text)
{
    QList<double> numbers;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i <= n) {
        qsizetype start = i;
        if (start < n && text[start] == QLatin1Char('-'))
            ++start; // the minus sign of this number
        qsizetype end = text.indexOf(QLatin1Char('-'), start);
        if (end < 0)
            end = n;
        bool ok = false;
        const double v = text.mid(i, end - i).toDouble(&ok);
        if (!ok || !std::isfinite(v))
            return std::nullopt;
        numbers << v;
        if (numbers.size() > 4)
            return std::nullopt;
        if (end == n)
            break;
        i = end + 1;
    }
    if (numbers.size() != 4)
        return std::nullopt;
    return QRectF(numbers[0], numbers[1], numbers[2], numbers[3]);
}
