#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// How many pixels of what `widget` paints are of a strong red (text or
// icon in red, as the screen shows it).
inline int redPixels(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.red() >= 150 && c.red() - c.green() >= 80 && c.red() - c.blue() >= 80;
        }
    }
    return n;
}
