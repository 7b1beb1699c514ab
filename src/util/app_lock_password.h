#pragma once

#include <QString>

// The app-lock password is never kept itself: only a salted PBKDF2-SHA256
// verifier, "pbkdf2-sha256$<iterations>$<salt, Base64>$<hash, Base64>".
class AppLockPassword {
public:
    static constexpr int kIterations = 120'000;
    static constexpr int kSaltBytes = 16;
    static constexpr int kHashBytes = 32;

    // A verifier of `password` with a fresh random salt; "" for an empty password.
    static QString makeVerifier(const QString &password);
    // Whether `stored` has the verifier form.
    static bool isVerifier(const QString &stored);
    // Whether `typed` is the password behind `stored`, exactly (nothing is
    // trimmed). A stored text that is not a verifier (kept by an earlier
    // release) is compared as it is. Never true for an empty stored text.
    // Takes tens of milliseconds: run it off the UI thread.
    static bool matches(const QString &typed, const QString &stored);
};
