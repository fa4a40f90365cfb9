// The lock-down's keyboard grab on a private X server: a grab another
// program holds is taken once it lets go, and the refused grab is retried at
// once at first and then ever more slowly, so that a client that never gets
// the keyboard does not keep waking for it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/ui/keyboardgrab.h"
#include "platform/ui/keyboardlock.h"
#include "tests/platform/ui/ui_test_support.h"
#include "tests/support/xscreen.h"

namespace {

TEST(UiKeyboardLock, ARefusedGrabIsRetriedSoonThenEveryTwoSeconds) {
  const struct {
    int refusals;
    int delayMs;
  } cases[] = {{1, 100}, {2, 200}, {3, 400}, {4, 800}, {5, 1600}, {6, 2000}, {7, 2000}, {1000, 2000}};
  for (const auto& c : cases) EXPECT_EQ(ui::GrabRetryDelayMs(c.refusals), c.delayMs) << c.refusals << " refusals";
}

// A display that refuses the grab as often as it is told and then gives
// it; the test makes the call backs the keeper asks for, and reads their
// pauses.
struct RefusingDisplay {
  int refuseNext = 0;
  std::vector<int> pauses;    // asked for since the last look
  std::function<void()> due;  // the call back set, empty when none
  unsigned lastId = 0;

  ui::KeyboardGrabKeeper::Display Operations() {
    using Attempt = ui::KeyboardGrabKeeper::Attempt;
    return {[this](HWND) { return refuseNext-- > 0 ? Attempt::kRefused : Attempt::kTaken; }, [] {},
            [this](int ms, std::function<void()> call) {
              EXPECT_FALSE(due) << "a second retry set beside the first";
              pauses.push_back(ms);
              due = std::move(call);
              return ++lastId;
            },
            [this](unsigned id) {
              EXPECT_EQ(id, lastId);
              due = nullptr;
            }};
  }

  // Makes the call backs until none is set: the pauses asked for until then.
  std::vector<int> RetryUntilTaken() {
    for (int i = 0; due && i < 100; ++i) std::exchange(due, nullptr)();
    return std::exchange(pauses, {});
  }
};

// Each refusal in a row waits longer, up to two seconds; a grab taken, or
// handed to another window, starts again from the shortest pause.
TEST(UiKeyboardLock, TheRetriesOfARefusedGrabSlowDownAndStartOverOnceItIsHeld) {
  RefusingDisplay display;
  ui::KeyboardGrabKeeper keeper(display.Operations());
  display.refuseNext = 7;
  keeper.MoveTo(1);
  EXPECT_EQ(display.RetryUntilTaken(), (std::vector<int>{100, 200, 400, 800, 1600, 2000, 2000}));
  EXPECT_TRUE(keeper.held());

  // The display dropped it (an unmap, another program's grab): taken again
  // at once, and its refusals counted from the first.
  display.refuseNext = 2;
  keeper.Dropped();
  EXPECT_EQ(display.RetryUntilTaken(), (std::vector<int>{100, 200}));
  EXPECT_TRUE(keeper.held());

  // Refused three times for one window, then handed to another: the
  // pending retry goes, the other window is tried at once and its pauses
  // start from the first.
  display.refuseNext = 3;
  keeper.Dropped();
  std::exchange(display.due, nullptr)();
  std::exchange(display.due, nullptr)();
  EXPECT_EQ(std::exchange(display.pauses, {}), (std::vector<int>{100, 200, 400}));
  display.refuseNext = 1;
  keeper.MoveTo(2);
  EXPECT_EQ(display.RetryUntilTaken(), (std::vector<int>{100}));
  EXPECT_TRUE(keeper.held());
  EXPECT_EQ(keeper.holder(), 2u);

  // Let go while a retry waits: no retry is left, and nothing grabs again.
  display.refuseNext = 1;
  keeper.Dropped();
  keeper.Release();
  EXPECT_FALSE(display.due);
  EXPECT_FALSE(keeper.held());
}

// Runs GTK's events too: the retries are GLib time-outs.
bool PumpGtkUntil(const std::function<bool()>& done) {
  return testsupport::WaitUntil([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    testsupport::Pump();
    return done();
  });
}

TEST(UiGtkKeyboard, AGrabAnotherProgramHeldIsTakenOnceItLetsGo) {
  display_test::XScreen screen;
  if (!screen.Start(false)) GTEST_SKIP() << "no Xvfb";
  setenv("DISPLAY", screen.name().c_str(), 1);
  UseTestSkins();
  RecordingWindow w{"form.xml", "KeyboardTestWnd"};
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  ASSERT_FALSE(CPaintManagerUI::IsHeadless());

  ASSERT_TRUE(screen.HoldKeyboard());
  ui::LockKeyboard(h, [](UINT, UINT, bool) { return false; });
  PumpGtkUntil([] { return true; });  // refused, and a retry set
  screen.LetKeyboardGo();
  EXPECT_TRUE(PumpGtkUntil([&] { return screen.KeyboardHeldByAnother(); })) << "the grab was never taken again";
  ui::UnlockKeyboard();
  EXPECT_TRUE(PumpGtkUntil([&] { return !screen.KeyboardHeldByAnother(); }));
}

}  // namespace
