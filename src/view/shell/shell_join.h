#pragma once

#include <QObject>

class QWidget;

// Sees every key event of the application's windows once (at the window,
// before the focused control) and hands it to the key handler; consumes
// nothing.
class KeyEventTap : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Joins the window, tray, app lock, quit, info panel, key handler and
// job-group details to the root view, the main page and the start-up; once,
// before the root window is made.
void installShell();

// Makes the process's window and places it (root_window.h's createRootWindow
// goes through here).
QWidget *createPlacedRootWindow();
