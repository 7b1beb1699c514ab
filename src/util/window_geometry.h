#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

// The stored form of window geometry. Each arrangement of displays keeps its
// own placement under a key that names the displays' work areas; the value
// is "<x>-<y>-<width>-<height>" in logical pixels.
class WindowGeometry {
public:
    static constexpr double kMinWidth = 1024;
    static constexpr double kMinHeight = 768;

    // A number in its shortest decimal form that reads back as the same
    // value, always with a decimal point ("1024.0", "-1500.0", "0.5").
    static QString numberText(double value);
    // "display-config" followed, for every display, by "-<x>-<y>-<w>-<h>"
    // of its work area, in the order given.
    static QString displayConfigurationId(const QList<QRectF> &workAreas);
    // The stored text of a window at `geometry`; width and height no less
    // than 1,024 and 768.
    static QString geometryText(const QRectF &geometry);
    // Exactly four numbers joined by "-" (a "-" at the start or right after
    // a separator is a minus sign); nullopt for anything else.
    static std::optional<QRectF> parseWindowInfo(const QString &text);
    // Where a restored window goes so that the user can reach it: `geometry`
    // itself while a good piece of its title bar lies on one of the
    // displays' work areas; else moved (size kept) onto the work area
    // nearest to it, the one it overlaps most first, whole where it fits and
    // with its top-left corner on the area where it does not. Unchanged when
    // no work area is known.
    static QRectF keepOnDisplays(const QRectF &geometry, const QList<QRectF> &workAreas);
};
