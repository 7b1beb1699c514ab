#include "controller/shell/key_commands.h"

#include <QTimer>

namespace {
KeyCommands *g_keyCommands = nullptr;
bool g_ctrlKeyDown = false;
bool g_shiftKeyDown = false;
} // namespace

KeyCommands::Hooks &KeyCommands::hooks()
{
    static Hooks h;
    return h;
}

KeyCommands &KeyCommands::instance()
{
    if (!g_keyCommands)
        g_keyCommands = new KeyCommands;
    return *g_keyCommands;
}

void KeyCommands::resetInstance()
{
    delete std::exchange(g_keyCommands, nullptr);
    g_ctrlKeyDown = false;
    g_shiftKeyDown = false;
}

bool KeyCommands::ctrlKeyDown()
{
    return g_ctrlKeyDown;
}

bool KeyCommands::shiftKeyDown()
{
    return g_shiftKeyDown;
}

bool KeyCommands::onKeyEvent(EventType type, int key, Qt::KeyboardModifiers modifiers, bool toMainWindow)
{
    if (type == EventType::repeat)
        return false;
    const bool down = type == EventType::down;
    // A release can be lost (a window blocked by a dialog that opened while
    // the key was held never gets it), so the held keys are read from each
    // event; a Ctrl or Shift event itself carries the state before it.
    const bool ctrl = key == Qt::Key_Control ? down : bool(modifiers & Qt::ControlModifier);
    const bool shift = key == Qt::Key_Shift ? down : bool(modifiers & Qt::ShiftModifier);
    if (ctrl != g_ctrlKeyDown) {
        g_ctrlKeyDown = ctrl;
        Q_EMIT ctrlChanged(ctrl);
    }
    if (shift != g_shiftKeyDown) {
        g_shiftKeyDown = shift;
        Q_EMIT shiftChanged(shift);
    }
    if (!down)
        return false;
    if (ctrl && hooks().clipboardKey) {
        if (key == Qt::Key_C)
            hooks().clipboardKey(ClipboardKey::copy);
        else if (key == Qt::Key_X)
            hooks().clipboardKey(ClipboardKey::cut);
        else if (key == Qt::Key_V)
            hooks().clipboardKey(ClipboardKey::paste);
    }
    if (key == Qt::Key_Escape && hooks().escape)
        hooks().escape();
    // Ctrl+W typed in a dialog or another window is theirs.
    if (ctrl && key == Qt::Key_W && toMainWindow) {
        QTimer::singleShot(0, this, [] {
            if (hooks().closeWindow)
                hooks().closeWindow();
        });
    }
    return false;
}
