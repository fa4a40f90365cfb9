/*
 * Checks the MD5 helpers against published digests and against each other. One table drives the
 * string test and the file test, which writes each text to a temporary file first; long input,
 * binary input and failures follow.
 */
#include <gtest/gtest.h>

#include <string>

#include "teacher/foundation/tool.h"
#include "tests/teacher/foundation/tempdir.h"

namespace {

struct Vector {
  const char* text;
  const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, TextsGiveTheRfc1321Digests) {
  for (const Vector& v : kRfc1321) {
    EXPECT_EQ(MD5HexOfString(v.text), v.digest) << v.text;
    EXPECT_EQ(GetStringMD5(v.text), v.digest) << v.text;
  }
}

TEST(MD5, FilesGiveTheSameDigestsInEveryForm) {
  TempDir dir;
  for (const Vector& v : kRfc1321) {
    const std::string path = dir / "f";
    WriteFile(path, v.text);
    const std::string hex = v.digest;
    EXPECT_EQ(GetFileMD5(path, 32), hex);
    // The short form is the middle of the long one: for "abc", 900150983cd24fb0d6963f7d28e17f72
    // becomes 3cd24fb0d6963f7d.
    EXPECT_EQ(GetFileMD5(path, 16), hex.substr(8, 16));
    auto raw = GetFileMD5Raw(path);
    ASSERT_NE(raw, nullptr);
    for (int i = 0; i < 16; ++i) {
      // Two hex digits make one byte, so a digest starting with "90" needs raw[0] to be 144.
      EXPECT_EQ(raw[i], std::stoi(hex.substr(2 * i, 2), nullptr, 16)) << "byte " << i;
    }
  }
}

TEST(MD5, LargeFileMatchesTheDigestOfItsWholeText) {
  TempDir dir;
  std::string content;
  // Ends after the number 35184, at exactly 200000 bytes. The text keeps changing, so a part lost
  // or read twice would alter the digest.
  for (int i = 0; content.size() < 200000; ++i) content += std::to_string(i) + "\n";
  WriteFile(dir / "big", content);
  EXPECT_EQ(GetFileMD5(dir / "big", 32), MD5HexOfString(content));
}

TEST(MD5, BinaryTextsAreHashedWhole) {
  // The length is given because the constructor would otherwise stop at the zero byte; a hash that
  // stopped there would equal that of "a".
  const std::string withZero("a\0b", 3);
  EXPECT_NE(MD5HexOfString(withZero), MD5HexOfString("a"));
  // The hex form never holds capital letters.
  EXPECT_EQ(MD5HexOfString("\xff\xfe").find_first_of("ABCDEF"), std::string::npos);
}

TEST(MD5, FailuresGiveEmptyResults) {
  TempDir dir;
  WriteFile(dir / "f", "abc");
  // 20 is neither of the two lengths used above, and it is refused rather than cut to fit.
  EXPECT_EQ(GetFileMD5(dir / "f", 20), "");
  EXPECT_EQ(GetFileMD5(dir / "missing", 32), "");
  EXPECT_EQ(GetFileMD5Raw(dir / "missing"), nullptr);
  // A folder opens but cannot be read: no digest of "nothing".
  EXPECT_EQ(GetFileMD5(dir.path(), 32), "");
}

}  // namespace
