/*
 * Enter and leave events go through the overridable hoverChanged() to setHovered(), which repaints
 * only when the flag really changes.
 */
#include "view/components/hover_widget.h"

#include "view/theme/app_theme.h"

HoverWidget::HoverWidget(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    // `this` as the context ends the connection with the widget.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
}

void HoverWidget::enterEvent(QEnterEvent *e)
{
    QWidget::enterEvent(e);
    hoverChanged(true);
}

void HoverWidget::leaveEvent(QEvent *e)
{
    QWidget::leaveEvent(e);
    hoverChanged(false);
}

void HoverWidget::hoverChanged(bool hovered)
{
    setHovered(hovered);
}

void HoverWidget::setHovered(bool hovered)
{
    if (_hovered == hovered)
        return;
    _hovered = hovered;
    update();
}
