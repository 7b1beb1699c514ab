/*
 * Writes window geometry as text and reads it back, builds a key for a set of displays, and moves
 * a window back when too little of its title bar shows. Numbers are joined by "-", which is also
 * the minus sign, so the writer and the parser must agree on the format.
 */
#include "util/window_geometry.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

QString WindowGeometry::numberText(double value)
{
    if (value == 0)
        value = 0; // no "-0.0"
    // The 'f' format never writes an exponent; the "-" in a text like 1e-05 would be taken for a
    // separator by parseWindowInfo.
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString WindowGeometry::displayConfigurationId(const QList<QRectF> &workAreas)
{
    QString key = QStringLiteral("display-config");
    // The order of the areas is part of the key: the same displays listed differently give another
    // key.
    for (const QRectF &r : workAreas) {
        key += QLatin1Char('-') + numberText(r.x()) + QLatin1Char('-') + numberText(r.y()) + QLatin1Char('-')
            + numberText(r.width()) + QLatin1Char('-') + numberText(r.height());
    }
    return key;
}

QString WindowGeometry::geometryText(const QRectF &geometry)
{
    // Only the size is raised to the minimum; the position is written as it is.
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
    // i may equal n, so that an empty text or one ending in "-" still reaches the number check and
    // fails there.
    while (i <= n) {
        qsizetype start = i;
        // In "-5.0-10.0-800.0-600.0" the search starts at 1 and finds the "-" at 4, so the first
        // number is -5.0.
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

namespace {
// The title bar's height and the piece of it that must show on a display.
constexpr double kTitleBarHeight = 32;
constexpr double kReachableWidth = 100;
constexpr double kReachableHeight = 16;

// The gap between two rectangles (0 when they touch or overlap).
double distanceBetween(const QRectF &a, const QRectF &b)
{
    const double dx = std::max({0.0, b.left() - a.right(), a.left() - b.right()});
    const double dy = std::max({0.0, b.top() - a.bottom(), a.top() - b.bottom()});
    return std::hypot(dx, dy);
}

double areaOf(const QRectF &r)
{
    return r.isEmpty() ? 0 : r.width() * r.height();
}

// `start` moved as little as possible so that `length` from it lies within
// [low, high]; `low` when it cannot.
double clampInto(double start, double length, double low, double high)
{
    // The first test also keeps the bounds for std::clamp in order, as high - length is then above
    // low.
    return length >= high - low ? low : std::clamp(start, low, high - length);
}
} // namespace

QRectF WindowGeometry::keepOnDisplays(const QRectF &geometry, const QList<QRectF> &workAreas)
{
    if (workAreas.isEmpty())
        return geometry;
    const QRectF titleBar(geometry.x(), geometry.y(), geometry.width(), kTitleBarHeight);
    for (const QRectF &area : workAreas) {
        const QRectF shown = titleBar.intersected(area);
        // An 800 wide window at x = -750 shows 50 on a display starting at 0, less than 100, and
        // is moved; at -650 it shows 150 and may stay. A narrower window than 100 must show its
        // full width.
        if (shown.width() >= std::min(kReachableWidth, geometry.width()) && shown.height() >= kReachableHeight)
            return geometry;
    }
    const QRectF *best = &workAreas.first();
    for (const QRectF &area : workAreas) {
        const double d = distanceBetween(geometry, area);
        const double bestD = distanceBetween(geometry, *best);
        // A window overlapping two displays is at distance 0 from both, so the larger overlap
        // decides; on a full tie the earlier display stays.
        if (d < bestD || (d == bestD && areaOf(geometry.intersected(area)) > areaOf(geometry.intersected(*best))))
            best = &area;
    }
    // Only the position changes; a window larger than the area keeps its size and starts at the
    // area's left or top edge.
    QRectF placed = geometry;
    placed.moveTo(clampInto(geometry.x(), geometry.width(), best->left(), best->right()),
                  clampInto(geometry.y(), geometry.height(), best->top(), best->bottom()));
    return placed;
}
