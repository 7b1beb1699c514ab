#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

class Preferences;

// Secret texts kept inside the plain preference store, encrypted with
// AES-256 in counter mode (PKCS7 padding, a fresh 16-byte IV per write) under
// a key derived from the machine identifier and a salt made once per
// installation. A value for key K is stored under "secure_" + K; the salt's
// Base64 text under "secure_salt". A value that cannot be decoded reads as
// absent. Nothing here logs, and no secret is ever written into a text.
class SecureSharedPreferences {
public:
    static constexpr const char *kPrefix = "secure_";
    static constexpr const char *kSaltKey = "secure_salt";

    // The process's instance over Preferences::instance(), made (and the salt
    // created when absent) on the first call.
    static SecureSharedPreferences &getInstance();
    // Drops the process's instance (tests, or after the store was pointed
    // elsewhere); the next getInstance() derives the key again.
    static void resetInstance();

    // An instance over `store` with the given machine identifier.
    SecureSharedPreferences(Preferences &store, const QString &deviceIdentifier);
    ~SecureSharedPreferences();
    SecureSharedPreferences(const SecureSharedPreferences &) = delete;
    SecureSharedPreferences &operator=(const SecureSharedPreferences &) = delete;

    // "linux|<login name>|<host name>", with "unknown" for a missing part.
    static QString deviceIdentifier();

    std::optional<QString> getString(const QString &key) const;
    bool setString(const QString &key, const QString &value);
    // Absent when getString is absent; true for "true" in any case, else false.
    std::optional<bool> getBool(const QString &key) const;
    bool setBool(const QString &key, bool value);
    bool remove(const QString &key);
    // The logical keys: every "secure_" key but the salt, without the prefix.
    QSet<QString> getKeys() const;
    // Removes every logical key; the salt and the plain keys stay. Stops at
    // the first failure and returns false.
    bool clear();

    // The encryption primitives, exposed for the tests of the stored form.
    QString encrypt(const QString &plain) const;
    std::optional<QString> decrypt(const QString &stored) const;

private:
    Preferences &_store;
    QByteArray _key;
};
