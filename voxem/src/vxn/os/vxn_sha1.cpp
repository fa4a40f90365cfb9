#include "voxem/src/vxn/os/vxn_sha1.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace {
// Never destroyed: threads may pass it while the process ends.
std::shared_mutex &exit_gate() {
  static auto *gate = new std::shared_mutex;
  return *gate;
}

// Exit handlers run in the reverse order of their registration, so this one
// runs before libcrypto's clean-up. The gate stays shut: the process is
// ending, and a thread held at it ends with the process.
void shut_exit_gate() { exit_gate().lock(); }
}  // namespace

void vxn_sha1_hold_at_exit() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libcrypto registers its exit handler with its first initialisation
    // (an empty set of options would be taken as done already).
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    std::atexit(shut_exit_gate);
  });
}

void vxn_sha1(const void *data, size_t len, unsigned char out[20]) {
  std::shared_lock<std::shared_mutex> pass(exit_gate());
  SHA1(static_cast<const unsigned char *>(data), len, out);
}

std::string vxn_sha1_hex(const std::string &text) {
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

std::string vxn_base64(const unsigned char *data, size_t len) {
  std::vector<unsigned char> out(4 * ((len + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), data, static_cast<int>(len));
  return std::string(reinterpret_cast<char *>(out.data()), n > 0 ? n : 0);
}
