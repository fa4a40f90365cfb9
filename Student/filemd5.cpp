#include "Student/filemd5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>

std::string FileMd5Hex(const std::string& path, int length) {
  if (length != 32 && length != 16) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fopen %s failed\n", path.c_str());
    return "";
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  char buf[1024];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) EVP_DigestUpdate(ctx, buf, static_cast<size_t>(in.gcount()));
  unsigned char digest[16];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char two[3];
  for (int i = (length == 16 ? 4 : 0); i < (length == 16 ? 12 : 16); ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}
