#include "controller/shell/app_lock.h"

#include "db/database.h"
#include "util/global.h"
#include "util/app_lock_password.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "db/secure_storage.h"

#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

namespace {
SecureSharedPreferences &lockStoreOf(SecureSharedPreferences *secure)
{
    return secure ? *secure : SecureSharedPreferences::getInstance();
}

QString storedLockPassword(SecureSharedPreferences &store)
{
    return store.getString(QString::fromLatin1(AppLock::kPasswordKey)).value_or(QString());
}

QCoro::Task<QString> lockVerifierOf(QString password)
{
    QFuture<QString> making = QtConcurrent::run([password]() { return AppLockPassword::makeVerifier(password); });
    co_return co_await making;
}
} // namespace

bool AppLock::storedEnabled(SecureSharedPreferences *secure)
{
    return lockStoreOf(secure).getBool(QString::fromLatin1(kEnabledKey)).value_or(false);
}

bool AppLock::hasPassword(SecureSharedPreferences *secure)
{
    return !storedLockPassword(lockStoreOf(secure)).isEmpty();
}

bool AppLock::storedLockOn(SecureSharedPreferences *secure)
{
    return storedEnabled(secure) && hasPassword(secure);
}

QCoro::Task<bool> AppLock::setPassword(QString password, SecureSharedPreferences *secure)
{
    if (password.isEmpty())
        co_return false;
    // Derivations run side by side on worker threads and may end in any
    // order: only the password given last is stored.
    static quint64 latestRequest = 0;
    const quint64 request = ++latestRequest;
    const QString verifier = co_await lockVerifierOf(password);
    if (verifier.isEmpty() || request != latestRequest)
        co_return false;
    co_return lockStoreOf(secure).setString(QString::fromLatin1(kPasswordKey), verifier);
}

bool AppLock::setEnabled(bool enabled, SecureSharedPreferences *secure)
{
    SecureSharedPreferences &store = lockStoreOf(secure);
    if (enabled && !hasPassword(&store))
        return false;
    Global::setAppLockOn(enabled);
    if (!enabled)
        Global::setAppLocked(false);
    store.setBool(QString::fromLatin1(kEnabledKey), enabled);
    return true;
}

QCoro::Task<bool> AppLock::upgradeStoredPassword(SecureSharedPreferences *secure)
{
    SecureSharedPreferences &store = lockStoreOf(secure);
    const QString stored = storedLockPassword(store);
    if (stored.isEmpty() || AppLockPassword::isVerifier(stored))
        co_return false;
    const QString verifier = co_await lockVerifierOf(stored);
    // The store may have been given a new password meanwhile.
    if (verifier.isEmpty() || storedLockPassword(store) != stored)
        co_return false;
    co_return store.setString(QString::fromLatin1(kPasswordKey), verifier);
}

QCoro::Task<bool> AppLock::verify(QString typed)
{
    const QString stored = storedLockPassword(SecureSharedPreferences::getInstance());
    QFuture<bool> check = QtConcurrent::run([typed, stored]() { return AppLockPassword::matches(typed, stored); });
    const bool ok = co_await check;
    // A password an earlier release kept in the clear is replaced by its
    // verifier once it has matched.
    if (ok && !AppLockPassword::isVerifier(stored))
        co_await upgradeStoredPassword();
    co_return ok;
}

std::function<QCoro::Task<bool>()> &AppLock::unlockPrompt()
{
    static std::function<QCoro::Task<bool>()> prompt;
    return prompt;
}

QCoro::Task<bool> AppLock::unlockCheck()
{
    if (!Global::appLockOn() || !Global::appLocked())
        co_return true;
    const auto prompt = unlockPrompt();
    if (!prompt)
        co_return true;
    const bool unlocked = co_await prompt();
    co_return unlocked;
}

QCoro::Task<std::optional<QString>> AppLock::resetAllData()
{
    // The database this process works with: opened now when it is not yet,
    // so the file deleted is the one in use and not whatever lies at the
    // default place once the settings are gone.
    QString databasePath;
    try {
        auto db = co_await JobDatabase::database();
        databasePath = db->path();
    } catch (const std::exception &e) {
        appLogWarning(QStringLiteral("Reset: the job database could not be opened: ") + QString::fromUtf8(e.what()));
    }
    if (!Preferences::instance().clear())
        co_return QStringLiteral("The preferences could not be cleared");
    if (!SecureSharedPreferences::getInstance().clear())
        co_return QStringLiteral("The encrypted values could not be cleared");
    co_await JobDatabase::deleteDatabase();
    if (!databasePath.isEmpty() && QFileInfo::exists(databasePath))
        co_return QStringLiteral("The job database %1 could not be deleted").arg(databasePath);
    co_return std::nullopt;
}
