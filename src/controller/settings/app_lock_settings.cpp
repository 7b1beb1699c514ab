/*
 * Keeps the app lock's flag and password verifier in the encrypted store and mirrors the flag into
 * the process-wide Global state. A missing entry reads as off or as no password. The two
 * coroutines derive the verifier on a worker thread, then check that their input is still current
 * before they write.
 */
#include "controller/settings/app_lock_settings.h"

#include "model/global.h"
#include "util/app_lock_password.h"
#include "util/secure_storage.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

namespace {
SecureSharedPreferences &storeOf(SecureSharedPreferences *secure)
{
    return secure ? *secure : SecureSharedPreferences::getInstance();
}

QString storedPassword(SecureSharedPreferences &store)
{
    return store.getString(QString::fromLatin1(AppLockSettings::kPasswordKey)).value_or(QString());
}

// The password is taken by value because the coroutine outlives the call expression, and the
// lambda copies it again for the worker thread.
QCoro::Task<QString> verifierOf(QString password)
{
    QFuture<QString> making = QtConcurrent::run([password]() { return AppLockPassword::makeVerifier(password); });
    co_return co_await making;
}
} // namespace

namespace AppLockSettings {

bool storedEnabled(SecureSharedPreferences *secure)
{
    return storeOf(secure).getBool(QString::fromLatin1(kEnabledKey)).value_or(false);
}

bool hasPassword(SecureSharedPreferences *secure)
{
    return !storedPassword(storeOf(secure)).isEmpty();
}

bool isLockOn(SecureSharedPreferences *secure)
{
    return storedEnabled(secure) && hasPassword(secure);
}

QCoro::Task<bool> setPassword(QString password, SecureSharedPreferences *secure)
{
    if (password.isEmpty())
        co_return false;
    // Derivations run side by side on worker threads and may end in any
    // order: only the password given last is stored.
    static quint64 latestRequest = 0;
    // With calls 1 and 2 pending, call 1 finds the counter at 2 when it resumes and stores
    // nothing, even if it ends last. An empty password returns before counting, so it does not
    // cancel a pending call.
    const quint64 request = ++latestRequest;
    const QString verifier = co_await verifierOf(password);
    if (verifier.isEmpty() || request != latestRequest)
        co_return false;
    // The store is used again after the wait, so a non-null `secure` must outlive the coroutine.
    co_return storeOf(secure).setString(QString::fromLatin1(kPasswordKey), verifier);
}

bool setEnabled(bool enabled, SecureSharedPreferences *secure)
{
    SecureSharedPreferences &store = storeOf(secure);
    if (enabled && !hasPassword(&store))
        return false;
    Global::setAppLockOn(enabled);
    if (!enabled)
        Global::setAppLocked(false);
    store.setBool(QString::fromLatin1(kEnabledKey), enabled);
    return true;
}

QCoro::Task<bool> upgradeStoredPassword(SecureSharedPreferences *secure)
{
    SecureSharedPreferences &store = storeOf(secure);
    const QString stored = storedPassword(store);
    // Skipping existing verifiers makes repeated runs harmless; deriving from one again would
    // leave a verifier the user's password no longer matches.
    if (stored.isEmpty() || AppLockPassword::isVerifier(stored))
        co_return false;
    const QString verifier = co_await verifierOf(stored);
    // The store may have been given a new password meanwhile.
    if (verifier.isEmpty() || storedPassword(store) != stored)
        co_return false;
    co_return store.setString(QString::fromLatin1(kPasswordKey), verifier);
}

} // namespace AppLockSettings
