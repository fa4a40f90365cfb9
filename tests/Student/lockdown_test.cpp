// The keyboard lock of a full-desktop window: the key filter applies while
// the window holds the lock, and only then.
#include <gtest/gtest.h>

#include "Student/keyfilter.h"
#include "platform/ui/keyboardlock.h"
#include "tests/Student/student_test_support.h"

namespace {

TEST(KeyboardLock, TheFilterAppliesOnlyWhileLocked) {
  StudentFrame frame;
  HWND h = OpenFrame(frame);
  ASSERT_TRUE(h);
  bool localConsole = false;
  auto filter = [&](UINT message, UINT vk, bool alt) {
    return ShouldSwallowKey(message, vk, alt ? kAltDownFlag : 0, localConsole);
  };
  EXPECT_FALSE(ui::KeyFilteredOut(WM_KEYDOWN, VK_TAB, true));
  ui::LockKeyboard(h, filter);
  EXPECT_EQ(ui::KeyboardLockWindow(), h);
  EXPECT_TRUE(ui::KeyFilteredOut(WM_KEYDOWN, VK_TAB, true));
  EXPECT_TRUE(ui::KeyFilteredOut(WM_KEYDOWN, VK_ESCAPE, false));
  EXPECT_FALSE(ui::KeyFilteredOut(WM_KEYDOWN, 'A', false));
  EXPECT_FALSE(ui::KeyFilteredOut(WM_KEYUP, VK_RETURN, false));
  localConsole = true;  // on the console's own machine every key works
  EXPECT_FALSE(ui::KeyFilteredOut(WM_KEYDOWN, VK_ESCAPE, false));
  ui::UnlockKeyboard();
  localConsole = false;
  EXPECT_EQ(ui::KeyboardLockWindow(), HWND(0));
  EXPECT_FALSE(ui::KeyFilteredOut(WM_KEYDOWN, VK_ESCAPE, false));
  CloseWnd(h);
}

}  // namespace
