// Notifications as a user's clicks, keys and focus changes produce them, in
// the order the windows rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/platform/ui/ui_test_support.h"

namespace {

class UiNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTestSkins();
    h = Open(w);
    ASSERT_NE(h, 0u);
    // The window gave its first entry the focus when it opened; these cases
    // start with none.
    w.m_pm.SetFocus(nullptr);
    w.log.clear();
  }
  void TearDown() override {
    if (::IsWindow(h)) {
      w.Close();
      Pump();
    }
  }
  RecordingWindow w{"form.xml"};
  HWND h = 0;
};

TEST_F(UiNotifyTest, ClickMovesFocusThenClicks) {
  Click(h, w.Find<CControlUI>("nameEdit"));
  Click(h, w.Find<CControlUI>("okBtn"));
  EXPECT_EQ(w.log,
            (std::vector<std::string>{"setfocus:nameEdit", "killfocus:nameEdit", "setfocus:okBtn", "click:okBtn"}));
}

TEST_F(UiNotifyTest, ReleasingOutsideTheButtonIsNoClick) {
  CControlUI* ok = w.Find<CControlUI>("okBtn");
  POINT in = CenterOf(ok);
  ::PostMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(in.x, in.y));
  ::PostMessage(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(in.x, in.y + 100));
  ::PostMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(in.x, in.y + 100));
  Pump();
  EXPECT_TRUE(w.Of("click").empty());
}

TEST_F(UiNotifyTest, DisabledButtonSendsNoClickEvenWhenActivated) {
  auto* off = w.Find<CButtonUI>("offBtn");
  Click(h, off);
  EXPECT_FALSE(off->Activate());
  EXPECT_TRUE(w.Of("click").empty());
  off->SetEnabled(true);
  Click(h, off);
  EXPECT_EQ(w.Of("click"), std::vector<std::string>{"offBtn"});
}

TEST_F(UiNotifyTest, TypingChangesTextWithinTheLimitAndEnterReturns) {
  auto* edit = w.Find<CEditUI>("nameEdit");
  Click(h, edit);
  TypeText(h, "ab中");
  EXPECT_EQ(edit->GetText(), "ab中");
  EXPECT_EQ(w.Of("textchanged").size(), 3u);
  TypeText(h, "defg");  // maxchar 5: only "de" fits
  EXPECT_EQ(edit->GetText(), "ab中de");
  EXPECT_EQ(w.Of("textchanged").size(), 5u);
  PressKey(h, VK_LEFT);
  PressKey(h, VK_BACK);  // removes "d"
  EXPECT_EQ(edit->GetText(), "ab中e");
  PressKey(h, VK_HOME);
  PressKey(h, VK_DELETE);
  EXPECT_EQ(edit->GetText(), "b中e");
  PressKey(h, VK_BACK);  // nothing before the caret: no change, no notification
  EXPECT_EQ(w.Of("textchanged").size(), 7u);
  PressKey(h, VK_RETURN);
  EXPECT_EQ(w.Of("return"), std::vector<std::string>{"nameEdit"});
}

TEST_F(UiNotifyTest, SetTextFromCodeSendsNothingAndPutsCaretAtTheEnd) {
  auto* edit = w.Find<CEditUI>("nameEdit");
  edit->SetText("abc");
  EXPECT_TRUE(w.Of("textchanged").empty());
  edit->SetFocus();
  TypeText(h, "d");
  EXPECT_EQ(edit->GetText(), "abcd");
}

TEST_F(UiNotifyTest, PasswordModeHidesTheTextOnly) {
  auto* pwd = w.Find<CEditUI>("pwdEdit");
  pwd->SetFocus();
  TypeText(h, "pw1");
  EXPECT_EQ(pwd->GetText(), "pw1");
  EXPECT_EQ(pwd->GetShownText(), "\xe2\x97\x8f\xe2\x97\x8f\xe2\x97\x8f");
  pwd->SetPasswordMode(false);
  EXPECT_EQ(pwd->GetShownText(), "pw1");
}

TEST_F(UiNotifyTest, ReadOnlyEditTakesNoTyping) {
  auto* edit = w.Find<CEditUI>("nameEdit");
  edit->SetReadOnly(true);
  edit->SetFocus();
  TypeText(h, "x");
  PressKey(h, VK_BACK);
  EXPECT_EQ(edit->GetText(), "");
  EXPECT_TRUE(w.Of("textchanged").empty());
}

TEST_F(UiNotifyTest, TabMovesFocusAlongTheControlsThatTakeIt) {
  w.Find<CControlUI>("nameEdit")->SetFocus();
  w.log.clear();
  PressKey(h, VK_TAB);
  EXPECT_EQ(w.log, (std::vector<std::string>{"killfocus:nameEdit", "setfocus:pwdEdit"}));
  EXPECT_EQ(w.m_pm.GetFocus()->GetName(), "pwdEdit");
}

TEST_F(UiNotifyTest, OptionsOfAGroupExcludeEachOtherAndOnlyTheNewOneTells) {
  auto* a = w.Find<COptionUI>("optA");
  auto* b = w.Find<COptionUI>("optB");
  Click(h, b);
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(a->IsSelected());
  EXPECT_EQ(w.Of("selectchanged"), std::vector<std::string>{"optB"});
  EXPECT_EQ(w.Of("click"), std::vector<std::string>{"optB"});
  Click(h, b);  // already selected: stays, no change
  EXPECT_TRUE(b->IsSelected());
  EXPECT_EQ(w.Of("selectchanged").size(), 1u);
}

TEST_F(UiNotifyTest, CheckBoxTogglesOnEveryClick) {
  auto* check = w.Find<CCheckBoxUI>("check");
  Click(h, check);
  EXPECT_TRUE(check->GetCheck());
  Click(h, check);
  EXPECT_FALSE(check->GetCheck());
  EXPECT_EQ(w.Of("selectchanged").size(), 2u);
}

TEST_F(UiNotifyTest, AsyncNotificationComesAfterTheCurrentMessageAndNotForADeadControl) {
  auto* ok = w.Find<CControlUI>("okBtn");
  w.onNotify = [&](TNotifyUI& msg) {
    if (msg.sType == "click") {
      w.m_pm.SendNotify(ok, "menu_later", 5, 0, true);
      w.log.push_back("after-send");
    }
  };
  Click(h, ok);
  EXPECT_EQ(w.log, (std::vector<std::string>{"setfocus:okBtn", "click:okBtn", "after-send", "menu_later:okBtn"}));

  // Queued for a control that is destroyed before delivery: dropped.
  auto* title = w.Find<CContainerUI>("title");
  CControlUI* close = w.Find<CControlUI>("closeBtn");
  w.m_pm.SendNotify(close, "menu_gone", 0, 0, true);
  title->Remove(close);
  Pump();
  EXPECT_TRUE(w.Of("menu_gone").empty());
}

TEST_F(UiNotifyTest, ControlTimerSendsTimerNotificationsUntilKilled) {
  auto* ok = w.Find<CControlUI>("okBtn");
  int fired = 0;
  w.onNotify = [&](TNotifyUI& msg) {
    if (msg.sType == "timer") {
      EXPECT_EQ(msg.wParam, 1000u);
      if (++fired == 2) w.m_pm.KillTimer(ok, 1000);
    }
  };
  ASSERT_TRUE(w.m_pm.SetTimer(ok, 1000, 5));
  EXPECT_TRUE(testsupport::PumpUntil([&] { return fired >= 2; }));
  // Killed at the second: no third comes within many more periods.
  testsupport::PumpUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(fired, 2);
}

class FilteringWindow : public RecordingWindow {
 public:
  using RecordingWindow::RecordingWindow;
  int seen = 0;
  LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM, bool& bHandled) override {
    if (uMsg == WM_KEYDOWN && wParam == VK_RETURN) {
      ++seen;
      bHandled = true;  // the window never sees it
    }
    return 0;
  }
};

TEST(UiPreMessageFilter, SeesLoopMessagesFirstAndCanConsumeThem) {
  UseTestSkins();
  FilteringWindow w("form.xml");
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  w.Find<CControlUI>("nameEdit")->SetFocus();
  PressKey(h, VK_RETURN);
  EXPECT_EQ(w.seen, 1);
  EXPECT_TRUE(w.Of("return").empty());
  w.Close();
  Pump();
}

}  // namespace
