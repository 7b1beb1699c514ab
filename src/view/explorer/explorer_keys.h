#pragma once

#include <QObject>

class QKeyEvent;

// The main window's key handler for the explorer: it keeps the Control and
// Shift states, turns Ctrl+C, Ctrl+X and Ctrl+V into the clipboard key
// state that the listing or tree under the pointer acts on, and empties the
// explorer's clipboard on Esc. Text fields keep their own copy and paste.
class ExplorerKeyHandler : public QObject {
    Q_OBJECT
public:
    // Installs the handler on the application (once).
    static void install();
    // One key event as the main window saw it; whether it was a command.
    static bool handleKey(const QKeyEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const QEvent *_last = nullptr;
    quint64 _lastStamp = 0;
};
