#pragma once

#include <QString>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The app lock of one window process: its two flags (Global::appLockOn,
// Global::appLocked), the stored password verifier and flag in the
// encrypted store, the unlock check and the reset of all application data.
class AppLock {
public:
    static constexpr const char *kEnabledKey = "tarn.appLockEnabled";
    static constexpr const char *kPasswordKey = "tarn.appLockPassword";

    // Whether the stores hold the lock as on: the flag "true" (any case) and
    // a non-empty password.
    static bool storedLockOn();

    // Turns the lock on with `password`, kept as a salted verifier. An empty
    // password is refused (false) and changes nothing; so is a failed write.
    static bool enable(const QString &password);
    // Turns the lock off (stored flag "false"); clears the locked flag.
    static void disable();
    // Replaces the password; an empty one keeps the current (true).
    static bool setPassword(const QString &password);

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
