/*
 * Checks the helpers of tool.h that cut and join text, convert numbers and seconds, read the
 * clock, draw random numbers and choose the console's addresses. Many tests walk a table with
 * EXPECT and stream the input into the message, so a wrong row is named and the rows after it
 * still run. Results that depend on the time zone or the clock are compared with what the C
 * library gives in the same test, with two seconds of slack where the clock may move between two
 * calls. The tests with threads join them before they assert.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "teacher/foundation/tool.h"

namespace {

using Pieces = std::vector<std::string>;

TEST(SplitString, CutsAtAnyDelimiterAndDropsEmptyPieces) {
  struct Case {
    std::string text, delimiters;
    Pieces pieces;
  } cases[] = {
      {"a,,b", ",", {"a", "b"}},
      {",,,", ",", {}},
      {"", ",", {}},
      {",a,", ",", {"a"}},
      {"1_2.zip", "_.", {"1", "2", "zip"}},
      {"/home//x/y/", "/", {"home", "x", "y"}},
      {"no delimiter", ",", {"no delimiter"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitString(c.text, c.delimiters), c.pieces) << "text: " << c.text;
  }
}

TEST(SplitString, KeepsNoStateBetweenThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the thread runs; the rest may go by
    // reference since the join comes before it leaves scope. Each thread cuts a text of its own,
    // so a buffer shared between calls would show up as another thread's piece, such as a3 in the
    // result for a0.
    threads.emplace_back([&, t] {
      const std::string text = "a" + std::to_string(t) + ",b,c";
      for (int i = 0; i < 2000; ++i) {
        if (SplitString(text, ",") != Pieces{"a" + std::to_string(t), "b", "c"}) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(TextHelpers, JoinReplaceContainsLastPart) {
  EXPECT_EQ(JoinStrings(",", {"a", "", "b"}), "a,,b");
  EXPECT_EQ(JoinStrings(",", {}), "");
  // The result is that of a split and a join: /a//b/ has the pieces a and b, so the delimiters at
  // the ends vanish and the run of two becomes one backslash. A text without pieces, such as ///,
  // comes back unchanged instead of empty.
  EXPECT_EQ(ReplaceAll("/a//b/", "/", "\\"), "a\\b");
  EXPECT_EQ(ReplaceAll("tea cher name", " ", ""), "teachername");
  EXPECT_EQ(ReplaceAll("///", "/", "x"), "///");
  EXPECT_EQ(ReplaceAll("", "/", "x"), "");
  EXPECT_EQ(ReplaceFirst("/up/123/up", "/up", "/down"), "/down/123/up");
  EXPECT_EQ(ReplaceFirst("abc", "zz", "y"), "abc");
  EXPECT_TRUE(StringContains("Vureziva_v3", "_v"));
  EXPECT_FALSE(StringContains("abc", "abd"));
  EXPECT_EQ(GetLastPart("/x/y.zip", "."), ".zip");
  EXPECT_EQ(GetLastPart("/x/y.zip", "/"), "/y.zip");
  EXPECT_EQ(GetLastPart("plain", "/"), "");
}

TEST(NumberText, IntToStringAndAtoiRules) {
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(IntToString(-42), "-42");
  EXPECT_EQ(IntToString(2147483647), "2147483647");
  // Reading skips leading spaces, takes one sign and stops at the first character that is no
  // digit, so 12abc gives 12, while "- 5" gives 0 because no digit follows the sign. Values beyond
  // 32 bits are held at the nearest limit.
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {
      {"30003", 30003},
      {"  12abc", 12},
      {"-7", -7},
      {"+8", 8},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483648},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringToInt(c.text), c.value) << "text: " << c.text;
  }
}

TEST(ExamClock, PartsOfACountOfSeconds) {
  struct Case {
    int64_t seconds;
    std::string hours, minutes, secs;
    // Digits of the hour count without its padding: 25200 seconds are 7 hours and give 1, although
    // the text is 07; below one hour it is 0. Hours do not wrap at a day, so 360000 seconds give
    // 100.
    int hourDigits;
  } cases[] = {
      {25200, "07", "00", "00", 1},   {43200, "12", "00", "00", 2}, {125, "00", "02", "05", 0},
      {59, "00", "00", "59", 0},      {3599, "00", "59", "59", 0},  {36000, "10", "00", "00", 2},
      {360000, "100", "00", "00", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetHourStr(c.seconds), c.hours) << c.seconds;
    EXPECT_EQ(GetMinuteStr(c.seconds), c.minutes) << c.seconds;
    EXPECT_EQ(GetSecondStr(c.seconds), c.secs) << c.seconds;
    EXPECT_EQ(GetHourDigits(c.seconds), c.hourDigits) << c.seconds;
  }
}

TEST(Times, FormatTimeAndTimeStampUseLocalTime) {
  const int64_t t = 1555481270;  // a fixed instant
  std::tm local{};
  time_t when = static_cast<time_t>(t);
  localtime_r(&when, &local);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
  EXPECT_EQ(FormatTime(t, "%Y-%m-%d %H:%M:%S"), expected);
  std::strftime(expected, sizeof expected, "%Y%m%d%H%M%S", &local);
  EXPECT_EQ(GetTimeStamp(t), expected);

  EXPECT_TRUE(std::regex_match(GetTimeStamp(0), std::regex("[0-9]{14}")));
  EXPECT_NEAR(static_cast<double>(GetNowTime()), static_cast<double>(std::time(nullptr)), 2.0);
  // A result longer than 99 bytes gives "".
  EXPECT_EQ(FormatTime(t, std::string(60, 'x') + "%Y" + std::string(60, 'y')), "");
}

TEST(RandomNumberStr, StaysInRangeAndDiffersWithinOneSecond) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string text = RandomNumberStr(10000, 99999);
    const int value = std::stoi(text);
    EXPECT_GE(value, 10000);
    EXPECT_LT(value, 99999);
    seen.insert(text);
  }
  // Fifty calls well within one second: a generator reseeded with the time
  // would give one value fifty times.
  EXPECT_GT(seen.size(), 40u);
  // The upper bound is excluded in the loop above, yet equal bounds are accepted and give that
  // number.
  EXPECT_EQ(RandomNumberStr(5, 5), "5");
}

TEST(RandomNumberStr, ThreadsDoNotRepeatEachOther) {
  std::vector<std::string> first(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
    threads.emplace_back([&, t] { first[t] = RandomNumberStr(0, 1000000000); });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 4u);
}

TEST(AnsiToWide, ChineseTextKeepsItsCharacters) {
  EXPECT_EQ(AnsiToWide("监考"), std::u16string(u"监考"));
  EXPECT_EQ(AnsiToWide("监考").size(), 2u);
  EXPECT_EQ(AnsiToWide(""), std::u16string());
}

TEST(CStopwatch, ElapsedOfNamesStartedAndNot) {
  CStopwatch& watch = CStopwatch::Instance();
  EXPECT_EQ(&watch, &CStopwatch::Instance());
  watch.Start("Invigilator [allow login] to [start test] hours");
  EXPECT_EQ(watch.Elapsed("Invigilator [allow login] to [start test] hours"), 0);
  EXPECT_EQ(watch.Elapsed(""), 0);
  // A name that was not started counts from zero, so the result is about the current time in
  // seconds; the empty name gives 0 instead.
  EXPECT_NEAR(static_cast<double>(watch.Elapsed("never started")), static_cast<double>(std::time(nullptr)), 2.0);
}

// The console's own address is the first its host name resolves to; a name
// that resolves only to loopback (Debian's 127.0.1.1) leaves the adapters'.
TEST(ChooseLocalIps, TheHostNamesAddressesFirstElseTheAdapters) {
  const Pieces adapters = {"192.168.0.5", "10.78.3.1"};
  struct Case {
    const char* what;
    Pieces resolved, chosen;
  } cases[] = {
      {"the classroom address named", {"10.78.3.1"}, {"10.78.3.1"}},
      {"in the resolver's order", {"10.78.3.1", "192.168.0.5"}, {"10.78.3.1", "192.168.0.5"}},
      {"loopback left out", {"127.0.1.1", "10.78.3.1"}, {"10.78.3.1"}},
      {"only loopback", {"127.0.1.1"}, adapters},
      {"no answer", {}, adapters},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseLocalIps(c.resolved, adapters), c.chosen) << c.what;
  }
}

}  // namespace
