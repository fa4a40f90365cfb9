// What makes a window the console's: its error texts, its message boxes
// over a window, and how its windows answer the mouse and are named.
#include "teacher/windows/windowkind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "teacher/windows/popwnd.h"
#include "tests/teacher/windows/window_test_support.h"

namespace {

// A console window over a fixture skin.
class FrameWnd : public CBaseWnd {
 public:
  explicit FrameWnd(std::string skin = FixtureSkin("frame.xml")) : CBaseWnd(kConsoleWindow), skin_(std::move(skin)) {}
  CDuiString GetSkinFile() override { return skin_; }

 private:
  std::string skin_;
};

class ConsoleWndTest : public ::testing::Test {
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
  bool ownerEnabled = true;
};

void LookAtBox(BoxSeen* seen, HWND owner, CPaintManagerUI& pm) {
  seen->text = pm.FindControl("msgText")->GetText();
  seen->tip = pm.FindControl("msgText")->GetToolTip();
  seen->cancelShown = pm.FindControl("cancelBtn")->IsVisible();
  for (const char* icon : {"confrimIconBtn", "warningIocnBtn", "successIconBtn", "confrimIocnBtn", "successIocnBtn"})
    if (pm.FindControl(icon)->IsVisible()) seen->iconsShown.push_back(icon);
  seen->ownerEnabled = ::IsWindowEnabled(owner);
}

TEST_F(ConsoleWndTest, ConfirmAnswersOneForConfirmAndTwoForCancel) {
  struct Case {
    const char* button;
    UINT result;
  } cases[] = {{"confirmBtn", 1}, {"cancelBtn", 2}};
  for (const Case& c : cases) {
    BoxSeen seen;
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

TEST_F(ConsoleWndTest, WarningSuccessAndErrorCodeBoxesHaveOnlyTheConfirmButton) {
  struct Case {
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

// Where a message box stood and how its text fitted, as it was shown.
struct BoxPlace {
  RECT box{};
  RECT text{};
  RECT buttons{};
  int textHeight = 0;  // the text laid out at the width of its rectangle
};

BoxPlace LookAtPlace(HWND box, CPaintManagerUI& pm) {
  BoxPlace seen;
  ::GetWindowRect(box, &seen.box);
  auto* text = dynamic_cast<CLabelUI*>(pm.FindControl("msgText"));
  seen.text = text->GetPos();
  seen.buttons = pm.FindControl("confirmBtn")->GetPos();
  const int width = static_cast<int>(seen.text.right - seen.text.left);
  seen.textHeight = static_cast<int>(
      CRenderEngine::GetTextSize(&pm, text->GetText(), text->GetFont(), text->GetTextStyle(), false, width).cy);
  return seen;
}

POINT Centre(const RECT& rc) { return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2}; }

RECT WorkArea(HWND h) {
  MONITORINFO mi;
  ::GetMonitorInfo(::MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
  return mi.rcWork;
}

// Every line of the text shows, clear of the buttons, and the box stays on
// the screen.
void ExpectWholeText(const BoxPlace& seen, HWND h) {
  const int shown = static_cast<int>(seen.text.bottom - seen.text.top);
  EXPECT_GE(shown, seen.textHeight) << "the text is cut";
  // The text is centred in its rectangle.
  EXPECT_GE(seen.buttons.top, seen.text.top + (shown + seen.textHeight) / 2 + 8) << "the text runs into the buttons";
  const RECT work = WorkArea(h);
  EXPECT_GE(seen.box.top, work.top);
  EXPECT_LE(seen.box.bottom, work.bottom);
}

std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

const char* const kOwedAtClose =
    "考生记录2条、答案包记录3条未能写入本地数据库（磁盘已满）。确定：重试写入；取消：退出，考生的交卷等状态将丢失；"
    "上传列表将不再列出这些答案包（答案包文件仍在上传文件夹中）。";

// A box opens centred over its window, wherever the window stands, and is
// as tall as its text: a short text keeps the skin's height, a longer one
// makes the box grow.
TEST_F(ConsoleWndTest, ABoxOpensCentredOverItsWindowAndGrowsWithItsText) {
  ::SetWindowPos(h, 0, 100, 150, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT owner;
  ::GetWindowRect(h, &owner);
  struct Case {
    std::string text;
    bool grows;
  } cases[] = {
      {"确定要结束考试吗？", false},
      {kOwedAtClose, true},
      {Repeated(kOwedAtClose, 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    BoxPlace seen;
    WhenShownClick("pop_wnd.xml", "confirmBtn", [&](HWND box, CPaintManagerUI& pm) { seen = LookAtPlace(box, pm); });
    EXPECT_EQ(w.ShowConfirm(c.text), 1u);
    EXPECT_NEAR(Centre(seen.box).x, Centre(owner).x, 1);
    EXPECT_NEAR(Centre(seen.box).y, Centre(owner).y, 1);
    ExpectWholeText(seen, h);
    if (c.grows)
      EXPECT_GT(seen.box.bottom - seen.box.top, 220);
    else
      EXPECT_EQ(seen.box.bottom - seen.box.top, 220);
  }
}

// A text taller than the screen makes the box as tall as the screen's work
// area, and no taller.
TEST_F(ConsoleWndTest, ABoxGrowsNoTallerThanTheScreen) {
  BoxPlace seen;
  WhenShownClick("pop_wnd.xml", "confirmBtn", [&](HWND box, CPaintManagerUI& pm) { seen = LookAtPlace(box, pm); });
  w.ShowWarning(Repeated(kOwedAtClose, 40));
  const RECT work = WorkArea(h);
  EXPECT_EQ(seen.box.top, work.top);
  EXPECT_EQ(seen.box.bottom, work.bottom);
  EXPECT_GE(seen.buttons.top, seen.text.bottom) << "the text runs into the buttons";
}

// A box whose window is gone opens where that window stood.
TEST_F(ConsoleWndTest, ABoxWithoutAWindowOpensOverThePlaceItIsGiven) {
  const RECT place{200, 100, 1000, 700};
  BoxPlace seen;
  WhenShownClick("pop_wnd.xml", "cancelBtn", [&](HWND box, CPaintManagerUI& pm) { seen = LookAtPlace(box, pm); });
  EXPECT_EQ((new CPopWnd(place))->ShowConfirm(kOwedAtClose), 2u);
  EXPECT_NEAR(Centre(seen.box).x, 600, 1);
  EXPECT_NEAR(Centre(seen.box).y, 400, 1);
  ExpectWholeText(seen, h);
}

// The console's windows resize at their edges, and texts and options in
// the caption take the mouse as buttons do.
TEST_F(ConsoleWndTest, EdgesResizeAndCaptionDragsExceptOverButtonsOptionsAndTexts) {
  RECT wr;
  ::GetWindowRect(h, &wr);
  auto at = [&](POINT client) {
    return ::SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(wr.left + client.x, wr.top + client.y));
  };
  auto centre = [&](const char* name) { return CenterOf(w.m_pm.FindControl(name)); };
  struct Case {
    POINT pt;
    LRESULT hit;
  } cases[] = {
      {{0, 0}, HTTOPLEFT},
      {{0, 150}, HTLEFT},
      {centre("titleLab"), HTCAPTION},
      {centre("closeBtn"), HTCLIENT},
      {centre("titleOpt"), HTCLIENT},
      {centre("titleText"), HTCLIENT},
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.pt), c.hit) << c.pt.x << "," << c.pt.y;
}

TEST_F(ConsoleWndTest, CreatedWindowIsNamedForTheConsoleAndEnterReachesIt) {
  EXPECT_EQ(::FindWindow("监考机", nullptr), h);
  struct Seen : FrameWnd {
    std::vector<WPARAM> keys;
    bool OnCustomMessage(UINT m, WPARAM wp, LPARAM) override {
      if (m == WM_KEYDOWN) keys.push_back(wp);
      return false;
    }
  } seen;
  HWND s = OpenWnd(seen);
  ASSERT_NE(s, 0u);
  ::SendMessage(s, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(seen.keys, std::vector<WPARAM>{VK_RETURN});
  CloseWnd(s);
}

// A skin that cannot be read fails the creation cleanly, for a console
// window and for the message box (which must not be left behind nor touched).
TEST(ConsoleWndSkinTest, MissingSkinFailsCreationWithoutACrash) {
  std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("basewnd-noskins-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  CPaintManagerUI::SetResourcePath(empty.string());
  FrameWnd missing(empty.string() + "/nothing.xml");
  EXPECT_EQ(missing.CreateWnd(0), 0u);

  UseRealSkins();
  FrameWnd owner;
  HWND h = OpenWnd(owner);
  ASSERT_NE(h, 0u);
  CPaintManagerUI::SetResourcePath(empty.string());  // pop_wnd.xml is not there
  EXPECT_EQ(owner.ShowConfirm("?"), 0u);
  EXPECT_TRUE(::IsWindowEnabled(h));
  UseRealSkins();
  CloseWnd(h);
  std::filesystem::remove_all(empty);
}

}  // namespace
