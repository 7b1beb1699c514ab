/*
 * Makes and checks salted password verifiers. makeVerifier() joins the scheme, iteration count,
 * salt and hash with '$'; matches() takes them apart through parse() and derives the hash again
 * from the typed password. The count and salt come from the stored text, so a verifier made with
 * another count still matches.
 */
#include "util/app_lock_password.h"

#include "util/secure_random.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {
const QString kScheme = QStringLiteral("pbkdf2-sha256");

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(AppLockPassword::kHashBytes, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()),
                                     reinterpret_cast<const unsigned char *>(salt.constData()), int(salt.size()),
                                     iterations, EVP_sha256(), int(out.size()),
                                     reinterpret_cast<unsigned char *>(out.data()));
    // An empty array signals failure, which both callers can tell from a real hash by its size.
    return ok == 1 ? out : QByteArray();
}

struct Parsed {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

bool parse(const QString &stored, Parsed &out)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    // Base64 text never contains '$', so a verifier splits into exactly four parts.
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    out.iterations = parts[1].toInt(&ok);
    out.salt = QByteArray::fromBase64(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    out.hash = QByteArray::fromBase64(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A failed Base64 decode leaves an empty array, which the salt and hash size checks refuse.
    // The upper limit bounds how long a stored count can keep derive() busy.
    return ok && out.iterations > 0 && out.iterations <= 10'000'000 && !out.salt.isEmpty()
        && out.hash.size() == AppLockPassword::kHashBytes;
}
} // namespace

QString AppLockPassword::makeVerifier(const QString &password)
{
    if (password.isEmpty())
        return QString();
    const QByteArray salt = secureRandomBytes(kSaltBytes);
    const QByteArray hash = derive(password, salt, kIterations);
    if (hash.isEmpty())
        return QString();
    return kScheme + QLatin1Char('$') + QString::number(kIterations) + QLatin1Char('$')
        + QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') + QString::fromLatin1(hash.toBase64());
}

bool AppLockPassword::isVerifier(const QString &stored)
{
    Parsed p;
    return parse(stored, p);
}

bool AppLockPassword::matches(const QString &typed, const QString &stored)
{
    if (stored.isEmpty())
        return false;
    Parsed p;
    if (!parse(stored, p)) {
        const QByteArray a = typed.toUtf8();
        const QByteArray b = stored.toUtf8();
        // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from
        // both sides. Its running time does not depend on where they differ.
        return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
    }
    const QByteArray hash = derive(typed, p.salt, p.iterations);
    // If derive() failed, its size of 0 differs from the 32 bytes parse() requires, so the answer
    // is false.
    return hash.size() == p.hash.size() && CRYPTO_memcmp(hash.constData(), p.hash.constData(), size_t(hash.size())) == 0;
}
