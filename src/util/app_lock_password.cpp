#include "util/app_lock_password.h"

#include "model/global.h"
#include "util/secure_random.h"
#include "util/secure_storage.h"

#include <QFuture>
#include <QPointer>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <qcoro6/qcoro/qcorofuture.h>

namespace {
const QString kVerifierScheme = QStringLiteral("pbkdf2-sha256");
// Far above any sensible cost; a stored text asking for more is not ours.
constexpr int kMaxIterations = 10'000'000;

QByteArray pbkdf2Sha256(const QString &password, const QByteArray &salt, int iterations, int length)
{
    const QByteArray pass = password.toUtf8();
    QByteArray out(length, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                                     iterations, EVP_sha256(), length, reinterpret_cast<unsigned char *>(out.data()));
    return ok == 1 ? out : QByteArray();
}

bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

struct ParsedVerifier {
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

std::optional<ParsedVerifier> parseVerifier(const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kVerifierScheme)
        return std::nullopt;
    bool ok = false;
    ParsedVerifier v;
    v.iterations = parts[1].toInt(&ok);
    if (!ok || v.iterations < 1 || v.iterations > kMaxIterations)
        return std::nullopt;
    const auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const auto key = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !key || salt.decoded.isEmpty() || key.decoded.isEmpty())
        return std::nullopt;
    v.salt = salt.decoded;
    v.key = key.decoded;
    return v;
}

SecureSharedPreferences &secureOrDefault(SecureSharedPreferences *secure)
{
    return secure ? *secure : SecureSharedPreferences::getInstance();
}
} // namespace

namespace AppLockPassword {

QString makeVerifier(const QString &password, int iterations)
{
    const QByteArray salt = secureRandomBytes(kSaltBytes);
    const QByteArray key = pbkdf2Sha256(password, salt, iterations, kKeyBytes);
    if (key.isEmpty())
        return QString();
    return QStringLiteral("%1$%2$%3$%4")
        .arg(kVerifierScheme)
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

bool isVerifier(const QString &stored)
{
    return parseVerifier(stored).has_value();
}

bool verify(const QString &typed, const QString &stored)
{
    if (stored.isEmpty())
        return false;
    const std::optional<ParsedVerifier> v = parseVerifier(stored);
    if (!v)
        return constantTimeEqual(typed.toUtf8(), stored.toUtf8());
    const QByteArray key = pbkdf2Sha256(typed, v->salt, v->iterations, int(v->key.size()));
    return !key.isEmpty() && constantTimeEqual(key, v->key);
}

QCoro::Task<QString> makeVerifierAsync(QString password, int iterations)
{
    QFuture<QString> making = QtConcurrent::run([password, iterations]() { return makeVerifier(password, iterations); });
    co_return co_await making;
}

QCoro::Task<bool> verifyAsync(QString typed, QString stored)
{
    QFuture<bool> checking = QtConcurrent::run([typed, stored]() { return verify(typed, stored); });
    co_return co_await checking;
}

bool storedEnabled(SecureSharedPreferences *secure)
{
    return secureOrDefault(secure).getBool(QString::fromLatin1(kEnabledKey)).value_or(false);
}

bool hasPassword(SecureSharedPreferences *secure)
{
    return !secureOrDefault(secure).getString(QString::fromLatin1(kPasswordKey)).value_or(QString()).isEmpty();
}

bool isLockOn(SecureSharedPreferences *secure)
{
    return storedEnabled(secure) && hasPassword(secure);
}

QCoro::Task<bool> upgradeStoredPassword(SecureSharedPreferences *secure)
{
    SecureSharedPreferences &store = secureOrDefault(secure);
    const QString stored = store.getString(QString::fromLatin1(kPasswordKey)).value_or(QString());
    if (stored.isEmpty() || isVerifier(stored))
        co_return false;
    const QString verifier = co_await makeVerifierAsync(stored);
    // The store may have been given a new password meanwhile.
    if (verifier.isEmpty() || store.getString(QString::fromLatin1(kPasswordKey)).value_or(QString()) != stored)
        co_return false;
    co_return store.setString(QString::fromLatin1(kPasswordKey), verifier);
}

QCoro::Task<bool> setPassword(QString password, SecureSharedPreferences *secure)
{
    if (password.isEmpty())
        co_return false;
    // Derivations run side by side on worker threads and may end in any
    // order: only the password given last is stored.
    static quint64 latestRequest = 0;
    const quint64 request = ++latestRequest;
    const QString verifier = co_await makeVerifierAsync(password);
    if (verifier.isEmpty() || request != latestRequest)
        co_return false;
    co_return secureOrDefault(secure).setString(QString::fromLatin1(kPasswordKey), verifier);
}

bool setEnabled(bool enabled, SecureSharedPreferences *secure)
{
    SecureSharedPreferences &store = secureOrDefault(secure);
    if (enabled && !hasPassword(&store))
        return false;
    Global::setAppLockOn(enabled);
    if (!enabled)
        Global::setAppLocked(false);
    store.setBool(QString::fromLatin1(kEnabledKey), enabled);
    return true;
}

} // namespace AppLockPassword
