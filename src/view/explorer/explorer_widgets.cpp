/*
 * Supplies small drawing helpers for the explorer: the icon name for a kind of listing row, a
 * named icon tinted in one colour, and a turning arc for work in progress. The arc is moved on by
 * its own timer, which the show and hide events start and stop, so a hidden spinner asks for no
 * repaints.
 */
#include "view/explorer/explorer_widgets.h"

#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QPainter>
#include <QTimer>

QString displayIconName(DisplayIcon icon)
{
    switch (icon) {
    case DisplayIcon::arrowUp:
        return QStringLiteral("arrow_upward");
    case DisplayIcon::arrowDown:
        return QStringLiteral("arrow_downward");
    case DisplayIcon::folder:
        return QStringLiteral("folder");
    case DisplayIcon::archive:
        return QStringLiteral("archive");
    case DisplayIcon::application:
        return QStringLiteral("file_marked");
    case DisplayIcon::textPage:
        return QStringLiteral("text_page");
    case DisplayIcon::pdf:
        return QStringLiteral("pdf");
    case DisplayIcon::image:
        return QStringLiteral("image");
    case DisplayIcon::audio:
        return QStringLiteral("audio");
    case DisplayIcon::video:
        return QStringLiteral("video");
    case DisplayIcon::installer:
        return QStringLiteral("apps");
    case DisplayIcon::file:
        return QStringLiteral("file_filled");
    }
    // Reached only by a value outside the enumerators above; it falls back to the plain file icon.
    return QStringLiteral("file_filled");
}

QPixmap explorerIcon(const QString &name, int size, const QColor &color, qreal dpr)
{
    return tintedIcon(tarnIcon(name), QSize(size, size), color, dpr);
}

ProgressSpinner::ProgressSpinner(int size, QWidget *parent) : QWidget(parent), _size(size), _timer(new QTimer(this))
{
    setFixedSize(size, size);
    _timer->setInterval(30);
    connect(_timer, &QTimer::timeout, this, [this] {
        // 12 degrees every 30 ms make a full turn in 30 ticks, about 0.9 s.
        _angle = (_angle + 12) % 360;
        update();
    });
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int pen = std::max(2, _size / 10);
    QPen arc(currentTheme().isDark() ? currentTheme().secondary : currentTheme().primary, pen);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    const QRectF r(pen, pen, _size - 2 * pen, _size - 2 * pen);
    // drawArc counts in sixteenths of a degree and counter-clockwise, so the negated angle turns
    // the 270-degree arc clockwise.
    p.drawArc(r, -_angle * 16, 270 * 16);
}

void ProgressSpinner::showEvent(QShowEvent *)
{
    _timer->start();
}

void ProgressSpinner::hideEvent(QHideEvent *)
{
    _timer->stop();
}
