/*
 * Fills a byte array from OpenSSL's generator and ends the process rather than return bytes it
 * failed to fill.
 */
#include "util/secure_random.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

QByteArray secureRandomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1) {
        std::fputs("secureRandomBytes: the secure random generator failed\n", stderr);
        std::abort();
    }
    return out;
}
