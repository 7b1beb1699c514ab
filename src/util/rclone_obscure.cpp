/*
 * Encrypts a password into the text form rclone keeps in its configuration. A fresh IV is drawn
 * for each call, so the same password gives a different text each time, and it leads the output
 * because decryption needs it.
 */
#include "util/rclone_obscure.h"

#include "util/secure_random.h"

#include <openssl/evp.h>

#include <memory>

namespace {
// rclone's published key for obscured configuration values; a property of
// its file format, not a secret of ours.
constexpr unsigned char kObscureKey[32] = {
    0x9c, 0x93, 0x5b, 0x48, 0x73, 0x0a, 0x55, 0x4d, 0x6b, 0xfd, 0x7c, 0x63, 0xc8, 0x86, 0xa9, 0x2b,
    0xd3, 0x90, 0x19, 0x8e, 0xb8, 0x12, 0x8a, 0xfb, 0xf4, 0xde, 0x16, 0x2b, 0x8b, 0x95, 0xf6, 0x38,
};
constexpr int kIvSize = 16;
}

std::optional<QString> rcloneObscure(const QString &plain)
{
    const QByteArray in = plain.toUtf8();
    const QByteArray iv = secureRandomBytes(kIvSize);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, kObscureKey,
                              reinterpret_cast<const unsigned char *>(iv.constData()))
            != 1)
        return std::nullopt;
    QByteArray out = iv;
    // Sized before `dst` is taken, since a resize may move the data. The extra block is spare
    // room: a 5-byte password gets 37 bytes, CTR writes 5, and the truncation leaves 21, or 28
    // Base64 characters.
    out.resize(kIvSize + in.size() + kIvSize);
    int len = 0;
    auto *dst = reinterpret_cast<unsigned char *>(out.data()) + kIvSize;
    if (EVP_EncryptUpdate(ctx.get(), dst, &len, reinterpret_cast<const unsigned char *>(in.constData()),
                          static_cast<int>(in.size()))
        != 1)
        return std::nullopt;
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), dst + len, &tail) != 1)
        return std::nullopt;
    out.truncate(kIvSize + len + tail);
    return QString::fromLatin1(out.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
