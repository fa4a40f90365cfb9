// Digest, Base64 and the message cipher, pinned with published vectors and
// with word layouts written out by hand.
#include <gtest/gtest.h>

#include "standins/cloud/digest.h"
#include "standins/cloud/handshake.h"
#include "standins/cloud/xxtea.h"

namespace {

using cloud::CipherKey;

TEST(CloudStandinDigest, Sha1AndBase64MatchPublishedVectors) {
  EXPECT_EQ(cloud::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(cloud::sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(cloud::base64Encode("Man"), "TWFu");
  EXPECT_EQ(cloud::base64Encode("Ma"), "TWE=");
  EXPECT_EQ(cloud::base64Encode("M"), "TQ==");
  // The handshake example of RFC 6455.
  EXPECT_EQ(cloud::acceptValueFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(CloudStandinDigest, Base64DecodeRefusesMalformedText) {
  EXPECT_EQ(cloud::base64Decode("TWE="), std::optional<std::string>("Ma"));
  EXPECT_EQ(cloud::base64Decode("TQ=="), std::optional<std::string>("M"));
  for (const char* bad : {"", "TQ=", "T===", "TQ==TQ==", "TW!u", "TW=u"})
    EXPECT_FALSE(cloud::base64Decode(bad).has_value()) << bad;
}

TEST(CloudStandinCipher, KeyIsFirstSixteenDigestBytesAsLittleEndianWords) {
  // SHA-1("abc") = a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d
  CipherKey k = cloud::cipherKeyFromDigest(cloud::sha1("abc"));
  EXPECT_EQ(k.words[0], 0x363e99a9u);
  EXPECT_EQ(k.words[1], 0x6a810647u);
  EXPECT_EQ(k.words[2], 0x71253ebau);
  EXPECT_EQ(k.words[3], 0x6cc25078u);
  CipherKey d = cloud::deriveCipherKey("ab", "c");
  EXPECT_EQ(std::vector<uint32_t>(d.words, d.words + 4), std::vector<uint32_t>(k.words, k.words + 4));
}

TEST(CloudStandinCipher, BlockCipherMatchesPublishedVectorAndInverts) {
  CipherKey zero{{0, 0, 0, 0}};
  std::vector<uint32_t> v{0, 0};
  cloud::xxteaEncipher(v, zero, cloud::kDefaultCipherDelta);
  EXPECT_EQ(v, (std::vector<uint32_t>{0x053704ab, 0x575d8c80}));
  cloud::xxteaDecipher(v, zero, cloud::kDefaultCipherDelta);
  EXPECT_EQ(v, (std::vector<uint32_t>{0, 0}));

  // Longer blocks and another round constant come back unchanged.
  CipherKey k{{1, 2, 3, 4}};
  std::vector<uint32_t> original{10, 20, 30, 40, 50, 60, 70};
  std::vector<uint32_t> w = original;
  cloud::xxteaEncipher(w, k, 0x12345678);
  EXPECT_NE(w, original);
  cloud::xxteaDecipher(w, k, 0x12345678);
  EXPECT_EQ(w, original);
}

TEST(CloudStandinCipher, TextIsPaddedToWordsWithATrailingLengthWord) {
  CipherKey k{{7, 8, 9, 10}};
  const std::string sealed = cloud::encipherText("abcde", k, cloud::kDefaultCipherDelta);
  ASSERT_EQ(sealed.size(), 12u);
  std::vector<uint32_t> words(3);
  for (size_t i = 0; i < 3; ++i)
    for (int b = 3; b >= 0; --b) words[i] = words[i] << 8 | static_cast<uint8_t>(sealed[4 * i + b]);
  cloud::xxteaDecipher(words, k, cloud::kDefaultCipherDelta);
  EXPECT_EQ(words, (std::vector<uint32_t>{0x64636261, 0x00000065, 5}));

  // Ten bytes: three words of text and one length word.
  EXPECT_EQ(cloud::encipherText("0123456789", k, cloud::kDefaultCipherDelta).size(), 16u);
}

std::string sealWords(std::vector<uint32_t> words, const CipherKey& k) {
  cloud::xxteaEncipher(words, k, cloud::kDefaultCipherDelta);
  std::string out;
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) out += static_cast<char>((w >> (8 * b)) & 0xff);
  return out;
}

TEST(CloudStandinCipher, DecipherAcceptsOnlyLengthsThatFitTheWords) {
  CipherKey k{{7, 8, 9, 10}};
  // Three words: two of text, so the length must lie between 5 and 8.
  struct Case {
    uint32_t length;
    bool accepted;
  } cases[] = {{4, false}, {5, true}, {8, true}, {9, false}, {0xffffffff, false}};
  for (const Case& c : cases) {
    auto plain = cloud::decipherText(sealWords({0x64636261, 0x68676665, c.length}, k), k, cloud::kDefaultCipherDelta);
    EXPECT_EQ(plain.has_value(), c.accepted) << c.length;
    if (plain) {
      EXPECT_EQ(*plain, std::string("abcdefgh").substr(0, c.length));
    }
  }
  // A wrong key or a size that is not whole words is refused.
  const std::string sealed = cloud::encipherText("{\"cmd\":\"start\"}", k, cloud::kDefaultCipherDelta);
  EXPECT_EQ(cloud::decipherText(sealed, k, cloud::kDefaultCipherDelta),
            std::optional<std::string>("{\"cmd\":\"start\"}"));
  EXPECT_FALSE(cloud::decipherText(sealed, CipherKey{{7, 8, 9, 11}}, cloud::kDefaultCipherDelta));
  EXPECT_FALSE(cloud::decipherText(sealed.substr(1), k, cloud::kDefaultCipherDelta));
  EXPECT_FALSE(cloud::decipherText("", k, cloud::kDefaultCipherDelta));
}

}  // namespace
