#pragma once

#include "util/clock.h"

#include <QMainWindow>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

class MainPage;

// The root view of a window process: the frameless window holding the main
// page. It keeps the theme and the texts in step with the settings (theme
// mode, theme colour, language), records the theme once per process, saves
// the main window's geometry 2 s after the last move or resize, and turns the
// window's events into the application's own handling (closing through the
// tray notice, the app-lock check after a minimise).
class Tarnvale : public QMainWindow {
    Q_OBJECT
public:
    // What later parts of the application plug in.
    struct Hooks {
        // Writes the main window's position and size to the preferences.
        std::function<void(QWidget *window)> saveWindowPositionAndSize;
        // The tray notice before a close; false keeps the window.
        std::function<QCoro::Task<bool>(QWidget *context)> trayNotice;
        // Closes the window the application's way (default: quits).
        std::function<QCoro::Task<>(QWidget *window)> closeWindow;
        // The chat control services: started after the first frame, stopped
        // when the root view goes away.
        std::function<void()> startChatServices;
        std::function<void()> stopChatServices;
        // The app-lock password prompt.
        std::function<void()> promptForPassword;
    };
    static Hooks &hooks();

    static constexpr Ms kSaveDelay{2'000};

    explicit Tarnvale(QWidget *parent = nullptr);
    ~Tarnvale() override;

    MainPage *mainPage() const { return _page; }
    bool isSavePending() const { return _saveTimer != 0; }
    bool pendingLockCheck() const { return _pendingLockCheck; }

    // Window events.
    void onWindowBlur() { saveWindowPositionAndSize(); }
    void onWindowMaximize() { saveWindowPositionAndSize(); }
    void onWindowUnmaximize() { saveWindowPositionAndSize(); }
    void onWindowResize() { saveWindowPositionAndSize(); }
    void onWindowMoved() { saveWindowPositionAndSize(); }
    void onWindowLeaveFullScreen() { saveWindowPositionAndSize(); }
    void onWindowRestore();
    void onWindowMinimize();
    void onWindowFocus();
    // Closes the window the application's way (the tray notice first); a
    // close asked for while one is under way is dropped.
    void onWindowClose();

    void saveWindowPositionAndSize();
    // Applies the theme the settings ask for.
    void applyTheme();

    // Tests: the next root view counts as the first build again.
    static void resetFirstBuildForTests();

protected:
    bool event(QEvent *e) override;
    void changeEvent(QEvent *e) override;
    void moveEvent(QMoveEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void handleRestoreLockCheck();
    QCoro::Task<> closeTheApplicationsWay();

    MainPage *_page;
    Clock::TimerId _saveTimer = 0;
    bool _pendingLockCheck = false;
    bool _chatStarted = false;
    bool _shown = false;
    bool _closing = false;
};
