/*
 * Draws the compare dialog's icons with QPainter on a transparent pixmap. Shapes are given as
 * fractions of the icon's size, so one description serves every size. compareIcon settles the
 * colour first, from the caller, from ownColor or the disabled grey, then sets it as the brush and
 * draws the shape in a switch. The arrow and folder helpers paint with whatever brush the painter
 * holds at that moment.
 */
#include "view/compare/compare_icons.h"

#include "view/theme/app_theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace {
// The colour an icon has when the caller gives none. The switch has no default, so the compiler
// can warn when a new icon is left out; the black at the end is reached only by a value that is no
// enumerator.
QColor ownColor(CompareIcon icon)
{
    switch (icon) {
    case CompareIcon::arrowRightCopy:
        return QColor(0xFF2E7D32);
    case CompareIcon::arrowLeftCopy:
        return QColor(0xFF1565C0);
    case CompareIcon::equal:
        return QColor(0xFF757575);
    case CompareIcon::equalNot:
        return QColor(0xFFEF6C00);
    case CompareIcon::anyError:
    case CompareIcon::removeCircle:
    case CompareIcon::stop:
        return QColor(0xFFD32F2F);
    case CompareIcon::folder:
        return QColor(0xFFFFB300);
    case CompareIcon::filter:
        return QColor(0xFF1E88E5);
    case CompareIcon::refresh:
    case CompareIcon::folderOpen:
    case CompareIcon::bin:
    case CompareIcon::cancel:
        // Plain glyphs in the text's colour: dark on light, light on dark.
        return currentTheme().text;
    case CompareIcon::folderLower:
    case CompareIcon::folderUpper:
        return QColor(0xFFFFB300);
    case CompareIcon::findSmallest:
    case CompareIcon::findSmaller:
    case CompareIcon::findLarger:
    case CompareIcon::findLargest:
        return QColor(0xFF1E88E5);
    }
    return Qt::black;
}

// Fills a block arrow with the current brush. The left arrow is the right one mirrored, each x
// becoming s - x: 0.12 turns into 0.88 and the tip at 0.9 into 0.1. At size 20 the right arrow's
// shaft runs from 2.4 to 11 and its tip lies at 18.
void arrow(QPainter &p, qreal s, bool right)
{
    QPainterPath path;
    const qreal y = s / 2;
    if (right) {
        path.moveTo(s * 0.12, y - s * 0.12);
        path.lineTo(s * 0.55, y - s * 0.12);
        path.lineTo(s * 0.55, y - s * 0.32);
        path.lineTo(s * 0.9, y);
        path.lineTo(s * 0.55, y + s * 0.32);
        path.lineTo(s * 0.55, y + s * 0.12);
        path.lineTo(s * 0.12, y + s * 0.12);
    } else {
        path.moveTo(s * 0.88, y - s * 0.12);
        path.lineTo(s * 0.45, y - s * 0.12);
        path.lineTo(s * 0.45, y - s * 0.32);
        path.lineTo(s * 0.1, y);
        path.lineTo(s * 0.45, y + s * 0.32);
        path.lineTo(s * 0.45, y + s * 0.12);
        path.lineTo(s * 0.88, y + s * 0.12);
    }
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.drawPath(path);
}

// Draws a folder with its tab at the upper left, filled or as an outline. The outline mode leaves
// the painter without a brush, so a caller drawing more afterwards has to set one again.
void folderShape(QPainter &p, qreal s, bool outline)
{
    QPainterPath path;
    path.moveTo(s * 0.08, s * 0.22);
    path.lineTo(s * 0.4, s * 0.22);
    path.lineTo(s * 0.5, s * 0.32);
    path.lineTo(s * 0.92, s * 0.32);
    path.lineTo(s * 0.92, s * 0.82);
    path.lineTo(s * 0.08, s * 0.82);
    path.closeSubpath();
    if (outline) {
        // The pen takes its colour from the brush, so it must be made before the brush is cleared
        // below. At size 20 the line is 1.8 wide.
        QPen pen(p.brush().color(), s * 0.09);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    } else {
        p.setPen(Qt::NoPen);
    }
    p.drawPath(path);
}
} // namespace

QPixmap compareIcon(CompareIcon icon, int size, QColor color, bool enabled)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap is sized in device pixels while drawing stays in logical ones: size 20 at a ratio
    // of 1.5 gives 30x30 pixels, still addressed as 0 to 20. The ratio must be set before the
    // painter is opened.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QColor c = color.isValid() ? color : ownColor(icon);
    // Comes after the colour choice, so the grey also replaces a colour given by the caller.
    if (!enabled)
        c = QColor(0xFFBDBDBD);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(c);
    const qreal s = size;
    // Grows with the icon but never gets thinner than 1.5: size 10 would give 1 and gets 1.5, size
    // 20 gives 2.
    const qreal stroke = std::max<qreal>(1.5, s * 0.1);
    switch (icon) {
    case CompareIcon::arrowRightCopy:
        arrow(p, s, true);
        break;
    case CompareIcon::arrowLeftCopy:
        arrow(p, s, false);
        break;
    case CompareIcon::equal:
    case CompareIcon::equalNot: {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(s * 0.18, s * 0.3, s * 0.64, s * 0.12), 1, 1);
        p.drawRoundedRect(QRectF(s * 0.18, s * 0.58, s * 0.64, s * 0.12), 1, 1);
        // Both icons share the two bars; this one adds a slash from the upper right to the lower
        // left.
        if (icon == CompareIcon::equalNot) {
            p.setPen(QPen(c, s * 0.11, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(s * 0.65, s * 0.12), QPointF(s * 0.35, s * 0.88));
        }
        break;
    }
    case CompareIcon::anyError:
    case CompareIcon::removeCircle: {
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        // The mark stays white when the icon is disabled too; only the disc turns grey. The error
        // mark is a bar above a dot, the remove mark a single level bar.
        p.setBrush(Qt::white);
        if (icon == CompareIcon::anyError) {
            p.drawRoundedRect(QRectF(s * 0.44, s * 0.22, s * 0.12, s * 0.38), 1, 1);
            p.drawEllipse(QRectF(s * 0.43, s * 0.66, s * 0.14, s * 0.14));
        } else {
            p.drawRoundedRect(QRectF(s * 0.26, s * 0.44, s * 0.48, s * 0.12), 1, 1);
        }
        break;
    }
    case CompareIcon::folder:
        folderShape(p, s, false);
        break;
    case CompareIcon::folderOpen:
        folderShape(p, s, true);
        break;
    // A funnel whose spout is cut at a slant, ending at 0.86 on the right and 0.76 on the left.
    case CompareIcon::filter: {
        QPainterPath path;
        path.moveTo(s * 0.1, s * 0.16);
        path.lineTo(s * 0.9, s * 0.16);
        path.lineTo(s * 0.58, s * 0.52);
        path.lineTo(s * 0.58, s * 0.86);
        path.lineTo(s * 0.42, s * 0.76);
        path.lineTo(s * 0.42, s * 0.52);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.drawPath(path);
        break;
    }
    case CompareIcon::refresh: {
        p.setPen(QPen(c, stroke, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const QRectF r(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This one
        // starts at 60 degrees and sweeps 290, ending at 350, which leaves a gap of 70 degrees at
        // the right. The arrow head below sits on the 60 degree end and makes the turn read as
        // clockwise.
        p.drawArc(r, 60 * 16, 290 * 16);
        QPainterPath head;
        head.moveTo(s * 0.62, s * 0.08);
        head.lineTo(s * 0.86, s * 0.26);
        head.lineTo(s * 0.58, s * 0.36);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        // The arc needed an empty brush; the head is filled, so the colour has to be set again.
        p.setBrush(c);
        p.drawPath(head);
        break;
    }
    case CompareIcon::stop:
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.34, s * 0.34, s * 0.32, s * 0.32));
        break;
    // A lid with a small handle on top, and a body that narrows towards the bottom.
    case CompareIcon::bin: {
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(s * 0.2, s * 0.18, s * 0.6, s * 0.1), 1, 1);
        p.drawRect(QRectF(s * 0.4, s * 0.1, s * 0.2, s * 0.1));
        QPainterPath body;
        body.moveTo(s * 0.26, s * 0.32);
        body.lineTo(s * 0.74, s * 0.32);
        body.lineTo(s * 0.68, s * 0.9);
        body.lineTo(s * 0.32, s * 0.9);
        body.closeSubpath();
        p.drawPath(body);
        break;
    }
    case CompareIcon::cancel:
        p.setPen(QPen(c, stroke * 1.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
        p.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
        break;
    case CompareIcon::folderLower:
    case CompareIcon::folderUpper: {
        folderShape(p, s, false);
        const bool down = icon == CompareIcon::folderLower;
        QPainterPath head;
        const qreal cx = s * 0.5;
        // y0 is the tail end of the arrow and y1 its tip; the base of the head lies 0.16 from the
        // tail. At size 20 the arrow pointing down has its base at 11.6 and its tip at 16.4, the
        // one pointing up 13.2 and 8.4.
        const qreal y0 = down ? s * 0.42 : s * 0.82;
        const qreal y1 = down ? s * 0.82 : s * 0.42;
        head.moveTo(cx - s * 0.2, y0 + (down ? s * 0.16 : -s * 0.16));
        head.lineTo(cx + s * 0.2, y0 + (down ? s * 0.16 : -s * 0.16));
        head.lineTo(cx, y1);
        head.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(head);
        p.drawRect(QRectF(cx - s * 0.06, std::min(y0, y0 + (down ? s * 0.16 : -s * 0.16)) - (down ? s * 0.04 : -s * 0.0),
                          s * 0.12, s * 0.14));
        break;
    }
    case CompareIcon::findSmallest:
    case CompareIcon::findSmaller:
    case CompareIcon::findLarger:
    case CompareIcon::findLargest: {
        // Rising bars with the end that is looked for in full colour.
        const bool towardsLarge = icon == CompareIcon::findLarger || icon == CompareIcon::findLargest;
        // The extreme icons light one bar, the others the middle one as well: findLargest lights
        // the third, findLarger the second and third, findSmaller the first and second,
        // findSmallest the first.
        const bool extreme = icon == CompareIcon::findSmallest || icon == CompareIcon::findLargest;
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 3; ++i) {
            // Heights are 0.25, 0.5 and 0.75 of the size, so 5, 10 and 15 at size 20. The
            // rectangle starts at 0.9 of the size minus the height, which puts all three bars on
            // one base line.
            const qreal h = s * (0.25 + 0.25 * i);
            QColor bar = c;
            const bool lit = towardsLarge ? i == 2 || (!extreme && i == 1) : i == 0 || (!extreme && i == 1);
            // Unlit bars stay faintly visible so the rising shape can still be read. This replaces
            // any alpha the given colour had.
            bar.setAlpha(lit ? 255 : 90);
            p.setBrush(bar);
            p.drawRect(QRectF(s * (0.12 + 0.28 * i), s * 0.9 - h, s * 0.2, h));
        }
        break;
    }
    }
    return pm;
}
