#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The command line of a window process (the program name left out). Only
// the first argument is looked at for a switch.
struct StartupCommandLine {
    enum class Kind {
        MainWindow,
        ChildWindow, // "--client-window-standalone <window id> <port> <key>"
        Invalid // a child-window switch without its three whole values
    };
    Kind kind = Kind::MainWindow;
    int windowId = 0;
    int commPort = 0;
    QString authKey;
    bool skipInstanceCheck = false; // "--password-command"
    bool clearPreferences = false; // "--clear-preferences"

    static StartupCommandLine parse(const QStringList &arguments);
};

// The start-up order of every window process, up to the selected connection
// and an answering embedded rclone; the window itself comes after run().
//
// Steps that belong to parts built elsewhere go through hooks(); an unset
// hook is skipped.
class AppStartup {
public:
    struct Hooks {
        // The window-control facility (after the single-instance check).
        std::function<void()> initWindowControl;
        // Main window: launch at login (stores "tarn.launchAtLogin").
        std::function<void()> initLaunchAtStartup;
        // Main window: the auto-updater's feed and a check every 86,400 s.
        std::function<void()> setAutoUpdater;
        // One NAS discovery pass (when "tarn.autoDetectSynologyNAS" is absent or true).
        std::function<void()> startNasDiscovery;
        // The scheduler, 5 s after the root view runs.
        std::function<void()> startScheduler;
        // The window's saved position and size (after the root view runs).
        std::function<void()> positionMainWindow;
        // Child window: whether jobs of this process run ("has_jobs_running");
        // nullopt while unknown.
        std::function<std::optional<bool>()> jobsRunning;
        // Brings the main window to the front for a second copy
        // ("activate_app"); true when it was shown. By default the process's
        // top-level windows are shown and raised.
        std::function<QCoro::Task<bool>()> activateMainWindow;
        // Whether the main window is visible ("visible_window_count"). By
        // default: any top-level window is visible.
        std::function<bool()> mainWindowVisible;
    };
    static Hooks &hooks();

    // Runs the steps from the command line to the embedded rclone. nullopt:
    // go on and show the window; a value: end the process with that code
    // (1 for a bad child-window command line, 0 after handing over to the
    // running main window).
    static QCoro::Task<std::optional<int>> run(QStringList arguments);

    // Records "run_main_app", runs `showRootWindow`, places the window and
    // starts the scheduler 5 s later.
    static void startApp(const std::function<void()> &showRootWindow);

    // The end of the process once its event loop has ended: the main window
    // ends the embedded rclone when "tarn.killRcloneWithApp" is on (absent
    // counts as on) unless this end leaves it running; a child window leaves
    // it to the main window. An rclone left running runs on by itself once
    // this process has ended (any other ends with it).
    static QCoro::Task<> finish();
    // This process ends without the quit: its embedded rclone and the
    // transfers it runs go on (Exit at the app-lock prompt).
    static void leaveRcloneRunning();

    // What a termination signal (SIGTERM, SIGINT, SIGHUP) does. During run()
    // the process ends at once with exit code 0, after ending the rclone it
    // started when finish() would end it (an adopted one stays); once the
    // window runs, the event loop ends the normal way and finish() follows;
    // while finishing, nothing more happens.
    static void terminate();
    // Whether a signal asked the running application to end; main() checks
    // it when it enters the main event loop, which such a request made
    // earlier would not end.
    static bool exitRequested();

    // The lock file of the single-instance check (one per user).
    static QString instanceLockPath();
    // Takes the single-instance lock for the life of the process. Held by
    // another main window, or not to be taken at all (the folder cannot be
    // written, the disk is full): then with the reason, for the user.
    struct InstanceLock {
        enum class Outcome { taken, heldByAnother, failed };
        Outcome outcome = Outcome::failed;
        QString reason;
    };
    static InstanceLock acquireInstanceLock();
    // Gives the lock back (tests).
    static void releaseInstanceLock();

    // Joins the usage collector to the settings (address and key, now and on
    // every change) and to connection selection ("connection_selected").
    static void joinUsageCollector();

    // The embedded rclone step: connections, then start or adoption, then
    // the internal connection and the rclone locations in the settings.
    static QCoro::Task<> initEmbeddedRclone();

    static constexpr int kSchedulerDelayMs = 5000;

private:
    static QCoro::Task<std::optional<int>> _run(QStringList arguments);
    static bool killsRcloneAtEnd();
};
