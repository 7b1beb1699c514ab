#pragma once

#include "model/file_item.h"

#include <QObject>

#include <memory>
#include <optional>

// The keyboard's clipboard commands as the main page's key handler caught
// them, waiting for the folder view under the pointer to act on them, and
// whether copied or cut items wait for a paste.
struct CopyCutPasteState {
    bool isCopyPressed = false;
    bool isCutPressed = false;
    bool isPastePressed = false;
    bool isCopyWaiting = false;

    CopyCutPasteState copyWith(std::optional<bool> copyPressed = std::nullopt,
                               std::optional<bool> cutPressed = std::nullopt,
                               std::optional<bool> pastePressed = std::nullopt,
                               std::optional<bool> copyWaiting = std::nullopt) const
    {
        return {copyPressed.value_or(isCopyPressed), cutPressed.value_or(isCutPressed),
                pastePressed.value_or(isPastePressed), copyWaiting.value_or(isCopyWaiting)};
    }
    bool operator==(const CopyCutPasteState &o) const = default;
};

// Holds the one CopyCutPasteState of the window process; every change is a
// whole new record.
class CopyCutPasteStateNotifier : public QObject {
    Q_OBJECT
public:
    static CopyCutPasteStateNotifier &instance();
    const CopyCutPasteState &state() const { return _state; }

    void setCopyPressed();
    void setCutPressed();
    void setPastePressed();
    void setCopyWaiting();
    void resetState();

Q_SIGNALS:
    void stateChanged(const CopyCutPasteState &state);

private:
    void set(const CopyCutPasteState &s);
    CopyCutPasteState _state;
};

// Whether a Control key and whether a Shift key is held in the window, as
// the main page's key handler sees them (drags read the Control state at
// their start, at every move and at the drop).
class KeyDownNotifier : public QObject {
    Q_OBJECT
public:
    static KeyDownNotifier &instance();
    bool isCtrlDown() const { return _ctrl; }
    bool isShiftDown() const { return _shift; }
    void setCtrlDown(bool down);
    void setShiftDown(bool down);

Q_SIGNALS:
    void ctrlChanged(bool down);
    void shiftChanged(bool down);

private:
    bool _ctrl = false;
    bool _shift = false;
};

// The folder under dragged items when the drop target there takes them,
// else none. One per window process; the listings' and trees' drop targets
// set it, the drag label follows it.
class DragTargetNotifier : public QObject {
    Q_OBJECT
public:
    static DragTargetNotifier &instance();
    FileItemPtr target() const { return _target; }
    void setTarget(FileItemPtr folder);

Q_SIGNALS:
    void targetChanged(FileItemPtr folder);

private:
    FileItemPtr _target;
};
