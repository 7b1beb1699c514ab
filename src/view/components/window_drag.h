#pragma once

#include <QPointF>

#include <optional>

class QMouseEvent;
class QWidget;

// Moving the frameless window by dragging one of its own bars (the title
// bar, the ribbon). A move starts only from a drag: a left press on a bare
// part of the bar, then the pointer moved past the drag distance with the
// button held. A press on a control (a button, a tab header: anything that
// lights up under the pointer, takes the focus or scrolls) belongs to the
// control and never moves the window, even when the pointer slips: the
// window manager's move would take the release, and the click would be
// lost.
class WindowDrag {
public:
    // Give it every press, move and release the bar gets, its own and those
    // its children leave to it. True once, when the window move should start.
    bool handle(const QWidget *bar, QMouseEvent *e);
    // Whether `pos` (in `bar`) lies on a bare part of the bar.
    static bool isBareSpot(const QWidget *bar, QPoint pos);

private:
    std::optional<QPointF> _pressedAt; // global position of a press on a bare spot
};
