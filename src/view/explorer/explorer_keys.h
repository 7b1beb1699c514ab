#pragma once

#include <QObject>

class QKeyEvent;

// The explorer's side of the window's keys: it keeps the Control and Shift
// states, and takes the clipboard keys and Esc from the window's key handler
// (`KeyCommands`), turning Ctrl+C, Ctrl+X and Ctrl+V into the clipboard key
// state that the listing or tree under the pointer acts on and emptying the
// explorer's clipboard on Esc. Text fields keep their own copy and paste.
class ExplorerKeyHandler : public QObject {
    Q_OBJECT
public:
    // Installs the handler on the application (once).
    static void install();
    // One key event acted on directly; whether it was a command.
    static bool handleKey(const QKeyEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const QEvent *_last = nullptr;
    quint64 _lastStamp = 0;
};
