#include "protocol/exitpassword.h"

#include <openssl/evp.h>

namespace proto {

std::string ExitPasswordDigest(const std::string& examNo, const std::string& password) {
  if (password.empty()) return "";
  const std::string text = examNo + password;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr)) return "";
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

bool IsExitPassword(const std::string& typed, const std::string& examNo, const std::string& digest) {
  if (digest.empty()) return false;
  return ExitPasswordDigest(examNo, typed) == digest;
}

}  // namespace proto
