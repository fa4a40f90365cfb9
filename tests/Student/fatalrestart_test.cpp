// The order a run started again after a fatal error carries, and how runs
// that each meet such an error soon after their start come back: at once,
// then at a slower pace with the student told to call the teacher, and at
// last only when the teacher brings the client back, so that a page that
// dies at every start neither spins nor leaves the machine without a word.
#include "Student/fatalrestart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using std::chrono::seconds;

RestartOrder Read(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"Vevidaz"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ReadRestartOrder(static_cast<int>(argv.size()), argv.data());
}

TEST(FatalRestart, ARunReadsTheOrderItWasStartedWithAndNothingElse) {
  const RestartOrder order = Read(RestartArguments(4242, 2));
  EXPECT_EQ(order.after, 4242u);
  EXPECT_EQ(order.inARow, 2);
  // Anything else is a run started as usual, which waits for nobody.
  const std::vector<std::vector<std::string>> usual = {
      {},
      {kRestartArgument},
      {kRestartArgument, "4242"},
      {kRestartArgument, "x42", "1"},
      {kRestartArgument, "0", "1"},
      {kRestartArgument, "-5", "1"},
      {kRestartArgument, "4242", "-1"},
      {kRestartArgument, "4242", std::to_string(kLastRestart + 1)},
      {kRestartArgument, "99999999999", "1"},
      {"--other", "4242", "1"},
      {kRestartArgument, "4242", "1", "more"},
  };
  for (const auto& args : usual) {
    const RestartOrder read = Read(args);
    EXPECT_EQ(read.after, 0u) << args.size();
    EXPECT_EQ(read.inARow, 0) << args.size();
  }
}

TEST(FatalRestart, OnlyQuickRestartsInARowCount) {
  struct Case {
    RestartOrder run;
    seconds ranFor;
    int next;
  };
  const Case cases[] = {
      {{0, 0}, seconds(1), 1},  // a run started as usual
      {{7, 1}, seconds(5), 2},  // a restart that met its error soon
      {{7, kMaxQuickRestarts}, seconds(5), kMaxQuickRestarts + 1},
      {{7, kMaxQuickRestarts}, kQuickRunTime + seconds(1), 1},  // it ran a good while
      {{7, kLastRestart - 1}, seconds(5), kLastRestart},
      {{7, kLastRestart}, seconds(5), kLastRestart},  // no count beyond the last
      {{7, 0}, seconds(5), 1},                        // brought back by the teacher
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextInARow(c.run, c.ranFor), c.next) << c.run.after << "/" << c.run.inARow;
  }
}

TEST(FatalRestart, QuickRestartsComeBackAtOnceThenSlowerAndTheLastWaitsForTheTeacher) {
  struct Case {
    int inARow;
    ComingBack how;
  };
  const Case cases[] = {
      {0, {false, seconds(0)}},
      {1, {false, seconds(0)}},
      {kMaxQuickRestarts, {false, seconds(0)}},
      {kMaxQuickRestarts + 1, {true, seconds(30)}},
      {kMaxQuickRestarts + 2, {true, seconds(60)}},
      {kMaxQuickRestarts + kSlowRestarts, {true, seconds(120)}},
      {kLastRestart, {true, seconds(0)}},  // the notice stays until the teacher acts
  };
  for (const Case& c : cases) {
    const ComingBack how = ComingBackAfter(c.inARow);
    EXPECT_EQ(how.notice, c.how.notice) << c.inARow;
    EXPECT_EQ(how.pause, c.how.pause) << c.inARow;
  }

  // Runs that each die at once: every one is followed by another, none at
  // once after the quick ones, and the chain ends in the notice that waits.
  RestartOrder run;
  std::vector<ComingBack> chain;
  for (int i = 0; i < 3 * kLastRestart && (chain.empty() || chain.back().pause > seconds(0) || !chain.back().notice);
       ++i) {
    run = {7, NextInARow(run, seconds(1))};
    chain.push_back(ComingBackAfter(run.inARow));
  }
  ASSERT_EQ(chain.size(), static_cast<size_t>(kLastRestart));
  for (int i = 0; i < kLastRestart; ++i) EXPECT_EQ(chain[i].notice, i + 1 > kMaxQuickRestarts) << i;
  EXPECT_EQ(chain.back(), (ComingBack{true, seconds(0)}));
}

}  // namespace
