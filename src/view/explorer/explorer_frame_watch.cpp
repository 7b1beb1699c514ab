/*
 * Keeps three flags (pointer inside, drag over, drop accepted) and hands them all to the frame
 * after a change, while clipboard key presses go to the callback one event loop turn later.
 */
#include "view/explorer/explorer_frame_watch.h"

#include "controller/shared_state/explorer_key_state.h"
#include "view/explorer/explorer_drag.h"

#include <QEvent>
#include <QTimer>

ExplorerFrameWatch::ExplorerFrameWatch(DropFrame *frame, std::function<void()> onClipboardKeys, QObject *owner)
    : QObject(owner), _frame(frame), _onClipboardKeys(std::move(onClipboardKeys))
{
    _frame->installEventFilter(this);
    connect(&CopyCutPasteStateNotifier::instance(), &CopyCutPasteStateNotifier::stateChanged, this,
            [this](const CopyCutPasteState &s) {
                if (s.isCopyPressed || s.isCutPressed || s.isPastePressed) {
                    // After the current frame, like every view that observes the keys.
                    QTimer::singleShot(0, this, [this] { _onClipboardKeys(); });
                }
                // Runs for each state change, not only for a pressed key, and before the callback
                // queued above.
                refresh();
            });
}

void ExplorerFrameWatch::setMouseInside(bool inside)
{
    // An unchanged value stops here, so repeated reports don't update the frame again.
    if (_mouseInside == inside)
        return;
    _mouseInside = inside;
    refresh();
}

void ExplorerFrameWatch::setDropHover(bool over, bool accepted)
{
    _dragOver = over;
    _dropAccepted = accepted;
    refresh();
}

bool ExplorerFrameWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _frame) {
        if (event->type() == QEvent::Enter)
            setMouseInside(true);
        else if (event->type() == QEvent::Leave)
            setMouseInside(false);
    }
    // The base filter returns false, so the frame still handles its own Enter and Leave.
    return QObject::eventFilter(watched, event);
}

void ExplorerFrameWatch::refresh()
{
    _frame->showDropState(_dragOver, _dropAccepted, _mouseInside);
}
