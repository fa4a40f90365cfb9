#include "voxem/src/vxn/nk/websocket/vxn_xxtea.h"

#include "voxem/src/vxn/os/vxn_settings.h"
#include "voxem/src/vxn/os/vxn_sha1.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

uint32_t vxn_cipher_delta() {
  // The golden-ratio constant of TEA, made here rather than written down.
  double frac = (std::sqrt(5.0) - 1.0) / 2.0;
  return static_cast<uint32_t>(frac * 4294967296.0);
}

std::string vxn_cipher_suffix() {
  static const std::string suffix = vxn_setting("voxem_key_suffix", "vxnk");
  return suffix;
}

void vxn_cipher_key(const std::string &text, unsigned char key[20]) {
  std::string material = text + vxn_cipher_suffix();
  vxn_sha1(material.data(), material.size(), key);
}

static inline uint32_t _mx(uint32_t y, uint32_t z, uint32_t sum, size_t p, uint32_t e, const uint32_t k[4]) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

// As the published routine has it, fewer than two words are left as they are
// (an empty text is only its length word).
void vxn_xxtea_encrypt_words(uint32_t *v, size_t n, const uint32_t k[4]) {
  if (n < 2) return;
  const uint32_t delta = vxn_cipher_delta();
  unsigned rounds = 6 + 52 / n;
  uint32_t sum = 0, z = v[n - 1], y;
  while (rounds-- > 0) {
    sum += delta;
    uint32_t e = (sum >> 2) & 3;
    size_t p;
    for (p = 0; p + 1 < n; p++) {
      y = v[p + 1];
      z = v[p] += _mx(y, z, sum, p, e, k);
    }
    y = v[0];
    z = v[n - 1] += _mx(y, z, sum, p, e, k);
  }
}

void vxn_xxtea_decrypt_words(uint32_t *v, size_t n, const uint32_t k[4]) {
  if (n < 2) return;
  const uint32_t delta = vxn_cipher_delta();
  unsigned rounds = 6 + 52 / n;
  uint32_t sum = rounds * delta, y = v[0], z;
  while (rounds-- > 0) {
    uint32_t e = (sum >> 2) & 3;
    size_t p;
    for (p = n - 1; p > 0; p--) {
      z = v[p - 1];
      y = v[p] -= _mx(y, z, sum, p, e, k);
    }
    z = v[n - 1];
    y = v[0] -= _mx(y, z, sum, p, e, k);
    sum -= delta;
  }
}

static void _key_words(const unsigned char key[20], uint32_t k[4]) {
  for (int i = 0; i < 4; i++)
    k[i] = static_cast<uint32_t>(key[4 * i]) | static_cast<uint32_t>(key[4 * i + 1]) << 8 |
           static_cast<uint32_t>(key[4 * i + 2]) << 16 | static_cast<uint32_t>(key[4 * i + 3]) << 24;
}

static void _put_le(unsigned char *p, uint32_t w) {
  p[0] = static_cast<unsigned char>(w);
  p[1] = static_cast<unsigned char>(w >> 8);
  p[2] = static_cast<unsigned char>(w >> 16);
  p[3] = static_cast<unsigned char>(w >> 24);
}

static uint32_t _get_le(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::string vxn_xxtea_encrypt(const void *text, size_t len, const unsigned char key[20]) {
  size_t n = (len + 3) / 4 + 1;
  std::vector<unsigned char> bytes(4 * n, 0);
  if (len) memcpy(bytes.data(), text, len);
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i + 1 < n; i++) v[i] = _get_le(&bytes[4 * i]);
  v[n - 1] = static_cast<uint32_t>(len);
  uint32_t k[4];
  _key_words(key, k);
  vxn_xxtea_encrypt_words(v.data(), n, k);
  for (size_t i = 0; i < n; i++) _put_le(&bytes[4 * i], v[i]);
  return std::string(reinterpret_cast<char *>(bytes.data()), bytes.size());
}

std::string vxn_xxtea_decrypt(const void *data, size_t len, const unsigned char key[20]) {
  if (len < 4 || len % 4 != 0) return {};
  size_t n = len / 4;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = _get_le(p + 4 * i);
  uint32_t k[4];
  _key_words(key, k);
  vxn_xxtea_decrypt_words(v.data(), n, k);
  uint64_t textlen = v[n - 1];
  if (textlen + 7 < 4 * n || textlen + 4 > 4 * n) return {};
  std::string out(4 * (n - 1), '\0');
  for (size_t i = 0; i + 1 < n; i++) _put_le(reinterpret_cast<unsigned char *>(&out[4 * i]), v[i]);
  out.resize(textlen);
  return out;
}
