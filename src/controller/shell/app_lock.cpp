#include "controller/shell/app_lock.h"

#include "db/database.h"
#include "model/global.h"
#include "util/app_lock_password.h"
#include "util/dprint.h"
#include "util/preferences.h"
#include "util/secure_storage.h"

#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro6/qcoro/qcorofuture.h>

namespace {
QString lockKey(const char *key)
{
    return QString::fromLatin1(key);
}
} // namespace

bool AppLock::storedLockOn()
{
    auto &secure = SecureSharedPreferences::getInstance();
    return secure.getString(lockKey(kEnabledKey)).value_or(QString()).toLower() == QLatin1String("true")
        && !secure.getString(lockKey(kPasswordKey)).value_or(QString()).isEmpty();
}

bool AppLock::enable(const QString &password)
{
    if (password.isEmpty())
        return false;
    const QString verifier = AppLockPassword::makeVerifier(password);
    auto &secure = SecureSharedPreferences::getInstance();
    if (verifier.isEmpty() || !secure.setString(lockKey(kPasswordKey), verifier)
        || !secure.setString(lockKey(kEnabledKey), QStringLiteral("true")))
        return false;
    Global::setAppLockOn(true);
    return true;
}

void AppLock::disable()
{
    SecureSharedPreferences::getInstance().setString(lockKey(kEnabledKey), QStringLiteral("false"));
    Global::setAppLockOn(false);
    Global::setAppLocked(false);
}

bool AppLock::setPassword(const QString &password)
{
    if (password.isEmpty())
        return true;
    const QString verifier = AppLockPassword::makeVerifier(password);
    return !verifier.isEmpty() && SecureSharedPreferences::getInstance().setString(lockKey(kPasswordKey), verifier);
}

QCoro::Task<bool> AppLock::verify(QString typed)
{
    const QString stored =
        SecureSharedPreferences::getInstance().getString(lockKey(kPasswordKey)).value_or(QString());
    QFuture<bool> check = QtConcurrent::run([typed, stored]() { return AppLockPassword::matches(typed, stored); });
    const bool ok = co_await check;
    if (ok && !AppLockPassword::isVerifier(stored))
        setPassword(typed);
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
