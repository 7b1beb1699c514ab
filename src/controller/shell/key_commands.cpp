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

bool KeyCommands::onKeyEvent(EventType type, int key)
{
    // Ctrl as it stood before this event (Cmd has no holder that is ever set).
    const bool ctrlHeld = g_ctrlKeyDown;
    if (type == EventType::repeat)
        return false;
    const bool down = type == EventType::down;
    if (key == Qt::Key_Control) {
        g_ctrlKeyDown = down;
        Q_EMIT ctrlChanged(down);
    } else if (key == Qt::Key_Shift) {
        g_shiftKeyDown = down;
        Q_EMIT shiftChanged(down);
    }
    if (!down)
        return false;
    if (ctrlHeld && hooks().clipboardKey) {
        if (key == Qt::Key_C)
            hooks().clipboardKey(ClipboardKey::copy);
        else if (key == Qt::Key_X)
            hooks().clipboardKey(ClipboardKey::cut);
        else if (key == Qt::Key_V)
            hooks().clipboardKey(ClipboardKey::paste);
    }
    if (key == Qt::Key_Escape && hooks().escape)
        hooks().escape();
    if (g_ctrlKeyDown && key == Qt::Key_W) {
        QTimer::singleShot(0, this, [] {
            if (hooks().closeWindow)
                hooks().closeWindow();
        });
    }
    return false;
}
