// The order a run started again after a fatal error carries, and the bound
// on quick restarts in a row: a page that dies at every start must not have
// the client started again for good.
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
      {kRestartArgument, "4242", std::to_string(kMaxQuickRestarts + 1)},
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

TEST(FatalRestart, OnlyQuickRestartsInARowCountTowardsTheBound) {
  struct Case {
    RestartOrder run;
    seconds ranFor;
    int next;
  };
  const Case cases[] = {
      {{0, 0}, seconds(1), 1},                  // a run started as usual
      {{7, 1}, seconds(5), 2},                  // a restart that met its error soon
      {{7, kMaxQuickRestarts}, seconds(5), kMaxQuickRestarts + 1},
      {{7, kMaxQuickRestarts}, kQuickRunTime + seconds(1), 1},  // it ran a good while
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextInARow(c.run, c.ranFor), c.next) << c.run.after << "/" << c.run.inARow;
  }
  // Following runs that each die at once stop after the bound.
  RestartOrder run;
  int restarts = 0;
  for (int next = NextInARow(run, seconds(1)); next <= kMaxQuickRestarts; next = NextInARow(run, seconds(1))) {
    run = {7, next};
    ++restarts;
    ASSERT_LE(restarts, kMaxQuickRestarts);
  }
  EXPECT_EQ(restarts, kMaxQuickRestarts);
}

}  // namespace
