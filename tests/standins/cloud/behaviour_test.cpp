// The script file and the per-request words of the reference text.
#include <gtest/gtest.h>

#include "standins/cloud/behaviour.h"

namespace {

using cloud::Behaviour;
using cloud::Mode;

TEST(CloudStandinScript, KeysAndDefaults) {
  Behaviour b;
  EXPECT_EQ(cloud::parseScript("# comment\n\nmode = error\r\nerror_id=40092\nerror_text=no audio here\n"
                               "close_at=audio\nserverlist=nolist\nlist_timeout_ms=1500\n",
                               b),
            "");
  EXPECT_EQ(b.mode, Mode::Error);
  EXPECT_EQ(b.errorId, 40092);
  EXPECT_EQ(b.errorText, "no audio here");
  EXPECT_EQ(b.closeAt, cloud::ClosePoint::Audio);
  EXPECT_EQ(b.serverList, cloud::ListShape::NoList);
  EXPECT_EQ(b.listTimeoutMs, 1500);
  EXPECT_EQ(b.effectiveDelayMs(), 0);
  EXPECT_EQ(b.eof, cloud::EofShape::One);
  EXPECT_EQ(b.interlude, cloud::Interlude::None);
  EXPECT_EQ(cloud::parseScript("eof=1.0\ninterlude=binary", b), "");
  EXPECT_EQ(b.eof, cloud::EofShape::OnePointZero);
  EXPECT_EQ(b.interlude, cloud::Interlude::Binary);

  Behaviour slow;
  EXPECT_EQ(cloud::parseScript("mode=slow", slow), "");
  EXPECT_EQ(slow.effectiveDelayMs(), 2000);
  EXPECT_EQ(cloud::parseScript("delay_ms=50", slow), "");
  EXPECT_EQ(slow.effectiveDelayMs(), 50);
}

TEST(CloudStandinScript, ProblemsNameTheirLine) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"mode=final\nmode=loud\n", "line 2: bad value \"loud\" for mode"},
      {"colour=red", "line 1: unknown key \"colour\""},
      {"\n\njust words", "line 3: expected key=value"},
      {"delay_ms=-5", "line 1: bad value \"-5\" for delay_ms"},
      {"error_id=12x", "line 1: bad value \"12x\" for error_id"},
      {"partial_every_ms=0", "line 1: bad value \"0\" for partial_every_ms"},
      {"eof=2", "line 1: bad value \"2\" for eof"},
      {"interlude=pong", "line 1: bad value \"pong\" for interlude"},
  };
  for (const auto& c : cases) {
    Behaviour b;
    EXPECT_EQ(cloud::parseScript(c.text, b), c.expected);
  }
}

TEST(CloudStandinScript, ReferenceTextWordsOverrideForOneRequest) {
  Behaviour b;
  std::string problem;
  EXPECT_EQ(cloud::applyRefTextOverrides("Good morning. standin:mode=error standin:error_id=7 Sir", b, problem),
            "Good morning. Sir");
  EXPECT_EQ(problem, "");
  EXPECT_EQ(b.mode, Mode::Error);
  EXPECT_EQ(b.errorId, 7);

  Behaviour c;
  EXPECT_EQ(cloud::applyRefTextOverrides("hi standin:mode=loud standin:nothing", c, problem), "hi");
  EXPECT_EQ(problem, "bad value \"loud\" for mode");
  EXPECT_EQ(c.mode, Mode::Final);

  // Without such words the text is kept exactly, spacing included.
  Behaviour d;
  std::string none;
  EXPECT_EQ(cloud::applyRefTextOverrides("  two  spaces\n", d, none), "  two  spaces\n");
}

}  // namespace
