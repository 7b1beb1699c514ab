#pragma once

#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class SecureSharedPreferences;

// The app-lock password is never kept itself: the encrypted store holds a
// salted PBKDF2-HMAC-SHA256 verifier of it under "tarn.appLockPassword",
// written as
//
//     pbkdf2-sha256$<iterations>$<salt, Base64>$<derived key, Base64>
//
// The on/off flag lives beside it as "tarn.appLockEnabled" ("true" or
// "false"). The lock is on only while the flag is true and a verifier is
// stored; it cannot be switched on without a password.
//
// The derivation costs a few hundred milliseconds on purpose: screens use the
// ...Async forms, which run it on a worker thread.
namespace AppLockPassword {

inline constexpr int kIterations = 600'000;
inline constexpr int kSaltBytes = 16;
inline constexpr int kKeyBytes = 32;
inline constexpr const char *kEnabledKey = "tarn.appLockEnabled";
inline constexpr const char *kPasswordKey = "tarn.appLockPassword";

// A new verifier of `password` with a fresh random salt.
QString makeVerifier(const QString &password, int iterations = kIterations);
// Whether `stored` has the verifier form.
bool isVerifier(const QString &stored);
// Whether `typed` is the password `stored` was made from. A stored text that
// is not a verifier (an older installation kept the password itself) matches
// only the same text exactly; an empty stored text matches nothing.
bool verify(const QString &typed, const QString &stored);

QCoro::Task<QString> makeVerifierAsync(QString password, int iterations = kIterations);
QCoro::Task<bool> verifyAsync(QString typed, QString stored);

// The stored values, read from and written to `secure` (the process's
// encrypted store when null).
//
// The stored flag: true only for "true" in any letter case.
bool storedEnabled(SecureSharedPreferences *secure = nullptr);
// Whether a password (verifier or older plain text) is stored.
bool hasPassword(SecureSharedPreferences *secure = nullptr);
// The lock is on: the flag is true and a password is stored.
bool isLockOn(SecureSharedPreferences *secure = nullptr);
// Replaces a password kept by an older installation in the clear with its
// verifier; true when something was replaced.
QCoro::Task<bool> upgradeStoredPassword(SecureSharedPreferences *secure = nullptr);
// Stores the verifier of `password`. An empty password changes nothing
// (false); so does a failed write, and so does a call overtaken by a later
// one before its verifier was made (the later password wins).
QCoro::Task<bool> setPassword(QString password, SecureSharedPreferences *secure = nullptr);
// Switches the lock on or off: the stored flag and the process's lock flags
// (turning it off also clears "locked"). Switching on is refused (false,
// nothing changed) while no password is stored.
bool setEnabled(bool enabled, SecureSharedPreferences *secure = nullptr);

} // namespace AppLockPassword
