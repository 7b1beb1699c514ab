#pragma once

#include <QObject>
#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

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

// The question before quitting while transfers run (the quit's confirm
// hook): true to quit. Its buttons say what they do; Enter keeps the app.
QCoro::Task<bool> confirmQuit(QString title, QString message);

// Makes the process's window and places it (root_window.h's createRootWindow
// goes through here).
QWidget *createPlacedRootWindow();
