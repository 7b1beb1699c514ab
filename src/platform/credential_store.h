#pragma once

#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The operating system's secure credential store (the desktop keyring).
// Tarnvale keeps its secrets in its own encrypted store; the keyring is only
// read once at start to move a value that an older installation left there.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The text stored under `key` (an empty text counts as stored); nullopt
    // when there is none, and when no keyring answers.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Deletes `key`; false when it could not be deleted.
    virtual QCoro::Task<bool> remove(QString key) = 0;

    // The process's store: the desktop keyring unless a test installed
    // another.
    static CredentialStore &instance();
    // Installs `store` as the process's store (nullptr restores the keyring).
    // The caller keeps ownership.
    static void install(CredentialStore *store);
};

// The desktop keyring through QtKeychain, entries under the service
// "Tarnvale". Without a running secret service every request fails; that is
// read as "nothing stored".
class KeychainCredentialStore : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> remove(QString key) override;
};
