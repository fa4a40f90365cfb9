// The console's small dialogs over their real skins: the port dialog, the
// new-version notice, the download progress (also as the outer window of a
// modal box), the wait countdown and the loading overlay.
#include <gtest/gtest.h>

#include "teacher/windows/cancelwaitingwnd.h"
#include "teacher/windows/configwnd.h"
#include "teacher/windows/downloadwnd.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/windows/loadingwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/windows/versionupdatewnd.h"
#include "tests/teacher/windows/window_test_support.h"

namespace {

// Stands in for the login window and the exam-room window: records the
// console messages posted to it.
class OwnerWnd : public CBaseWnd {
 public:
  OwnerWnd() : CBaseWnd(kConsoleWindow) {}
  std::vector<std::pair<WPARAM, LPARAM>> posts;
  CDuiString GetSkinFile() override { return FixtureSkin("frame.xml"); }
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM l) override {
    if (m != WM_MAINWND_CB && m != WM_LISTWND_CB) return false;
    posts.emplace_back(w, l);
    return true;
  }
};

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRealSkins();
    h = OpenWnd(owner);
    ASSERT_NE(h, 0u);
    g_hMainWnd = h;
    g_hListWnd = h;
  }
  void TearDown() override {
    g_hMainWnd = 0;
    g_hListWnd = 0;
    CloseWnd(h);
  }
  OwnerWnd owner;
  HWND h = 0;
};

// Types into the dialog's "edit" and clicks "confirmBtn"; when the dialog is
// still open afterwards, reads "lab" and cancels it.
struct PortAttempt {
  std::string lab;
  bool labShown = false;
  bool stayedOpen = false;
};

UINT TryPort(HWND owner, const std::string& typed, PortAttempt* out) {
  CConfigWnd dlg;
  if (!dlg.CreateWnd(owner)) return 99;
  WhenShown("config_wnd.xml", [typed, out](HWND h, CPaintManagerUI& pm) {
    pm.FindControl("edit")->SetFocus();
    TypeText(h, typed);
    Click(h, pm.FindControl("confirmBtn"));
    if (!::IsWindow(h)) return;
    out->stayedOpen = true;
    out->lab = pm.FindControl("lab")->GetText();
    out->labShown = pm.FindControl("lab")->IsVisible();
    PostClick(h, pm.FindControl("cancelBtn"));
  });
  return dlg.ShowModal();
}

TEST_F(DialogTest, PortDialogAcceptsOnlyPortsFrom1024To65535) {
  struct Case {
    const char* typed;
    UINT result;
    const char* lab;  // nullptr: accepted and posted
    LPARAM port;
  } cases[] = {
      {"", 2, "端口不能为空", 0},        {"abc", 2, "端口不能为空", 0},
      {"0", 2, "端口不能为空", 0},       {"1023", 2, "端口格式不正确", 0},
      {"65536", 2, "端口格式不正确", 0}, {"-5", 2, "端口格式不正确", 0},
      {"1024", 1, nullptr, 1024},        {"65535", 1, nullptr, 65535},
      {"8080x", 1, nullptr, 8080},  // the leading digits count
  };
  for (const Case& c : cases) {
    owner.posts.clear();
    PortAttempt seen;
    UINT result = TryPort(h, c.typed, &seen);
    Pump();
    EXPECT_EQ(result, c.result) << c.typed;
    if (c.lab) {
      EXPECT_TRUE(seen.stayedOpen) << c.typed;
      EXPECT_EQ(seen.lab, c.lab) << c.typed;
      EXPECT_TRUE(seen.labShown);
      EXPECT_TRUE(owner.posts.empty()) << c.typed;  // cancelling posts nothing
    } else {
      EXPECT_FALSE(seen.stayedOpen) << c.typed;
      ASSERT_EQ(owner.posts.size(), 1u) << c.typed;
      EXPECT_EQ(owner.posts[0].first, static_cast<WPARAM>(SetPortCb));
      EXPECT_EQ(owner.posts[0].second, c.port);
    }
  }
}

TEST_F(DialogTest, PortDialogOpensWithItsPromptAndIgnoresFocusOnlyChanges) {
  CConfigWnd dlg;
  HWND d = OpenWnd(dlg, h);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(dlg.m_pm.FindControl("lab")->GetText(), "设置失败，请修改端口");
  dlg.m_pm.FindControl("edit")->SetFocus();
  TypeText(d, "2000");
  // Focus passing over the buttons neither posts a port nor cancels.
  dlg.m_pm.FindControl("cancelBtn")->SetFocus();
  dlg.m_pm.FindControl("confirmBtn")->SetFocus();
  dlg.m_pm.FindControl("edit")->SetFocus();
  Pump();
  EXPECT_TRUE(::IsWindow(d));
  EXPECT_TRUE(owner.posts.empty());
  CloseWnd(d);
}

TEST_F(DialogTest, VersionNoticeButtonsAndNotes) {
  struct Case {
    bool force;
    const char* button;
    UINT result;
  } cases[] = {
      {true, "closeBtn", 1},     {true, "forceUpdateBtn", 6}, {false, "closeBtn", 2},
      {false, "postponeBtn", 2}, {false, "updateBtn", 6},
  };
  for (const Case& c : cases) {
    CVersionUpdateWnd notice(VersionNotice{c.force, "2.3.1", "修复了已知问题\n\n优化了登录速度"});
    ASSERT_NE(notice.CreateWnd(h), 0u);
    std::vector<std::string> shown, notes;
    std::string version;
    WhenShownClick("version_update_wnd.xml", c.button, [&](HWND, CPaintManagerUI& pm) {
      for (const char* b : {"forceUpdateBtn", "postponeBtn", "updateBtn", "closeBtn"})
        if (pm.FindControl(b)->IsVisible()) shown.push_back(b);
      for (int i = 0; i < 3; ++i) notes.push_back(pm.FindControl("contentLab_" + std::to_string(i))->GetText());
      version = pm.FindControl("versionLab")->GetText();
    });
    EXPECT_EQ(notice.ShowModal(), c.result) << c.button << " force " << c.force;
    EXPECT_EQ(version, "V2.3.1");
    EXPECT_EQ(notes, (std::vector<std::string>{"修复了已知问题", "优化了登录速度", ""}));
    if (c.force)
      EXPECT_EQ(shown, (std::vector<std::string>{"forceUpdateBtn", "closeBtn"}));
    else
      EXPECT_EQ(shown, (std::vector<std::string>{"postponeBtn", "updateBtn", "closeBtn"}));
  }
}

// The download window as its opener uses it, with a confirmation box run
// from inside it: posted progress and timers keep reaching both windows
// while the inner box runs, and each modal call returns its own result.
class ProgressWnd : public CDownloadWnd {
 public:
  std::vector<std::string>* events = nullptr;
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM l) override {
    if (m != WM_LISTWND_CB) return false;
    if (w == DownloadProCb) {
      events->push_back("progress " + std::to_string(l));
      SetProgress(static_cast<int>(l));
      if (l == 100) Close(1);
    } else if (w == MenuItemCb) {
      events->push_back("ask");
      UINT answer = ShowConfirm("是否继续下载？");
      events->push_back("answer " + std::to_string(answer));
      ::PostMessage(m_hWnd, WM_LISTWND_CB, DownloadProCb, 100);
    }
    return true;
  }
};

TEST_F(DialogTest, ModalBoxInsideTheModalProgressWindowKeepsPostsAndTimersFlowing) {
  std::vector<std::string> events;
  auto* progress = new ProgressWnd;  // deletes itself
  progress->events = &events;
  HWND p = progress->CreateWnd(h);
  ASSERT_NE(p, 0u);
  CProgressUI* bar = static_cast<CProgressUI*>(progress->m_pm.FindControl("downloadPro"));
  CControlUI* lab = progress->m_pm.FindControl("downloadLab");
  int barWhileBoxOpen = -1;
  std::string labWhileBoxOpen;

  ::PostMessage(p, WM_LISTWND_CB, MenuItemCb, 0);
  // Inside the box: a timer of the outer window posts progress to it, the
  // box's own timer answers the box once the progress has arrived.
  WhenShown("pop_wnd.xml", [&](HWND box, CPaintManagerUI&) {
    events.push_back("box shown");
    ::SetTimer(p, 1, 5, [&](HWND hw, UINT, UINT_PTR id, DWORD) {
      ::KillTimer(hw, id);
      events.push_back("outer timer");
      ::PostMessage(hw, WM_LISTWND_CB, DownloadProCb, 42);
    });
    ::SetTimer(box, 2, 20, [&](HWND hb, UINT, UINT_PTR id, DWORD) {
      if (events.back() != "progress 42") return;
      ::KillTimer(hb, id);
      events.push_back("box timer");
      barWhileBoxOpen = bar->GetValue();
      labWhileBoxOpen = lab->GetText();
      EXPECT_FALSE(::IsWindowEnabled(p));  // the progress window waits for the box
      PostClick(hb, PaintManagerOf(hb)->FindControl("confirmBtn"));
    });
  });
  UINT result = progress->ShowModal();  // progress is gone after this

  EXPECT_EQ(result, 1u);
  EXPECT_EQ(barWhileBoxOpen, 42);
  EXPECT_EQ(labWhileBoxOpen, "42%");
  EXPECT_EQ(events, (std::vector<std::string>{"ask", "box shown", "outer timer", "progress 42", "box timer", "answer 1",
                                              "progress 100"}));
  EXPECT_FALSE(::IsWindow(p));
  EXPECT_TRUE(::IsWindowEnabled(h));
}

TEST_F(DialogTest, WaitWindowShowsTheCountdownTextAndCannotBeClosedByTheUser) {
  for (int opening = 0; opening < 2; ++opening) {
    g_cancelWaitTime = "10";
    CCancelWaitingWnd wait(owner.m_pm.GetRoot());
    HWND w = OpenWnd(wait, h);
    ASSERT_NE(w, 0u);
    ASSERT_NE(g_cancelWaitTimeLab, nullptr);
    EXPECT_EQ(g_cancelWaitTimeLab->GetText(), "10");
    EXPECT_EQ(std::string(wait.GetWindowClassName()), "监考机");
    ::SendMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    PressKey(w, VK_ESCAPE);
    Click(w, wait.m_pm.FindControl("time"));
    Pump();
    EXPECT_TRUE(::IsWindow(w));
    g_cancelWaitTime = "9";  // what the exam room's countdown does on a tick
    g_cancelWaitTimeLab->SetText(g_cancelWaitTime);
    CloseWnd(w);
    EXPECT_EQ(g_cancelWaitTimeLab, nullptr);  // no label left to write to
  }
}

TEST_F(DialogTest, LoadingOverlayCoversTheBrowserAreaAndClosesOnce) {
  g_cefRect = RECT{0, 60, 800, 560};
  g_hCefWnd = h;
  auto* loading = new CLoadingWnd;  // freed by the test: its opener owns it
  HWND l = OpenWnd(*loading, h);
  ASSERT_NE(l, 0u);
  EXPECT_EQ(g_hLoadingWnd.load(), l);
  RECT owner_rc, rc;
  ::GetWindowRect(h, &owner_rc);
  ::GetWindowRect(l, &rc);
  EXPECT_EQ(rc.left, owner_rc.left);
  EXPECT_EQ(rc.top, owner_rc.top + 48);  // 12 above the browser area
  EXPECT_EQ(rc.right - rc.left, 800);
  EXPECT_EQ(rc.bottom - rc.top, 512);
  EXPECT_EQ(g_loadingPos.x, loading->m_pm.FindControl("loadLab")->GetX());

  ::PostMessage(l, WM_LOADINGWND_CB, CloseLoadingCb, 0);
  Pump();
  EXPECT_FALSE(::IsWindow(l));
  EXPECT_EQ(g_hLoadingWnd.load(), 0u);
  // A second close finds no overlay and does nothing.
  EXPECT_FALSE(::PostMessage(l, WM_LOADINGWND_CB, CloseLoadingCb, 0));
  loading->CloseLoading();
  delete loading;
  g_hCefWnd = 0;
}

}  // namespace
