// The console's window base: error texts, message boxes over a window, the
// mask, the hit test, the swallowed close command and round corners.
#include "teacher/windows/basewnd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/teacher/windows/window_test_support.h"

namespace {

// A console window over a fixture skin that records its custom messages.
class FrameWnd : public CBaseWnd {
 public:
  explicit FrameWnd(std::string skin = FixtureSkin("frame.xml")) : skin_(std::move(skin)) {}
  std::function<bool(UINT, WPARAM, LPARAM)> onMessage;
  CDuiString GetSkinFile() override { return skin_; }
  // With no handler set, the && stops before the call, since calling an empty std::function would
  // throw; the message then counts as not handled.
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM l) override { return onMessage && onMessage(m, w, l); }

 private:
  std::string skin_;
};

class BaseWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    h = OpenWnd(w);
    ASSERT_NE(h, 0u);
  }
  void TearDown() override { CloseWnd(h); }
  FrameWnd w;
  HWND h = 0;
};

// Needs no window. 2011 comes right after the known 2010 and 3000 shortly before the known 3002,
// so a lookup that went by ranges instead of exact codes would fail here.
TEST(ErrMsgTest, CodesGiveTheirTextsAndUnknownCodesNothing) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {1000, "程序socket环境初始化失败"},
      {1999, "登录失败，请重新登录"},
      {2000, "当前网络连接失败，请检查网络"},
      {2001, "当前网络连接失败，请检查网络"},
      {2007, "答案包正在上传中，本次不能全部结束，请稍等"},
      {2010, "请求失败，请重试"},
      {3002, "用户名或密码错误，请检查后重试"},
      {3006, "请选择区县"},
      {2011, ""},
      {3000, ""},
      {0, ""},
      {-1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetErrMsg(c.code), c.text) << c.code;
}

// What a message box showed when it was answered.
struct BoxSeen {
  std::string text, tip;
  bool cancelShown = false;
  std::vector<std::string> iconsShown;
  // Starts as true so that a look that never happened fails the check for a blocked owner.
  bool ownerEnabled = true;
};

// Must run while the box is still open: it copies the texts and states out, because the controls
// are gone once the modal call returns.
void LookAtBox(BoxSeen* seen, HWND owner, CPaintManagerUI& pm) {
  seen->text = pm.FindControl("msgText")->GetText();
  seen->tip = pm.FindControl("msgText")->GetToolTip();
  seen->cancelShown = pm.FindControl("cancelBtn")->IsVisible();
  // The names are looked up literally, spelling included, and used without a null check, so the
  // skin has to contain all five. Collecting every visible icon lets a test demand exactly one.
  for (const char* icon : {"confrimIconBtn", "warningIocnBtn", "successIconBtn", "confrimIocnBtn", "successIocnBtn"})
    if (pm.FindControl(icon)->IsVisible()) seen->iconsShown.push_back(icon);
  seen->ownerEnabled = ::IsWindowEnabled(owner);
}

TEST_F(BaseWndTest, ConfirmAnswersOneForConfirmAndTwoForCancel) {
  struct Case {
    const char* button;
    UINT result;
  } cases[] = {{"confirmBtn", 1}, {"cancelBtn", 2}};
  for (const Case& c : cases) {
    BoxSeen seen;
    // Armed before ShowConfirm, which returns only after the box has been answered; armed later,
    // nothing would press the button.
    WhenShownClick("pop_wnd.xml", c.button, [&](HWND, CPaintManagerUI& pm) { LookAtBox(&seen, h, pm); });
    EXPECT_EQ(w.ShowConfirm("确定要结束考试吗？"), c.result) << c.button;
    EXPECT_EQ(seen.text, "确定要结束考试吗？");
    EXPECT_EQ(seen.tip, "确定要结束考试吗？");
    EXPECT_TRUE(seen.cancelShown);
    EXPECT_EQ(seen.iconsShown, std::vector<std::string>{"confrimIconBtn"});
    EXPECT_FALSE(seen.ownerEnabled);  // the owner is blocked while the box runs
    EXPECT_TRUE(::IsWindowEnabled(h));
    EXPECT_EQ(::FindWindow("CDownloadWnd", nullptr), 0u);  // the box is gone
  }
}

TEST_F(BaseWndTest, WarningSuccessAndErrorCodeBoxesHaveOnlyTheConfirmButton) {
  struct Case {
    // A callable per case lets one loop drive three different methods. ShowErrCode(3002) should
    // show the same text that GetErrMsg(3002) returns, and 2011 its empty string.
    std::function<void()> show;
    const char* text;
    const char* icon;
  } cases[] = {
      {[&] { w.ShowWarning("下载失败"); }, "下载失败", "warningIocnBtn"},
      {[&] { w.ShowSuccess("导出成功"); }, "导出成功", "successIconBtn"},
      {[&] { w.ShowErrCode(3002); }, "用户名或密码错误，请检查后重试", "warningIocnBtn"},
      {[&] { w.ShowErrCode(2011); }, "", "warningIocnBtn"},  // unknown code: an empty warning
  };
  for (const Case& c : cases) {
    BoxSeen seen;
    WhenShownClick("pop_wnd.xml", "confirmBtn", [&](HWND, CPaintManagerUI& pm) { LookAtBox(&seen, h, pm); });
    c.show();
    EXPECT_EQ(seen.text, c.text);
    EXPECT_FALSE(seen.cancelShown) << c.text;
    EXPECT_EQ(seen.iconsShown, std::vector<std::string>{c.icon});
    EXPECT_EQ(::FindWindow("CDownloadWnd", nullptr), 0u);
  }
}

TEST_F(BaseWndTest, MaskCoversTheWindowAndCatchesClicksUntilHidden) {
  std::vector<std::string> clicks;
  struct Recorder : INotifyUI {
    std::vector<std::string>* out;
    void Notify(TNotifyUI& msg) override {
      if (msg.sType == "click") out->push_back(msg.pSender->GetName());
    }
  } recorder;
  // The pointer has no initial value, so it is set before the recorder is registered and can be
  // called.
  recorder.out = &clicks;
  w.m_pm.AddNotifier(&recorder);
  CControlUI* ok = w.m_pm.FindControl("okBtn");

  w.HideMask();  // none shown: nothing happens
  w.ShowMask();
  w.ShowMask();  // a second call adds no second mask
  Pump();
  CControlUI* mask = w.m_pm.FindControl("mask");
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->GetBkColor(), 0x66000000u);
  // A floating control takes no part in the root's layout, so the mask can lie over the other
  // controls without moving them.
  EXPECT_TRUE(mask->IsFloat());
  EXPECT_EQ(mask->GetWidth(), w.m_pm.GetRoot()->GetWidth());
  EXPECT_EQ(mask->GetHeight(), w.m_pm.GetRoot()->GetHeight());
  EXPECT_EQ(static_cast<CContainerUI*>(w.m_pm.GetRoot())->GetCount(), 4);  // title, ok, filler, one mask
  // Looking up by point yields the control that would receive the mouse there: the mask, although
  // the button lies at the same spot.
  EXPECT_EQ(w.m_pm.FindControl(CenterOf(ok)), mask);
  Click(h, ok);
  EXPECT_TRUE(clicks.empty());

  w.HideMask();
  Pump();
  EXPECT_EQ(w.m_pm.FindControl("mask"), nullptr);
  // The same click now arrives, which proves that the mask, and not a misplaced click, kept the
  // list empty before.
  Click(h, ok);
  EXPECT_EQ(clicks, std::vector<std::string>{"okBtn"});
  // The recorder is a local, while the window lives on until TearDown; left registered, it would
  // be called after its end.
  w.m_pm.RemoveNotifier(&recorder);
}

TEST_F(BaseWndTest, HitTestDragsByTheCaptionExceptOverButtonsOptionsAndTexts) {
  RECT wr;
  ::GetWindowRect(h, &wr);
  // Turns a client point into the screen point that WM_NCHITTEST expects. Adding the window's
  // corner is enough because the frame has no system caption. wr is captured by reference, so
  // reading it again after maximising also moves these points.
  auto at = [&](POINT client) {
    return ::SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(wr.left + client.x, wr.top + client.y));
  };
  auto centre = [&](const char* name) { return CenterOf(w.m_pm.FindControl(name)); };
  // The window is 400 wide, so x = 399 is its last column. The right border starts after 400 - 4 =
  // 396: 397 gives HTRIGHT, 396 is still client. On the left, x = 3 still belongs to the border.
  struct Case {
    POINT pt;
    LRESULT hit;
  } cases[] = {
      {{0, 0}, HTTOPLEFT},
      {{200, 3}, HTTOP},
      {{399, 0}, HTTOPRIGHT},
      {{0, 150}, HTLEFT},
      {{3, 150}, HTLEFT},
      {{399, 150}, HTRIGHT},
      {{397, 150}, HTRIGHT},
      {{396, 150}, HTCLIENT},  // the right edge counts from past right - 4
      {{0, 299}, HTBOTTOMLEFT},
      {{200, 299}, HTBOTTOM},
      {{399, 299}, HTBOTTOMRIGHT},
      {{200, 296}, HTCLIENT},
      {centre("titleLab"), HTCAPTION},
      {centre("closeBtn"), HTCLIENT},
      {centre("titleOpt"), HTCLIENT},
      {centre("titleText"), HTCLIENT},
      {centre("okBtn"), HTCLIENT},  // below the caption
      {{200, 60}, HTCLIENT},
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.pt), c.hit) << c.pt.x << "," << c.pt.y;
  ::ShowWindow(h, SW_MAXIMIZE);
  ::GetWindowRect(h, &wr);
  EXPECT_EQ(at(POINT{0, 150}), HTCLIENT);    // no size box when maximised
  EXPECT_EQ(at(POINT{200, 20}), HTCAPTION);  // the caption still drags
}

TEST_F(BaseWndTest, SystemCloseIsSwallowedOtherCommandsReachTheToolkit) {
  ::SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
  // Pumping first gives a close that was only posted the chance to take effect, so the check would
  // notice it.
  Pump();
  EXPECT_TRUE(::IsWindow(h));
  ::SendMessage(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Pump();
  EXPECT_TRUE(::IsIconic(h));
}

TEST_F(BaseWndTest, PostedMessagesReachOnCustomMessage) {
  std::vector<WPARAM> got;
  // Returning false leaves other messages to the normal handling. The filter also protects got, a
  // local that is gone when TearDown closes the window: both posts are delivered by the Pump
  // below, and later messages never touch it.
  w.onMessage = [&](UINT m, WPARAM wp, LPARAM) {
    if (m != WM_USER + 1000) return false;
    got.push_back(wp);
    return true;
  };
  ::PostMessage(h, WM_USER + 1000, 7, 0);
  ::PostMessage(h, WM_USER + 1000, 9, 0);
  Pump();
  EXPECT_EQ(got, (std::vector<WPARAM>{7, 9}));
}

TEST(BaseWndShapeTest, RoundCornersComeFromTheSkinAndStayOnResize) {
  UseRealSkins();
  struct Case {
    const char* skin;
    long corner;
  } cases[] = {{"frame.xml", 6}, {"square.xml", 0}};
  for (const Case& c : cases) {
    // The skin is chosen at construction, so each pass needs its own window, closed before the
    // object goes out of scope.
    FrameWnd w(FixtureSkin(c.skin));
    HWND h = OpenWnd(w);
    ASSERT_NE(h, 0u);
    ::MoveWindow(h, 10, 10, 500, 400, TRUE);
    Pump();
    // Read after the resize, so corners lost when the size changes would show up as 0 instead of
    // 6; square.xml shows that no rounding is added by default.
    EXPECT_EQ(GetWindowRoundCorner(h).cx, c.corner) << c.skin;
    EXPECT_EQ(GetWindowRoundCorner(h).cy, c.corner) << c.skin;
    CloseWnd(h);
  }
}

TEST(BaseWndShapeTest, CreatedWindowIsCentredCaptionlessAndNamedForTheConsole) {
  UseRealSkins();
  FrameWnd w;
  HWND h = OpenWnd(w);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(::FindWindow("监考机", nullptr), h);
  // WS_CAPTION consists of two style bits, so zero means that neither is set. The cast makes the
  // signed result match the unsigned mask.
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLong(h, GWL_STYLE)) & WS_CAPTION, 0u);
  RECT rc;
  ::GetWindowRect(h, &rc);
  EXPECT_EQ(rc.right - rc.left, 400);
  MONITORINFO mi;
  ::GetMonitorInfo(::MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
  // One pixel of tolerance, because the integer halving drops half pixels: in a work area from 0
  // to 1365 the centre is 682, and a window from 483 to 883 has its centre at 683.
  EXPECT_NEAR((rc.left + rc.right) / 2, (mi.rcWork.left + mi.rcWork.right) / 2, 1);
  CloseWnd(h);
}

// A skin that cannot be read fails the creation cleanly, for the window base
// and for the message box (which must not be left behind nor touched).
TEST(BaseWndSkinTest, MissingSkinFailsCreationWithoutACrash) {
  // The process id keeps test programs running at the same time out of each other's folder.
  std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("basewnd-noskins-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  CPaintManagerUI::SetResourcePath(empty.string());
  FrameWnd missing(empty.string() + "/nothing.xml");
  EXPECT_EQ(missing.CreateWnd(0), 0u);

  UseRealSkins();
  // The owner is opened with the real skins and the path switched only afterwards, so that just
  // the box fails to load.
  FrameWnd owner;
  HWND h = OpenWnd(owner);
  ASSERT_NE(h, 0u);
  CPaintManagerUI::SetResourcePath(empty.string());  // pop_wnd.xml is not there
  // 0 differs from the answers 1 and 2, so a caller can tell that no box ran. No click is armed,
  // since the call has to return by itself.
  EXPECT_EQ(owner.ShowConfirm("?"), 0u);
  EXPECT_TRUE(::IsWindowEnabled(h));
  // The resource path is shared by the whole process, so it is put back before the folder is
  // deleted.
  UseRealSkins();
  CloseWnd(h);
  std::filesystem::remove_all(empty);
}

}  // namespace
