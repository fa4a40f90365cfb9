#include <gtest/gtest.h>

#include <string>

#include "platform/win/codepage.h"

namespace {

struct Sample {
  const char* utf8;
  std::string gbk;  // written out by hand from the GBK table
};

const Sample kSamples[] = {
    {"", ""},
    {"abc 123", "abc 123"},
    {"中文", "\xD6\xD0\xCE\xC4"},
    {"监考机A卷",
     "\xBC\xE0\xBF\xBC\xBB\xFA"
     "A"
     "\xBE\xED"},
    {"，。", "\xA3\xAC\xA1\xA3"},
};

TEST(WinCodePage, GbkRoundTripsAndByteLengths) {
  for (const Sample& s : kSamples) {
    bool lossless = false;
    EXPECT_EQ(Utf8ToGbk(s.utf8, &lossless), s.gbk) << s.utf8;
    EXPECT_TRUE(lossless) << s.utf8;
    EXPECT_EQ(GbkToUtf8(s.gbk, &lossless), s.utf8) << s.utf8;
    EXPECT_TRUE(lossless) << s.utf8;
    EXPECT_EQ(GbkByteLength(s.utf8), s.gbk.size()) << s.utf8;
  }
}

TEST(WinCodePage, WhatCannotBeConvertedIsReplacedAndTheRestKept) {
  struct Case {
    std::string in;
    std::string out;
    bool to_gbk;
  } cases[] = {
      {"a😀b", "a?b", true},                   // no GBK form
      {"a\xC3", "a?", true},                  // UTF-8 cut short
      {"x\xE4\xB8y中", "x?y\xD6\xD0", true},  // broken sequence in the middle
      {"\xFF"
       "A",
       "\xEF\xBF\xBD"
       "A",
       false},                            // not a GBK lead byte
      {"A\xD6", "A\xEF\xBF\xBD", false},  // GBK cut after its lead byte
  };
  for (const Case& c : cases) {
    bool lossless = true;
    std::string got = c.to_gbk ? Utf8ToGbk(c.in, &lossless) : GbkToUtf8(c.in, &lossless);
    EXPECT_EQ(got, c.out) << c.in;
    EXPECT_FALSE(lossless) << c.in;
  }
}

TEST(WinCodePage, Utf16LeWithAndWithoutByteOrderMark) {
  const std::string bytes("\xFF\xFE\x2D\x4E\x41\x00\x3D\xD8\x00\xDE", 10);  // BOM 中 A 😀
  EXPECT_EQ(Utf8ToUtf16LeBytes("中A😀", true), bytes);
  EXPECT_EQ(Utf8ToUtf16LeBytes("中A😀", false), bytes.substr(2));
  EXPECT_EQ(Utf16LeBytesToUtf8(bytes), "中A😀");
  EXPECT_EQ(Utf16LeBytesToUtf8(bytes.substr(2)), "中A😀");
  std::u16string wide = Utf8ToUtf16("中文");
  EXPECT_EQ(wide, u"中文");  // two characters from four GBK bytes' worth of text
  EXPECT_EQ(Utf16ToUtf8(u"答案包"), "答案包");
  bool lossless = true;
  EXPECT_EQ(Utf16LeBytesToUtf8(std::string("\x41\x00\x42", 3), &lossless), "A\xEF\xBF\xBD");
  EXPECT_FALSE(lossless);
}

TEST(WinCodePage, CutToGbkBytesNeverSplitsACharacter) {
  struct Case {
    const char* text;
    std::size_t max;
    const char* expected;
  } cases[] = {
      {"中文ab", 3, "中"},       {"中文ab", 4, "中文"}, {"中文ab", 5, "中文a"},
      {"中文ab", 100, "中文ab"}, {"中文ab", 1, ""},     {"ab中", 3, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(CutToGbkBytes(c.text, c.max), c.expected) << c.text << " " << c.max;
}

}  // namespace
