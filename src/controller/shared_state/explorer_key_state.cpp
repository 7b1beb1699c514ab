/*
 * Holds three process-wide input states: clipboard commands, held modifier keys and the drag
 * target. The modifier and target setters ignore an unchanged value, while the clipboard setters
 * signal on each call, so a repeated command still reaches observers.
 */
#include "controller/shared_state/explorer_key_state.h"

CopyCutPasteStateNotifier &CopyCutPasteStateNotifier::instance()
{
    static CopyCutPasteStateNotifier n;
    return n;
}

void CopyCutPasteStateNotifier::set(const CopyCutPasteState &s)
{
    _state = s;
    Q_EMIT stateChanged(_state);
}

// The press setters only raise flags, as copyWith keeps whatever is passed as nullopt: a copy
// followed by a cut leaves both set until resetState.
void CopyCutPasteStateNotifier::setCopyPressed()
{
    set(_state.copyWith(true));
}

void CopyCutPasteStateNotifier::setCutPressed()
{
    set(_state.copyWith(std::nullopt, true));
}

void CopyCutPasteStateNotifier::setPastePressed()
{
    set(_state.copyWith(std::nullopt, std::nullopt, true));
}

void CopyCutPasteStateNotifier::setCopyWaiting()
{
    set(_state.copyWith(std::nullopt, std::nullopt, std::nullopt, true));
}

void CopyCutPasteStateNotifier::resetState()
{
    set(CopyCutPasteState());
}

KeyDownNotifier &KeyDownNotifier::instance()
{
    static KeyDownNotifier n;
    return n;
}

void KeyDownNotifier::setCtrlDown(bool down)
{
    if (_ctrl == down)
        return;
    _ctrl = down;
    Q_EMIT ctrlChanged(down);
}

void KeyDownNotifier::setShiftDown(bool down)
{
    if (_shift == down)
        return;
    _shift = down;
    Q_EMIT shiftChanged(down);
}

DragTargetNotifier &DragTargetNotifier::instance()
{
    static DragTargetNotifier n;
    return n;
}

void DragTargetNotifier::setTarget(FileItemPtr folder)
{
    if (_target == folder)
        return;
    // Stored before the signal, so a slot calling target() sees the new folder.
    _target = std::move(folder);
    Q_EMIT targetChanged(_target);
}
