#pragma once

#include <QString>

class LogStore;
class SecureSharedPreferences;

enum class Brightness { Light, Dark };

// The process-wide values of one window process. Each is made on first use
// and kept until the process ends; none is shared between processes.
class Global {
public:
    // 0 in the main window; in a child window the id from its command line.
    static int windowId();
    static void setWindowId(int id);
    static bool isMainWindow() { return windowId() == 0; }

    // Preference key of this window's selected connection: "selectedConnection"
    // in the main window, "selectedConnection_0" in every child window.
    static QString selectedConnectionKey();
    // Preference key of a panel's saved tabs: "tabs_<panel>", with "_0"
    // appended in a child window.
    static QString panelTabsKey(int panel);

    // The first 8 characters of a random version-4 UUID, made once per process.
    static QString sessionId();

    // A folder of this process's own in the system's temporary folder, named
    // "tarn_vale" followed by random characters; made on first use.
    static QString tempFolder();
    // Deletes the temporary folder (at exit).
    static void removeTempFolder();

    // The key that authenticates a child window on the instance channel:
    // 128 random bits as 32 hex digits, made once per run in the main window;
    // a child window sets the key from its command line.
    static QString commClientAuthKey();
    static void setCommClientAuthKey(const QString &key);

    // The instance-channel port: the built-in default, the port the main
    // window's server really bound, or the one a child got on its command line.
    static int commPort();
    static void setCommPort(int port);

    static Brightness brightness();
    static void setBrightness(Brightness b);

    static LogStore &logStore();

    // The application's version text (title bar, About dialog, telemetry).
    static QString appVersion();
    static void setAppVersion(const QString &v);

    // App-lock flags: whether the lock is on, and whether the window is locked now.
    static bool appLockOn();
    static void setAppLockOn(bool on);
    static bool appLocked();
    static void setAppLocked(bool locked);

    // The default instance-channel port.
    static constexpr int kDefaultCommPort = 45821;
};
