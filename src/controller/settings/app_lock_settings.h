#pragma once

#include <QString>

#include <qcoro6/qcoro/qcorotask.h>

class SecureSharedPreferences;

// What the General settings page does with the app lock. The encrypted
// store holds the on/off flag "tarn.appLockEnabled" ("true" or "false") and
// a salted verifier of the password under "tarn.appLockPassword" (see
// AppLockPassword); the password itself is never kept. The lock is on only
// while the flag is true and a password is stored, and it cannot be switched
// on without one.
//
// Each operation works on `secure`, or on the process's encrypted store when
// it is null.
namespace AppLockSettings {

inline constexpr const char *kEnabledKey = "tarn.appLockEnabled";
inline constexpr const char *kPasswordKey = "tarn.appLockPassword";

// The stored flag: true only for "true" in any letter case.
bool storedEnabled(SecureSharedPreferences *secure = nullptr);
// Whether a password (verifier, or plain text an older installation kept)
// is stored.
bool hasPassword(SecureSharedPreferences *secure = nullptr);
// The flag is true and a password is stored.
bool isLockOn(SecureSharedPreferences *secure = nullptr);

// Stores the verifier of `password`, made on a worker thread (the derivation
// is slow on purpose). An empty password changes nothing (false); so does a
// failed write, and so does a call overtaken by a later one before its
// verifier was made (the password given last wins).
QCoro::Task<bool> setPassword(QString password, SecureSharedPreferences *secure = nullptr);
// Switches the lock on or off: the stored flag and the process's flags
// (turning it off also clears "locked"). Switching on is refused (false,
// nothing changed) while no password is stored.
bool setEnabled(bool enabled, SecureSharedPreferences *secure = nullptr);
// Replaces a password an older installation kept in the clear with its
// verifier; true when something was replaced.
QCoro::Task<bool> upgradeStoredPassword(SecureSharedPreferences *secure = nullptr);

} // namespace AppLockSettings
