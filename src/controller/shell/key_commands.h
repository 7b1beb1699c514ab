#pragma once

#include <QObject>

#include <functional>

// The main page's key handler: it sees every key event of the window
// whatever has the focus, never consumes one, keeps the Ctrl and Shift
// states that the explorer and the folder comparison read, drives the
// explorer's keyboard clipboard (Ctrl+C, Ctrl+X, Ctrl+V, Escape) and closes
// the window on Ctrl+W.
class KeyCommands : public QObject {
    Q_OBJECT
public:
    enum class EventType { down, up, repeat };
    enum class ClipboardKey { copy, cut, paste };

    struct Hooks {
        // The keyboard clipboard state is reset, then the key is set as pressed.
        std::function<void(ClipboardKey)> clipboardKey;
        // The application clipboard is emptied and the keyboard state reset.
        std::function<void()> escape;
        // Closes the window as the title bar's close button does.
        std::function<void()> closeWindow;
    };
    static Hooks &hooks();

    static KeyCommands &instance();
    static void resetInstance();

    // The plain process-wide flags as the last key event left them.
    static bool ctrlKeyDown();
    static bool shiftKeyDown();

    // One key event (a Qt::Key) with the modifiers it carries, and whether
    // it went to the main window (Ctrl+W closes only that one). Always
    // answers false (not handled).
    bool onKeyEvent(EventType type, int key, Qt::KeyboardModifiers modifiers, bool toMainWindow);

Q_SIGNALS:
    void ctrlChanged(bool down);
    void shiftChanged(bool down);
};
