/*
 * Decides when a mouse drag on a bar becomes a window move. A left press on a bare spot is
 * remembered, and the first move far enough from it returns true and forgets it, so one press
 * starts at most one move.
 */
#include "view/components/window_drag.h"

#include "view/components/hover_widget.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace {
bool isControl(const QWidget *w)
{
    // StrongFocus includes the ClickFocus bit, so it counts; a widget reached by Tab alone does
    // not.
    return qobject_cast<const HoverWidget *>(w) || qobject_cast<const QAbstractButton *>(w)
        || qobject_cast<const QAbstractSlider *>(w) || (w->focusPolicy() & Qt::ClickFocus);
}
} // namespace

bool WindowDrag::isBareSpot(const QWidget *bar, QPoint pos)
{
    for (const QWidget *w = bar->childAt(pos); w && w != bar; w = w->parentWidget()) {
        if (isControl(w))
            return false;
    }
    return true;
}

bool WindowDrag::handle(const QWidget *bar, QMouseEvent *e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress: {
        // A press that a child left to the bar arrives in the bar's coordinates.
        const bool bare = e->button() == Qt::LeftButton && isBareSpot(bar, e->position().toPoint());
        _pressedAt = bare ? std::optional(e->globalPosition()) : std::nullopt;
        if (bare)
            e->accept();
        return false;
    }
    case QEvent::MouseMove:
        if (!_pressedAt || !(e->buttons() & Qt::LeftButton))
            return false;
        // With a drag distance of 10, going 6 right and 5 down (11) starts the move.
        if ((e->globalPosition() - *_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return false;
        _pressedAt.reset();
        return true;
    case QEvent::MouseButtonRelease:
        _pressedAt.reset();
        return false;
    default:
        return false;
    }
}
