#include "Student/exitpassword.h"

#include <openssl/evp.h>

#include <cstdio>

std::string DigestOfExitPassword(const std::string& examNo, const std::string& password) {
  std::string input = examNo + password;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(input.data(), input.size(), md, &len, EVP_sha256(), nullptr)) return "";
  std::string hex;
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", md[i]);
    hex += buf;
  }
  return hex;
}

bool IsExitPassword(const std::string& typed, const std::string& examNo, const std::string& digest) {
  if (digest.empty()) return false;
  return DigestOfExitPassword(examNo, typed) == digest;
}
