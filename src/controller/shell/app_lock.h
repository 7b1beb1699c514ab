#pragma once

#include <QString>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class SecureSharedPreferences;

// The app lock of one window process: its two flags (Global::appLockOn,
// Global::appLocked), the stored password verifier and flag in the
// encrypted store, the unlock check and the reset of all application data.
//
// The encrypted store holds the on/off flag "tarn.appLockEnabled" ("true" or
// "false") and a salted verifier of the password under "tarn.appLockPassword"
// (see AppLockPassword); the password itself is never kept. The lock is on
// only while the flag is true and a password is stored, and it cannot be
// switched on without one. The store operations work on `secure`, or on the
// process's encrypted store when it is null.
class AppLock {
public:
    static constexpr const char *kEnabledKey = "tarn.appLockEnabled";
    static constexpr const char *kPasswordKey = "tarn.appLockPassword";

    // The stored flag: true only for "true" in any letter case.
    static bool storedEnabled(SecureSharedPreferences *secure = nullptr);
    // Whether a password (verifier, or plain text an older installation
    // kept) is stored.
    static bool hasPassword(SecureSharedPreferences *secure = nullptr);
    // Whether the stores hold the lock as on: the flag is true and a
    // password is stored.
    static bool storedLockOn(SecureSharedPreferences *secure = nullptr);

    // Stores the verifier of `password`, made on a worker thread (the
    // derivation is slow on purpose). An empty password changes nothing
    // (false); so does a failed write, and so does a call overtaken by a
    // later one before its verifier was made (the password given last wins).
    static QCoro::Task<bool> setPassword(QString password, SecureSharedPreferences *secure = nullptr);
    // Switches the lock on or off: the stored flag and the process's flags
    // (turning it off also clears "locked"). Switching on is refused (false,
    // nothing changed) while no password is stored.
    static bool setEnabled(bool enabled, SecureSharedPreferences *secure = nullptr);
    // Replaces a password an older installation kept in the clear with its
    // verifier; true when something was replaced.
    static QCoro::Task<bool> upgradeStoredPassword(SecureSharedPreferences *secure = nullptr);

    // Whether `typed` is the stored password, exactly. Runs the comparison
    // off the UI thread. A password kept in the clear by an earlier release
    // is replaced by its verifier once it has matched.
    static QCoro::Task<bool> verify(QString typed);

    // The prompt the main window's root view registers; answers whether the
    // window may be used.
    static std::function<QCoro::Task<bool>()> &unlockPrompt();
    // The unlock check: the prompt's answer while the lock is on, the app
    // is locked and a prompt is registered; true otherwise.
    static QCoro::Task<bool> unlockCheck();

    // Removes all application data: the whole preference store (settings,
    // connections, geometry, encrypted values), the encrypted store and the
    // job database that this process has open (rows and file). rclone's
    // own configuration stays. nullopt on success, else what failed.
    static QCoro::Task<std::optional<QString>> resetAllData();
};
