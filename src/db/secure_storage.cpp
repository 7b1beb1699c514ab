/*
 * Encrypts texts on their way into the plain preference store and decrypts them on the way out.
 * The constructor settles the salt and derives one key, which every later encrypt() and decrypt()
 * of that instance shares. A write goes through UTF-8, padding, counter mode and two layers of
 * Base64. A read undoes these in reverse order and gives nullopt at the first step that does not
 * fit. Booleans travel as texts over the same path.
 */
#include "db/secure_storage.h"

#include "db/preferences.h"
#include "util/secure_random.h"

#include <QCryptographicHash>
#include <QSysInfo>

#include <openssl/evp.h>

#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace {
constexpr int kBlock = 16;

// Holds the one instance as a null pointer until getInstance() fills it. As a local static it is
// made on the first call, whatever the order of static initialisation.
std::unique_ptr<SecureSharedPreferences> &processInstance()
{
    static std::unique_ptr<SecureSharedPreferences> p;
    return p;
}

QString prefixed(const QString &key)
{
    return QLatin1String(SecureSharedPreferences::kPrefix) + key;
}

// AES-256 in counter mode; the counter is the IV incremented as one
// big-endian 128-bit number per block. Encryption and decryption are the
// same operation.
std::optional<QByteArray> aes256Ctr(const QByteArray &key, const QByteArray &iv, const QByteArray &in)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // OpenSSL gets bare pointers without lengths and reads 32 key bytes and 16 IV bytes, so the
    // sizes must be checked first.
    if (!ctx || key.size() != 32 || iv.size() != kBlock)
        return std::nullopt;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData()))
        != 1)
        return std::nullopt;
    // The spare block covers the most EVP may write over both calls; the result is then cut to the
    // bytes really produced.
    QByteArray out(in.size() + kBlock, Qt::Uninitialized);
    int len = 0;
    if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                          reinterpret_cast<const unsigned char *>(in.constData()), static_cast<int>(in.size()))
        != 1)
        return std::nullopt;
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + len, &tail) != 1)
        return std::nullopt;
    out.truncate(len + tail);
    return out;
}

// Adds 1 to 16 bytes, each holding the number added: 5 bytes of input get eleven bytes of value
// 11, and 16 bytes get a whole further block of 16s. The last byte thus tells pkcs7Unpad how much
// to cut.
QByteArray pkcs7Pad(const QByteArray &in)
{
    const int pad = kBlock - static_cast<int>(in.size() % kBlock); // 1..16
    return in + QByteArray(pad, static_cast<char>(pad));
}

// Counter mode turns bytes into some output under any key, so this check is where a value written
// under another key usually shows itself.
std::optional<QByteArray> pkcs7Unpad(const QByteArray &in)
{
    if (in.isEmpty() || in.size() % kBlock != 0)
        return std::nullopt;
    const int pad = static_cast<unsigned char>(in.back());
    if (pad < 1 || pad > kBlock)
        return std::nullopt;
    for (qsizetype i = in.size() - pad; i < in.size(); ++i) {
        if (static_cast<unsigned char>(in[i]) != pad)
            return std::nullopt;
    }
    return in.left(in.size() - pad);
}

// Strict standard Base64 with "=" padding; nullopt for anything else.
std::optional<QByteArray> fromBase64Strict(const QByteArray &text)
{
    auto r = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!r)
        return std::nullopt;
    // Qt accepts missing padding; the stored form always has it.
    if (text.size() % 4 != 0)
        return std::nullopt;
    return *r;
}

// Encodes the decoded text again and compares: a replacement character encodes to other bytes than
// the malformed sequence it stands in for.
std::optional<QString> fromUtf8Strict(const QByteArray &bytes)
{
    QString s = QString::fromUtf8(bytes);
    if (s.toUtf8() != bytes)
        return std::nullopt; // malformed sequences were replaced
    return s;
}

// Hashes once and then 1000 times more, ending with the 32 bytes aes256Ctr demands. Changing the
// count, the order of the inputs or their encoding gives another key, and values already stored no
// longer decrypt.
QByteArray deriveKey(const QString &deviceId, const QString &saltText)
{
    QByteArray d = QCryptographicHash::hash((deviceId + saltText).toUtf8(), QCryptographicHash::Sha256);
    for (int i = 0; i < 1000; ++i)
        d = QCryptographicHash::hash(d, QCryptographicHash::Sha256);
    return d;
}
} // namespace

// The reference is valid until resetInstance(), so callers must not keep it across that call.
SecureSharedPreferences &SecureSharedPreferences::getInstance()
{
    auto &p = processInstance();
    if (!p)
        p = std::make_unique<SecureSharedPreferences>(Preferences::instance(), deviceIdentifier());
    return *p;
}

void SecureSharedPreferences::resetInstance()
{
    processInstance().reset();
}

SecureSharedPreferences::SecureSharedPreferences(Preferences &store, const QString &deviceIdentifier) : _store(store)
{
    // Processes starting at once on a fresh store must all take the salt
    // that stays: a key derived from a salt another process overwrote would
    // write values that nobody can read again.
    QString salt = _store.getString(QLatin1String(kSaltKey)).value_or(QString());
    // The key must come from what settleString returns, not from the salt generated here, as
    // another process may have stored its own first. A salt already present is used without any
    // write.
    if (salt.isEmpty())
        salt = _store.settleString(QLatin1String(kSaltKey), QString::fromLatin1(secureRandomBytes(32).toBase64()));
    // The salt enters as its Base64 text, not decoded; a newly made one is 44 characters for 32
    // bytes.
    _key = deriveKey(deviceIdentifier, salt);
}

SecureSharedPreferences::~SecureSharedPreferences()
{
    _key.fill('\0');
}

// The result feeds the key, so a changed login name or host name makes earlier values read as
// absent. User "ann" on host "desk" gives "linux|ann|desk".
QString SecureSharedPreferences::deviceIdentifier()
{
    QString user;
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        user = QString::fromLocal8Bit(pw->pw_name);
    if (user.isEmpty())
        user = qEnvironmentVariable("USER");
    QString host = QSysInfo::machineHostName();
    if (user.isEmpty())
        user = QStringLiteral("unknown");
    if (host.isEmpty())
        host = QStringLiteral("unknown");
    return QStringLiteral("linux|") + user + QLatin1Char('|') + host;
}

// The fresh IV makes two encryptions of one text differ. For "abc" the padded text is 16 bytes,
// the IV and the cipher take 24 characters each, and the 49 with the colon become 68. An empty
// result means failure only, since even an empty text pads to a full block.
QString SecureSharedPreferences::encrypt(const QString &plain) const
{
    const QByteArray iv = secureRandomBytes(kBlock);
    const auto cipher = aes256Ctr(_key, iv, pkcs7Pad(plain.toUtf8()));
    if (!cipher)
        return {};
    const QByteArray inner = iv.toBase64() + ':' + cipher->toBase64();
    return QString::fromLatin1(inner.toBase64());
}

std::optional<QString> SecureSharedPreferences::decrypt(const QString &stored) const
{
    // toLatin1 puts '?' for characters outside Latin-1, which the strict decoder then rejects.
    const auto innerBytes = fromBase64Strict(stored.toLatin1());
    if (!innerBytes)
        return std::nullopt;
    const auto inner = fromUtf8Strict(*innerBytes);
    if (!inner)
        return std::nullopt;
    // Base64 never contains ':', so a well-formed value splits into exactly two parts.
    const QStringList parts = inner->split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    const auto iv = fromBase64Strict(parts[0].toLatin1());
    const auto cipher = fromBase64Strict(parts[1].toLatin1());
    if (!iv || !cipher || iv->size() != kBlock)
        return std::nullopt;
    const auto padded = aes256Ctr(_key, *iv, *cipher);
    if (!padded)
        return std::nullopt;
    const auto plain = pkcs7Unpad(*padded);
    if (!plain)
        return std::nullopt;
    return fromUtf8Strict(*plain);
}

// A missing key and a value that does not decrypt look the same to the caller.
std::optional<QString> SecureSharedPreferences::getString(const QString &key) const
{
    const auto stored = _store.getString(prefixed(key));
    if (!stored)
        return std::nullopt;
    return decrypt(*stored);
}

bool SecureSharedPreferences::setString(const QString &key, const QString &value)
{
    const QString stored = encrypt(value);
    // An encryption failure returns before the store is touched, so the earlier value stays.
    if (stored.isEmpty())
        return false;
    return _store.setString(prefixed(key), stored);
}

std::optional<bool> SecureSharedPreferences::getBool(const QString &key) const
{
    const auto s = getString(key);
    if (!s)
        return std::nullopt;
    return s->toLower() == QLatin1String("true");
}

bool SecureSharedPreferences::setBool(const QString &key, bool value)
{
    return setString(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

bool SecureSharedPreferences::remove(const QString &key)
{
    return _store.remove(prefixed(key));
}

// The salt shares the prefix and must be left out here, because clear() removes whatever this
// returns, and without the salt the next instance would derive another key.
// "secure_tarn.smtpPassword" comes back as "tarn.smtpPassword".
QSet<QString> SecureSharedPreferences::getKeys() const
{
    QSet<QString> out;
    const QString prefix = QLatin1String(kPrefix);
    for (const QString &k : _store.keys()) {
        if (k.startsWith(prefix) && k != QLatin1String(kSaltKey))
            out.insert(k.mid(prefix.size()));
    }
    return out;
}

bool SecureSharedPreferences::clear()
{
    // getKeys() returns a set of its own, so removing from the store does not disturb the loop.
    for (const QString &k : getKeys()) {
        if (!remove(k))
            return false;
    }
    return true;
}
