// The screen lock over its real skin: only the exact password unlocks (by
// click or Enter), a wrong one shows the error until the entry is focused
// again, the show/hide state of the entry carries over to the next lock, and
// nothing but the password closes it.
#include <gtest/gtest.h>

#include "teacher/foundation/globalstate.h"
#include "teacher/windows/lockwnd.h"
#include "teacher/foundation/msgcb.h"
#include "tests/teacher/windows/window_test_support.h"

namespace {

class ExamRoomWnd : public CBaseWnd {
 public:
  ExamRoomWnd() : CBaseWnd(kConsoleWindow) {}
  std::vector<WPARAM> unlocks;
  CDuiString GetSkinFile() override { return FixtureSkin("frame.xml"); }
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM) override {
    if (m != WM_LISTWND_CB) return false;
    unlocks.push_back(w);
    return true;
  }
};

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    h = OpenWnd(room);
    ASSERT_NE(h, 0u);
    g_hListWnd = h;
  }
  void TearDown() override {
    g_hListWnd = 0;
    lockPasswordMode = true;
    CloseWnd(h);
  }
  ExamRoomWnd room;
  HWND h = 0;
};

TEST_F(LockTest, OnlyTheExactPasswordUnlocks) {
  struct Attempt {
    const char* typed;
    bool byEnter;
  };
  std::vector<bool> errorShown;
  std::vector<bool> errorAfterRefocus;
  // Wrong ones first (a case change, a prefix, nothing), then the right one.
  std::vector<Attempt> attempts = {{"Teacher123", false}, {"teacher12", true}, {"", false}, {"teacher123", true}};
  size_t next = 0;
  std::function<void(HWND, CPaintManagerUI&)> step = [&](HWND lock, CPaintManagerUI& pm) {
    auto* edit = static_cast<CEditUI*>(pm.FindControl("edit"));
    const Attempt& a = attempts[next++];
    edit->SetFocus();
    edit->SetText("");
    TypeText(lock, a.typed);
    if (a.byEnter)
      PressKey(lock, VK_RETURN);
    else
      Click(lock, pm.FindControl("btn"));
    Pump();
    if (!::IsWindow(lock)) return;
    errorShown.push_back(pm.FindControl("pwdError")->IsVisible());
    edit->SetFocus();
    errorAfterRefocus.push_back(pm.FindControl("pwdError")->IsVisible());
    WhenShown("lock_wnd.xml", step);
  };
  WhenShown("lock_wnd.xml", step);
  UINT result = (new CLockWnd(h))->ShowLock("teacher123");
  Pump();
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(next, attempts.size());
  EXPECT_EQ(errorShown, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(errorAfterRefocus, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(room.unlocks, std::vector<WPARAM>{UnlockCb});  // told once
  EXPECT_EQ(FindShown("lock_wnd.xml"), 0u);
}

TEST_F(LockTest, ShowHideStateOfTheEntryCarriesOverToTheNextLock) {
  std::vector<bool> passwordModes;
  for (int round = 0; round < 2; ++round) {
    WhenShown("lock_wnd.xml", [&, round](HWND lock, CPaintManagerUI& pm) {
      auto* edit = static_cast<CEditUI*>(pm.FindControl("edit"));
      passwordModes.push_back(edit->IsPasswordMode());
      if (round == 0) {
        Click(lock, pm.FindControl("LockMask"));  // show the characters
        passwordModes.push_back(edit->IsPasswordMode());
        EXPECT_EQ(pm.FindControl("LockMask")->GetBkImage(), "../img/LockUnMask.png");
      }
      edit->SetText("pw");
      Click(lock, pm.FindControl("btn"));
    });
    EXPECT_EQ((new CLockWnd(h))->ShowLock("pw"), 1u);
  }
  EXPECT_EQ(passwordModes, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(lockPasswordMode);
}

// The lock is the exam room's access check: closing it from the system (the
// window manager's close, Alt+F4) or with Escape must not unlock the console.
TEST_F(LockTest, SystemCloseAndEscapeLeaveTheLockInPlace) {
  bool stillLocked = false;
  WhenShown("lock_wnd.xml", [&](HWND lock, CPaintManagerUI& pm) {
    ::SendMessage(lock, WM_SYSCOMMAND, SC_CLOSE, 0);
    ::PostMessage(lock, WM_CLOSE, 0, 0);
    PressKey(lock, VK_ESCAPE);
    Pump();
    stillLocked = ::IsWindow(lock) && ::IsWindow(h) && !::IsWindowEnabled(h);
    static_cast<CEditUI*>(pm.FindControl("edit"))->SetText("pw");
    Click(lock, pm.FindControl("btn"));
  });
  EXPECT_EQ((new CLockWnd(h))->ShowLock("pw"), 1u);
  EXPECT_TRUE(stillLocked);
  EXPECT_EQ(room.unlocks, std::vector<WPARAM>{UnlockCb});
}

}  // namespace
