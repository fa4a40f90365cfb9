// The sound check over a run of levels, one per timer tick: when it warns,
// what interval the timer gets next, and when it starts over.
#include "Student/soundcheck.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Step = SoundCheck::Step;

// Runs the ticks; a warning is closed at once. Returns the warnings' tick
// numbers and the timer's interval after the last tick.
struct TickRun {
  std::vector<int> warnedAt;
  int interval = SoundCheck::kTickMs;
};

TickRun Ticks(SoundCheck& check, const std::vector<int>& levels) {
  TickRun run;
  for (size_t i = 0; i < levels.size(); ++i) {
    switch (check.OnTick(levels[i])) {
      case Step::Nothing:
        break;
      case Step::Reset:
        run.interval = SoundCheck::kTickMs;
        break;
      case Step::Warn:
        run.warnedAt.push_back(static_cast<int>(i));
        run.interval = check.AfterWarning();
        break;
    }
  }
  return run;
}

TEST(SoundCheck, SoundOffForLongWarnsTwiceThenWaitsForTheSound) {
  struct Case {
    const char* name;
    std::vector<int> levels;
    std::vector<int> warnedAt;
    int interval;
  };
  const Case cases[] = {
      {"sound on", {40, 40, 40}, {}, SoundCheck::kTickMs},
      {"no volume to read", {-1, -1}, {}, SoundCheck::kTickMs},
      {"off once: a minute to the next look", {0}, {0}, SoundCheck::kRepeatMs},
      {"off twice: back to every second", {0, 0}, {0, 1}, SoundCheck::kTickMs},
      {"off for long: no third warning", {0, 0, 0, 0, 0}, {0, 1}, SoundCheck::kTickMs},
      {"back on, then off again: warned afresh", {0, 0, 0, 30, 0}, {0, 1, 4}, SoundCheck::kRepeatMs},
      {"on between two warnings starts over", {0, 25, 0, 0, 0}, {0, 2, 3}, SoundCheck::kTickMs},
  };
  for (const Case& c : cases) {
    SoundCheck check;
    const TickRun run = Ticks(check, c.levels);
    EXPECT_EQ(run.warnedAt, c.warnedAt) << c.name;
    EXPECT_EQ(run.interval, c.interval) << c.name;
  }
}

TEST(SoundCheck, ATickDuringTheWarningDoesNotWarnAgainUnlessThePageChanged) {
  SoundCheck check;
  ASSERT_EQ(check.OnTick(0), Step::Warn);
  // The warning is modal: the other timer's or a late tick comes in while it is up.
  EXPECT_EQ(check.OnTick(0), Step::Nothing);
  check.ClearReentry();
  EXPECT_EQ(check.OnTick(0), Step::Warn);
  EXPECT_EQ(check.warnings(), 2);
}

}  // namespace
