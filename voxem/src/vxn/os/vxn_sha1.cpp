#include "voxem/src/vxn/os/vxn_sha1.h"

#include <mutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <vector>

// An engine may still be alive when the process ends, and its threads may be
// digesting then. OpenSSL would free its state in an exit handler under
// them; it is told, before the library's first digest, to leave it.
static void _crypto_keep_at_exit()
{
    static std::once_flag once;
    std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); });
}

void vxn_sha1(const void *data, size_t len, unsigned char out[20])
{
    _crypto_keep_at_exit();
    SHA1(static_cast<const unsigned char *>(data), len, out);
}

std::string vxn_sha1_hex(const std::string &text)
{
    unsigned char d[20];
    vxn_sha1(text.data(), text.size(), d);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : d) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string vxn_base64(const unsigned char *data, size_t len)
{
    std::vector<unsigned char> out(4 * ((len + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), data, static_cast<int>(len));
    return std::string(reinterpret_cast<char *>(out.data()), n > 0 ? n : 0);
}
