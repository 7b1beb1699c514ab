#pragma once

#include <QString>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

class QWidget;

// The window of this process: its placement from the geometry saved for the
// current displays, the main window's geometry saves, showing windows,
// starting child windows, the background notice, closing a window the
// application's way and ending the process.
class WindowControl {
public:
    // The process's window (the root view), set when it is made.
    static QWidget *window();
    static void setWindow(QWidget *window);

    // The display-set key of the current displays.
    static QString displayConfigurationId();
    static void saveWindowPositionAndSizeToPrefs(QWidget *window);
    // Places the window once, at start: the saved geometry (minimum size
    // 800 x 600; moved onto a display when its title bar would be off every
    // display) or 1,024 x 768 (the main window centred, minimum 1,024 x
    // 768); then shows it, or keeps it hidden with "tarn.startMinimized".
    // True when a saved geometry was applied.
    static bool restoreWindowPositionAndSizeFromPrefs(QWidget *window);

    static void showMainWindow();
    // "show_window" to every child window, then the main window shown.
    static void showAllWindow();

    // Starts a further window process with "--client-window-standalone",
    // the next window id, the instance port and the key.
    static void createClientWindow();
    static int nextWindowId();
    static constexpr int kFirstChildWindowId = 1;
    // How a child process is started (tests replace it): program and
    // arguments; false when it could not start.
    static std::function<bool(QString program, QStringList arguments)> &launcher();

    // The one-time notice that the application keeps running in the tray,
    // shown when this is the last visible window and a tray can be shown.
    // Always true.
    static QCoro::Task<bool> trayNotice(QWidget *context);
    // Child: whether the main window answers that this is the only visible
    // window (false when it cannot be asked). Main: whether no child is connected.
    static QCoro::Task<bool> isLastWindow();
    // Closes the window the application's way: a child tells the main window
    // and ends; the main window hides to the tray and locks when the app
    // lock is on, or, where no tray can be shown, quits (the quit sequence,
    // which asks first while transfers run).
    static QCoro::Task<> closeWindow(QWidget *window);
    // Whether a system tray can show the icon (tests replace it).
    static std::function<bool()> &trayAvailable();
    // Ends the process: the event loop ends with `exitCode` and the start-up
    // code deletes the temporary folder.
    static void exitApp(int exitCode);
    // What exitApp runs (tests replace it).
    static std::function<void(int)> &exitHandler();
};
