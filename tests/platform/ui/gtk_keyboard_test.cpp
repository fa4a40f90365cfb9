// The lock-down's keyboard grab on a private X server: a grab another
// program holds is taken once it lets go, and the refused grab is retried at
// once at first and then ever more slowly, so that a client that never gets
// the keyboard does not keep waking for it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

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
