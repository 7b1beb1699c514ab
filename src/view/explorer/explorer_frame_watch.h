#pragma once

#include <QObject>

#include <functional>

class DropFrame;

// What a listing's drop frame shows, kept in one place for the explorer's
// list and tree: a drop hovering over the listing (taken or refused) and,
// while the pointer is inside, copied items waiting to be pasted. It also
// hands the keyboard's copy, cut and paste to `onClipboardKeys` once the
// current event is done, as every view that watches those keys does.
class ExplorerFrameWatch : public QObject {
public:
    // Follows the pointer over `frame`; owned by `owner`.
    ExplorerFrameWatch(DropFrame *frame, std::function<void()> onClipboardKeys, QObject *owner);

    bool isMouseInside() const { return _mouseInside; }
    void setMouseInside(bool inside);
    // A drag is over the listing (`over`) and would be taken there (`accepted`).
    void setDropHover(bool over, bool accepted);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    DropFrame *_frame;
    std::function<void()> _onClipboardKeys;
    bool _mouseInside = false;
    bool _dragOver = false;
    bool _dropAccepted = false;
};
