// The message cipher against the published algorithm, and its message layout.
#include "voxem/src/vxn/nk/websocket/vxn_xxtea.h"
#include "voxem_test_util.h"

namespace {

TEST(VoxemCipher, RoundConstantIsTheGoldenRatioValue) { EXPECT_EQ(vxn_cipher_delta(), 0x9e3779b9u); }

TEST(VoxemCipher, PublishedTestVectors) {
  // Known answers of the corrected Block TEA with the golden-ratio constant,
  // as bytes: key, two words of plain text, cipher text.
  struct Case {
    const char *key_hex;
    const char *plain_hex;
    const char *cipher_hex;
  } cases[] = {
      {"00000000000000000000000000000000", "0000000000000000", "ab043705808c5d57"},
      {"0102040810204080fffefcf8f0e0c080", "0000000000000000", "d1e78be2c746728a"},
  };
  for (const Case &c : cases) {
    uint32_t k[4], v[2];
    vt::key_words(vt::unhex(c.key_hex) + std::string(4, '\0'), k);
    memcpy(v, vt::unhex(c.plain_hex).data(), 8);
    vxn_xxtea_encrypt_words(v, 2, k);
    EXPECT_EQ(vt::hex(std::string(reinterpret_cast<char *>(v), 8)), c.cipher_hex) << c.key_hex;
    vxn_xxtea_decrypt_words(v, 2, k);
    EXPECT_EQ(vt::hex(std::string(reinterpret_cast<char *>(v), 8)), c.plain_hex) << c.key_hex;
  }
}

TEST(VoxemCipher, WordCipherMatchesThePublishedRoutine) {
  const uint32_t keys[][4] = {
      {0, 0, 0, 0},
      {0x01234567, 0x89abcdef, 0xfedcba98, 0x76543210},
      {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
  };
  for (const auto &k : keys) {
    for (size_t n : {1u, 2u, 3u, 5u, 13u, 14u, 60u}) {
      std::vector<uint32_t> plain(n);
      for (size_t i = 0; i < n; i++) plain[i] = static_cast<uint32_t>(i * 0x9e3779b1u + k[1]);
      std::vector<uint32_t> ours = plain, ref = plain;
      vxn_xxtea_encrypt_words(ours.data(), n, k);
      vt::ref_btea(ref.data(), static_cast<int>(n), k);
      EXPECT_EQ(ours, ref) << "n=" << n;
      vxn_xxtea_decrypt_words(ours.data(), n, k);
      EXPECT_EQ(ours, plain) << "n=" << n;
    }
  }
}

TEST(VoxemCipher, MessageLayoutIsTextWordsThenLength) {
  unsigned char key[20];
  for (int i = 0; i < 20; i++) key[i] = static_cast<unsigned char>(i * 7);
  std::string k20(reinterpret_cast<char *>(key), 20);
  struct Case {
    std::string text;
    size_t sealed_len;
  } cases[] = {{"0123456789", 16}, {"abcd", 8}, {"a", 8}, {"", 4}, {std::string(1000, 'q'), 1004}};
  for (const Case &c : cases) {
    std::string sealed = vxn_xxtea_encrypt(c.text.data(), c.text.size(), key);
    EXPECT_EQ(sealed.size(), c.sealed_len) << c.text.size();
    EXPECT_EQ(vt::ref_decipher(sealed, k20), c.text) << c.text.size();
    EXPECT_EQ(vxn_xxtea_decrypt(sealed.data(), sealed.size(), key), c.text);
  }
}

TEST(VoxemCipher, LengthWordOutOfRangeGivesEmptyText) {
  unsigned char key[20] = {1, 2, 3};
  std::string k20(reinterpret_cast<char *>(key), 20);
  // 12 bytes of text in 4 words: lengths 9 to 12 are accepted, others are not
  for (uint32_t len : {8u, 9u, 12u, 13u, 1000u}) {
    std::vector<uint32_t> v = {0x64636261, 0x68676665, 0x6c6b6a69, len};
    uint32_t k[4];
    vt::key_words(k20, k);
    vt::ref_btea(v.data(), 4, k);
    std::string text = vxn_xxtea_decrypt(v.data(), 16, key);
    if (len >= 9 && len <= 12)
      EXPECT_EQ(text, std::string("abcdefghijkl").substr(0, len)) << len;
    else
      EXPECT_EQ(text, "") << len;
  }
  EXPECT_EQ(vxn_xxtea_decrypt("abcdefg", 7, key), "");  // not whole words
  // a single word is not enciphered: the service sends an empty text as its length word 0
  EXPECT_EQ(vxn_xxtea_decrypt("\0\0\0\0", 4, key), "");
  EXPECT_EQ(vxn_xxtea_encrypt("", 0, key), std::string(4, '\0'));
}

TEST(VoxemCipher, KeysAreSha1OfTextAndSuffix) {
  unsigned char key[20];
  vxn_cipher_key("12341700000000", key);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(key), 20), vt::sha1(std::string("12341700000000vxnk")));
}

}  // namespace
