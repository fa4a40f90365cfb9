#include "standins/cloud/xxtea.h"

namespace cloud {
namespace {

uint32_t mix(uint32_t y, uint32_t z, uint32_t sum, uint32_t p, uint32_t e, const CipherKey& key) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key.words[(p & 3) ^ e] ^ z));
}

uint32_t readLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void appendLe32(std::string& out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((w >> (8 * i)) & 0xff);
}

}  // namespace

CipherKey cipherKeyFromDigest(const Sha1Digest& digest) {
  CipherKey key{};
  for (int i = 0; i < 4; ++i) key.words[i] = readLe32(digest.data() + 4 * i);
  return key;
}

CipherKey deriveCipherKey(std::string_view text, std::string_view suffix) {
  std::string all(text);
  all += suffix;
  return cipherKeyFromDigest(sha1(all));
}

void xxteaEncipher(std::vector<uint32_t>& v, const CipherKey& key, uint32_t delta) {
  const uint32_t n = static_cast<uint32_t>(v.size());
  if (n < 2) return;
  uint32_t rounds = 6 + 52 / n;
  uint32_t sum = 0;
  uint32_t z = v[n - 1];
  while (rounds-- > 0) {
    sum += delta;
    uint32_t e = (sum >> 2) & 3;
    uint32_t p = 0;
    for (; p < n - 1; ++p) {
      uint32_t y = v[p + 1];
      z = v[p] += mix(y, z, sum, p, e, key);
    }
    uint32_t y = v[0];
    z = v[n - 1] += mix(y, z, sum, p, e, key);
  }
}

void xxteaDecipher(std::vector<uint32_t>& v, const CipherKey& key, uint32_t delta) {
  const uint32_t n = static_cast<uint32_t>(v.size());
  if (n < 2) return;
  uint32_t rounds = 6 + 52 / n;
  uint32_t sum = rounds * delta;
  uint32_t y = v[0];
  while (rounds-- > 0) {
    uint32_t e = (sum >> 2) & 3;
    uint32_t p = n - 1;
    for (; p > 0; --p) {
      uint32_t z = v[p - 1];
      y = v[p] -= mix(y, z, sum, p, e, key);
    }
    uint32_t z = v[n - 1];
    y = v[0] -= mix(y, z, sum, p, e, key);
    sum -= delta;
  }
}

std::string encipherText(std::string_view text, const CipherKey& key, uint32_t delta) {
  std::string padded(text);
  padded.resize((text.size() + 3) / 4 * 4, '\0');
  std::vector<uint32_t> v;
  for (size_t i = 0; i < padded.size(); i += 4)
    v.push_back(readLe32(reinterpret_cast<const unsigned char*>(padded.data() + i)));
  v.push_back(static_cast<uint32_t>(text.size()));
  xxteaEncipher(v, key, delta);
  std::string out;
  for (uint32_t w : v) appendLe32(out, w);
  return out;
}

std::optional<std::string> decipherText(std::string_view bytes, const CipherKey& key, uint32_t delta) {
  if (bytes.empty() || bytes.size() % 4 != 0) return std::nullopt;
  std::vector<uint32_t> v;
  for (size_t i = 0; i < bytes.size(); i += 4)
    v.push_back(readLe32(reinterpret_cast<const unsigned char*>(bytes.data() + i)));
  xxteaDecipher(v, key, delta);
  const int64_t n = static_cast<int64_t>(v.size());
  const int64_t length = v.back();
  if (length < 4 * n - 7 || length > 4 * n - 4) return std::nullopt;
  std::string out;
  for (size_t i = 0; i + 1 < v.size(); ++i) appendLe32(out, v[i]);
  out.resize(static_cast<size_t>(length));
  return out;
}

}  // namespace cloud
