// The window base over fixture layouts, for two kinds of window that differ
// in every way a WindowKind allows: one that resizes at its edges and whose
// caption texts and options take the mouse (as the console's), one fixed
// whose caption drags everywhere but over buttons and that swallows Enter
// (as the student client's). Layout load, message dispatch, the hit test,
// the mask, message boxes, close and destroy, placement.
#include "base/basewnd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/ui/nativewindow.h"
#include "tests/support/window_driver.h"

namespace {

using testsupport::CenterOf;
using testsupport::Click;
using testsupport::CloseWnd;
using testsupport::Pump;

std::string FixtureSkin(const std::string& name) { return std::string(BASE_TEST_SKIN_DIR) + "/" + name; }

// What the kinds' program hooks were asked: the boxes shown (with whether
// the window was masked then) and the lines logged.
struct Box {
  BoxKind kind;
  std::string text;
  bool masked;
  bool operator==(const Box&) const = default;
};
struct HookLog {
  std::vector<Box> boxes;
  std::vector<std::string> lines;
  UINT answer = 1;
} g_hooks;

void LogNotCreated(const char* className, const std::string& why) {
  g_hooks.lines.push_back(std::string(className) + ": " + why);
}
UINT ShowBox(CControlUI* owner, BoxKind kind, const std::string& text) {
  bool masked = owner && owner->GetManager() && owner->GetManager()->FindControl("mask") != nullptr;
  g_hooks.boxes.push_back({kind, text, masked});
  return g_hooks.answer;
}
std::string ErrorText(int code) { return "error " + std::to_string(code); }

const WindowKind kResizing = {
    .className = "ResizingWnd",
    .edgesResize = true,
    .captionClicks = {"ButtonUI", "OptionUI", "TextUI"},
    .swallowEnter = false,
    .logNotCreated = LogNotCreated,
    .showBox = ShowBox,
    .errorText = ErrorText,
};
const WindowKind kFixed = {
    .className = "FixedWnd",
    .edgesResize = false,
    .captionClicks = {"ButtonUI"},
    .swallowEnter = true,
    .logNotCreated = LogNotCreated,
    .showBox = ShowBox,
    .errorText = nullptr,
};

// A window over a fixture layout that records what reached its steps.
class FrameWnd : public CBaseWnd {
 public:
  explicit FrameWnd(const WindowKind& kind, std::string skin = FixtureSkin("frame.xml"))
      : CBaseWnd(kind), skin_(std::move(skin)) {}
  std::function<bool(UINT, WPARAM, LPARAM)> onMessage;
  std::vector<UINT> offered;  // messages that reached OnCustomMessage
  int inits = 0;
  bool treeAtInit = false;
  int destroys = 0;
  CDuiString GetSkinFile() override { return skin_; }
  void InitWindow() override {
    ++inits;
    treeAtInit = m_pm.FindControl("okBtn") != nullptr;
  }
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    ++destroys;
    return CBaseWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
  }
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM l) override {
    offered.push_back(m);
    return onMessage && onMessage(m, w, l);
  }

 private:
  std::string skin_;
};

HWND Open(CBaseWnd& w) {
  HWND h = w.CreateWnd(0);
  if (h) PumpUntilPaint(h);
  return h;
}

bool Offered(const FrameWnd& w, UINT message) {
  return std::find(w.offered.begin(), w.offered.end(), message) != w.offered.end();
}

class BaseWndTest : public ::testing::TestWithParam<const WindowKind*> {
 protected:
  void SetUp() override {
    g_hooks = HookLog{};
    h = Open(w);
    ASSERT_NE(h, 0u);
  }
  void TearDown() override { CloseWnd(h); }
  const WindowKind& kind() const { return *GetParam(); }
  FrameWnd w{*GetParam()};
  HWND h = 0;
};

INSTANTIATE_TEST_SUITE_P(Kinds, BaseWndTest, ::testing::Values(&kResizing, &kFixed),
                         [](const auto& info) { return std::string(info.param->className); });

TEST_P(BaseWndTest, CreationLoadsTheLayoutThenInitsACentredCaptionlessWindowOfTheKindsClass) {
  EXPECT_EQ(w.inits, 1);
  EXPECT_TRUE(w.treeAtInit);
  EXPECT_EQ(::FindWindow(kind().className, nullptr), h);
  EXPECT_EQ(w.GetSkinName(), FixtureSkin("frame.xml"));
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLong(h, GWL_STYLE)) & WS_CAPTION, 0u);
  EXPECT_NE(static_cast<DWORD>(::GetWindowLong(h, GWL_STYLE)) & (WS_CLIPSIBLINGS | WS_CLIPCHILDREN), 0u);
  RECT rc;
  ::GetWindowRect(h, &rc);
  EXPECT_EQ(rc.right - rc.left, 400);
  MONITORINFO mi;
  ::GetMonitorInfo(::MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
  EXPECT_NEAR((rc.left + rc.right) / 2, (mi.rcWork.left + mi.rcWork.right) / 2, 1);
  EXPECT_TRUE(g_hooks.lines.empty());
}

// The edges resize only where the kind says so (and never when maximised);
// in the caption the kind's classes take the mouse and the rest drags.
TEST_P(BaseWndTest, HitTestFollowsTheKindsEdgesAndCaption) {
  RECT wr;
  ::GetWindowRect(h, &wr);
  auto at = [&](POINT client) {
    return ::SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(wr.left + client.x, wr.top + client.y));
  };
  auto centre = [&](const char* name) { return CenterOf(w.m_pm.FindControl(name)); };
  const bool edges = kind().edgesResize;
  const bool textsDrag = !edges;
  struct Case {
    POINT pt;
    LRESULT hit;
  } cases[] = {
      {{0, 0}, edges ? HTTOPLEFT : HTCAPTION},  // the caption reaches the corner
      {{200, 3}, edges ? HTTOP : HTCAPTION},
      {{399, 0}, edges ? HTTOPRIGHT : HTCLIENT},  // over the close button
      {{0, 150}, edges ? HTLEFT : HTCLIENT},
      {{3, 150}, edges ? HTLEFT : HTCLIENT},
      {{399, 150}, edges ? HTRIGHT : HTCLIENT},
      {{397, 150}, edges ? HTRIGHT : HTCLIENT},
      {{396, 150}, HTCLIENT},  // the right edge counts from past right - 4
      {{0, 299}, edges ? HTBOTTOMLEFT : HTCLIENT},
      {{200, 299}, edges ? HTBOTTOM : HTCLIENT},
      {{399, 299}, edges ? HTBOTTOMRIGHT : HTCLIENT},
      {{200, 296}, HTCLIENT},
      {centre("titleLab"), HTCAPTION},
      {centre("closeBtn"), HTCLIENT},
      {centre("titleOpt"), textsDrag ? HTCAPTION : HTCLIENT},
      {centre("titleText"), textsDrag ? HTCAPTION : HTCLIENT},
      {centre("okBtn"), HTCLIENT},  // below the caption
      {{200, 60}, HTCLIENT},
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.pt), c.hit) << c.pt.x << "," << c.pt.y;
  ::ShowWindow(h, SW_MAXIMIZE);
  ::GetWindowRect(h, &wr);
  EXPECT_EQ(at(POINT{0, 150}), HTCLIENT);    // no size box when maximised
  EXPECT_EQ(at(POINT{200, 20}), HTCAPTION);  // the caption still drags
}

// A message a step handles goes no further; one it leaves is offered to
// OnCustomMessage and then to the toolkit.
TEST_P(BaseWndTest, StepsHandleTheirMessagesAndPassTheRestOn) {
  auto* field = static_cast<CEditUI*>(w.m_pm.FindControl("field"));
  ASSERT_NE(field, nullptr);
  struct Case {
    const char* what;
    bool focusField;
    UINT message;
    WPARAM wParam;
    bool offered;
  } cases[] = {
      {"Enter", false, WM_KEYDOWN, VK_RETURN, !kind().swallowEnter},
      {"Enter in a field", true, WM_KEYDOWN, VK_RETURN, true},
      {"a letter", false, WM_KEYDOWN, 'A', true},
      {"close command", false, WM_SYSCOMMAND, SC_CLOSE, false},
      {"hot key", false, WM_HOTKEY, 1, true},
      {"a message of the window's own", false, WM_USER + 1000, 0, true},
  };
  for (const Case& c : cases) {
    if (c.focusField)
      field->SetFocus();
    else
      w.m_pm.SetFocus(nullptr);
    w.offered.clear();
    ::SendMessage(h, c.message, c.wParam, 0);
    Pump();
    EXPECT_EQ(Offered(w, c.message), c.offered) << c.what;
    EXPECT_TRUE(::IsWindow(h)) << c.what;
  }
  ::SendMessage(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Pump();
  EXPECT_TRUE(::IsIconic(h));
}

TEST_P(BaseWndTest, PostedMessagesReachOnCustomMessageInOrder) {
  std::vector<WPARAM> got;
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

TEST_P(BaseWndTest, MaskCoversTheWindowAndCatchesClicksUntilHidden) {
  std::vector<std::string> clicks;
  struct Recorder : INotifyUI {
    std::vector<std::string>* out;
    void Notify(TNotifyUI& msg) override {
      if (msg.sType == "click") out->push_back(msg.pSender->GetName());
    }
  } recorder;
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
  EXPECT_TRUE(mask->IsFloat());
  EXPECT_EQ(mask->GetWidth(), w.m_pm.GetRoot()->GetWidth());
  EXPECT_EQ(mask->GetHeight(), w.m_pm.GetRoot()->GetHeight());
  EXPECT_EQ(static_cast<CContainerUI*>(w.m_pm.GetRoot())->GetCount(), 5);  // title, ok, field, filler, one mask
  EXPECT_EQ(w.m_pm.FindControl(CenterOf(ok)), mask);
  Click(h, ok);
  EXPECT_TRUE(clicks.empty());

  w.HideMask();
  w.HideMask();  // a second time: nothing
  Pump();
  EXPECT_EQ(w.m_pm.FindControl("mask"), nullptr);
  Click(h, ok);
  EXPECT_EQ(clicks, std::vector<std::string>{"okBtn"});
  w.m_pm.RemoveNotifier(&recorder);
}

// Each box goes to the kind's hook with the window's root as its owner;
// the tips dim the window first and leave the mask for the caller.
TEST_P(BaseWndTest, MessageBoxesGoToTheKindsBoxAndTipsLeaveTheMask) {
  const std::string errText = kind().errorText ? "error 3002" : "";
  struct Case {
    std::function<UINT()> show;
    Box box;
    UINT result;
    bool maskAfter;
  } cases[] = {
      {[&] { return w.ShowConfirm("确定要结束考试吗？"); }, {BoxKind::kConfirm, "确定要结束考试吗？", false}, 2, false},
      {[&] { return w.ShowWarning("下载失败"), 0u; }, {BoxKind::kWarning, "下载失败", false}, 0, false},
      {[&] { return w.ShowSuccess("导出成功"), 0u; }, {BoxKind::kSuccess, "导出成功", false}, 0, false},
      {[&] { return w.ShowErrCode(3002), 0u; }, {BoxKind::kWarning, errText, false}, 0, false},
      {[&] { return w.ShowWarningTip("请先完成声音测试"); }, {BoxKind::kWarning, "请先完成声音测试", true}, 2, true},
      {[&] { return w.ShowSuccessTip("提交成功"); }, {BoxKind::kSuccess, "提交成功", true}, 2, true},
  };
  g_hooks.answer = 2;
  for (const Case& c : cases) {
    g_hooks.boxes.clear();
    EXPECT_EQ(c.show(), c.result) << c.box.text;
    EXPECT_EQ(g_hooks.boxes, std::vector<Box>{c.box}) << c.box.text;
    EXPECT_EQ(w.m_pm.FindControl("mask") != nullptr, c.maskAfter) << c.box.text;
    w.HideMask();
  }
}

// WM_DESTROY reaches OnDestroy once and the mask goes with the tree: the
// same object made again can dim its new window.
TEST_P(BaseWndTest, DestroyRunsOnDestroyAndForgetsTheMask) {
  w.ShowMask();
  CloseWnd(h);
  EXPECT_FALSE(::IsWindow(h));
  EXPECT_EQ(w.destroys, 1);
  h = Open(w);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(w.inits, 2);
  w.ShowMask();
  EXPECT_NE(w.m_pm.FindControl("mask"), nullptr);
}

// Maximised, a window takes the work area of its monitor, placed from the
// monitor's corner.
TEST_P(BaseWndTest, MaximisedPlacementIsTheWorkArea) {
  MINMAXINFO info{};
  ::SendMessage(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  MONITORINFO mi;
  ::GetMonitorInfo(::MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
  EXPECT_EQ(info.ptMaxPosition.x, mi.rcWork.left - mi.rcMonitor.left);
  EXPECT_EQ(info.ptMaxPosition.y, mi.rcWork.top - mi.rcMonitor.top);
  EXPECT_EQ(info.ptMaxSize.x, mi.rcWork.right - mi.rcMonitor.left);
  EXPECT_EQ(info.ptMaxSize.y, mi.rcWork.bottom - mi.rcMonitor.top);
}

TEST(BaseWndShapeTest, RoundCornersComeFromTheLayoutAndStayOnResize) {
  struct Case {
    const char* skin;
    long corner;
  } cases[] = {{"frame.xml", 6}, {"square.xml", 0}};
  for (const Case& c : cases) {
    FrameWnd w(kResizing, FixtureSkin(c.skin));
    HWND h = Open(w);
    ASSERT_NE(h, 0u);
    ::MoveWindow(h, 10, 10, 500, 400, TRUE);
    Pump();
    EXPECT_EQ(GetWindowRoundCorner(h).cx, c.corner) << c.skin;
    EXPECT_EQ(GetWindowRoundCorner(h).cy, c.corner) << c.skin;
    CloseWnd(h);
  }
}

// A layout that cannot be read fails the creation cleanly, with one line
// naming the window's class through the kind's log.
TEST(BaseWndLayoutTest, MissingOrMalformedLayoutFailsCreationWithALine) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("basewnd-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    std::FILE* f = std::fopen((dir / "broken.xml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("<Window size=\"10,10\"><VerticalLayout>", f);
    std::fclose(f);
  }
  for (const WindowKind* kind : {&kResizing, &kFixed}) {
    for (const char* name : {"nothing.xml", "broken.xml"}) {
      g_hooks = HookLog{};
      FrameWnd w(*kind, (dir / name).string());
      EXPECT_EQ(w.CreateWnd(0), 0u) << name;
      EXPECT_EQ(w.inits, 0) << name;
      ASSERT_EQ(g_hooks.lines.size(), 1u) << name;
      EXPECT_EQ(g_hooks.lines[0].rfind(std::string(kind->className) + ": ", 0), 0u) << g_hooks.lines[0];
      EXPECT_GT(g_hooks.lines[0].size(), std::string(kind->className).size() + 2) << "the reason is given";
      EXPECT_EQ(::FindWindow(kind->className, nullptr), 0u);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
