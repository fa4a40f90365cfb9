// Modal windows: nested loops that keep posted messages and timers flowing,
// results, owners, WM_QUIT, self-deleting pop-ups, the mask, the hit test.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/ui/messagebox.h"
#include "tests/platform/ui/ui_test_support.h"

namespace {

constexpr UINT kPing = WM_USER + 1000;
constexpr UINT_PTR kTimer = 77;

class UiModalTest : public ::testing::Test {
 protected:
  void SetUp() override { UseTestSkins(); }
};

TEST_F(UiModalTest, ModalInsideModalKeepsMessagesAndTimersOfBothFlowing) {
  std::vector<std::string> events;
  RecordingWindow outer("form.xml", "Outer");
  RecordingWindow inner("form.xml", "Inner");
  UINT innerResult = 0;
  int outerTimerTicks = 0;

  outer.onMessage = [&](UINT m, WPARAM wp, LPARAM) {
    if (m == kPing) {
      events.push_back("outer ping " + std::to_string(wp));
      if (wp == 1) {
        // Runs the inner window modally from inside the outer's handler.
        HWND hi = inner.Create(outer.GetHWND(), "inner", UI_WNDSTYLE_DIALOG, 0);
        EXPECT_NE(hi, 0u);
        EXPECT_FALSE(::IsWindowEnabled(outer.GetHWND()) == FALSE);
        ::SetTimer(hi, kTimer, 5);
        ::SetTimer(outer.GetHWND(), kTimer, 5);
        innerResult = inner.ShowModal();
        events.push_back("inner returned " + std::to_string(innerResult));
        EXPECT_TRUE(::IsWindowEnabled(outer.GetHWND()));
        outer.Close(3);
      }
      return true;
    }
    if (m == WM_TIMER && wp == kTimer) {
      ++outerTimerTicks;
      events.push_back("outer timer");
      ::KillTimer(outer.GetHWND(), kTimer);
      ::PostMessage(inner.GetHWND(), kPing, 2, 0);
      return true;
    }
    return false;
  };
  inner.onMessage = [&](UINT m, WPARAM wp, LPARAM) {
    if (m == WM_TIMER && wp == kTimer) {
      events.push_back("inner timer");
      ::KillTimer(inner.GetHWND(), kTimer);
      EXPECT_FALSE(::IsWindowEnabled(outer.GetHWND()));  // the owner is disabled while inner runs
      return true;
    }
    if (m == kPing) {
      events.push_back("inner ping " + std::to_string(wp));
      ::PostMessage(outer.GetHWND(), kPing, 3, 0);  // the outer still answers
      inner.Close(7);
      return true;
    }
    return false;
  };

  ASSERT_NE(outer.Create(0, "outer", UI_WNDSTYLE_DIALOG, 0), 0u);
  ::PostMessage(outer.GetHWND(), kPing, 1, 0);
  UINT outerResult = outer.ShowModal();

  EXPECT_EQ(innerResult, 7u);
  EXPECT_EQ(outerResult, 3u);
  EXPECT_EQ(outerTimerTicks, 1);
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events.front(), "outer ping 1");
  // Both timers fired and the messages crossed while the inner loop ran; the
  // outer's ping 3 arrives in the inner loop, before the inner returned.
  auto pos = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  EXPECT_LT(pos("inner timer"), pos("inner returned 7"));
  EXPECT_LT(pos("outer timer"), pos("inner ping 2"));
  EXPECT_LT(pos("inner ping 2"), pos("outer ping 3"));
  EXPECT_LT(pos("outer ping 3"), pos("inner returned 7"));
  EXPECT_FALSE(::IsWindow(outer.GetHWND()));
}

TEST_F(UiModalTest, QuitEndsTheModalLoopAndIsPostedAgainForTheOuterLoop) {
  RecordingWindow w("form.xml");
  ASSERT_NE(w.Create(0, "w", UI_WNDSTYLE_DIALOG, 0), 0u);
  ::PostQuitMessage(5);
  EXPECT_EQ(w.ShowModal(), 0u);
  MSG msg;
  EXPECT_EQ(::GetMessage(&msg, 0, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 5u);
  w.Close();
  Pump();
}

TEST_F(UiModalTest, SelfDeletingPopupGoesAfterItsModalLoop) {
  bool deleted = false;
  auto* pop = new RecordingWindow("form.xml", "Pop");
  pop->deleteOnFinal = true;
  pop->finalFlag = &deleted;
  pop->onNotify = [pop](TNotifyUI& msg) {
    if (msg.sType == "click" && msg.pSender->GetName() == "okBtn") pop->Close(1);
  };
  HWND h = pop->Create(0, "pop", UI_WNDSTYLE_DIALOG, 0);
  ASSERT_NE(h, 0u);
  CControlUI* ok = pop->Find<CControlUI>("okBtn");
  ::PostMessage(h, WM_PAINT, 0, 0);
  // Click once the first paint has laid the window out.
  ::SetTimer(h, 9, 1, [ok](HWND hw, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(hw, id);
    Click(hw, ok);
  });
  EXPECT_EQ(pop->ShowModal(), 1u);  // pop is gone now: only the result is left
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(::IsWindow(h));
}

// The place of a window without an owner that goes while on the screen is
// kept; a window with an owner, or one never shown, leaves nothing.
TEST_F(UiModalTest, AMainWindowThatGoesLeavesItsPlace) {
  RecordingWindow main("form.xml", "Main");
  HWND h = main.Create(0, "main", UI_WNDSTYLE_FRAME, 0);
  ASSERT_NE(h, 0u);
  ::SetWindowPos(h, 0, 120, 80, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
  main.ShowWindow(true);
  ::DestroyWindow(h);
  RECT place{};
  ASSERT_TRUE(CWindowWnd::LastPlaceOfMainWindow(&place));
  EXPECT_EQ(place.left, 120);
  EXPECT_EQ(place.top, 80);
  EXPECT_EQ(place.right, 760);
  EXPECT_EQ(place.bottom, 560);

  RecordingWindow owner("form.xml", "Owner");
  HWND o = owner.Create(0, "owner", WS_OVERLAPPEDWINDOW, 0);
  {
    RecordingWindow owned("form.xml", "Owned");
    owned.Create(o, "owned", UI_WNDSTYLE_DIALOG, 0);
    owned.ShowWindow(true);
  }
  ::DestroyWindow(o);  // never shown
  ASSERT_TRUE(CWindowWnd::LastPlaceOfMainWindow(&place));
  EXPECT_EQ(place.left, 120);
  EXPECT_EQ(place.bottom, 560);
}

TEST_F(UiModalTest, MaskOverTheRootCatchesClicksUntilRemoved) {
  RecordingWindow w("form.xml");
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  CControlUI* mask = AddSkinMask(w.m_pm);
  ASSERT_NE(mask, nullptr);
  Pump();
  CControlUI* ok = w.Find<CControlUI>("okBtn");
  EXPECT_EQ(w.m_pm.FindControl(CenterOf(ok)), mask);
  Click(h, ok);
  EXPECT_TRUE(w.Of("click").empty());

  RemoveSkinMask(w.m_pm, mask);  // removing destroys it
  Pump();
  EXPECT_EQ(w.m_pm.FindControl("mask"), nullptr);
  Click(h, ok);
  EXPECT_EQ(w.Of("click"), std::vector<std::string>{"okBtn"});
  w.Close();
  Pump();
}

TEST_F(UiModalTest, HitTestGivesSizeBoxCaptionAndClient) {
  RecordingWindow w("form.xml");
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  RECT wr;
  ::GetWindowRect(h, &wr);
  auto at = [&](POINT client) {
    return ::SendMessage(h, WM_NCHITTEST, 0, MAKELPARAM(wr.left + client.x, wr.top + client.y));
  };
  struct Case {
    POINT pt;
    LRESULT hit;
  } cases[] = {
      {{1, 1}, HTTOPLEFT},
      {{200, 1}, HTTOP},
      {{398, 1}, HTTOPRIGHT},
      {{1, 150}, HTLEFT},
      {{398, 150}, HTRIGHT},
      {{200, 298}, HTBOTTOM},
      {CenterOf(w.Find<CControlUI>("titleLab")), HTCAPTION},  // a label in the caption drags
      {CenterOf(w.Find<CControlUI>("closeBtn")), HTCLIENT},   // a button does not
      {CenterOf(w.Find<CControlUI>("titleText")), HTCLIENT},  // nor a text
      {CenterOf(w.Find<CControlUI>("okBtn")), HTCLIENT},      // below the caption
  };
  for (const Case& c : cases) EXPECT_EQ(at(c.pt), c.hit) << c.pt.x << "," << c.pt.y;
  ::ShowWindow(h, SW_MAXIMIZE);
  ::GetWindowRect(h, &wr);
  EXPECT_EQ(at(POINT{1, 150}), HTCLIENT);  // no size box when maximised
  w.Close();
  Pump();
}

TEST_F(UiModalTest, MaximisedPlacementIsTheWorkAreaAndRoundCornersShapeTheWindow) {
  RecordingWindow w("form.xml");
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GetWindowRoundCorner(h).cx, 6);
  ::ShowWindow(h, SW_MAXIMIZE);
  RECT rc;
  ::GetWindowRect(h, &rc);
  MONITORINFO mi;
  ::GetMonitorInfo(::MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY), &mi);
  EXPECT_EQ(rc.right - rc.left, mi.rcWork.right - mi.rcWork.left);
  EXPECT_EQ(rc.bottom - rc.top, mi.rcWork.bottom - mi.rcWork.top);
  EXPECT_TRUE(::IsZoomed(h));
  ::ShowWindow(h, SW_RESTORE);
  ::GetWindowRect(h, &rc);
  EXPECT_EQ(rc.right - rc.left, 400);
  w.Close();
  Pump();
}

TEST_F(UiModalTest, TopmostFullDesktopPlacementCoversTheScreen) {
  RecordingWindow w("form.xml");
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  int cx = ::GetSystemMetrics(SM_CXSCREEN), cy = ::GetSystemMetrics(SM_CYSCREEN);
  ASSERT_TRUE(::SetWindowPos(h, HWND_TOPMOST, 0, 0, cx, cy, SWP_SHOWWINDOW));
  Pump();
  RECT rc;
  ::GetWindowRect(h, &rc);
  EXPECT_EQ(rc.left, 0);
  EXPECT_EQ(rc.right, cx);
  EXPECT_EQ(rc.bottom, cy);
  EXPECT_TRUE(::GetWindowLong(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  w.m_pm.UpdateLayout();
  EXPECT_EQ(w.m_pm.GetRoot()->GetPos().right, cx);  // the skin follows the new size
  ::SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_FALSE(::GetWindowLong(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  w.Close();
  Pump();
}

TEST_F(UiModalTest, SystemCommandsReachTheDefaultHandling) {
  RecordingWindow w("form.xml");
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  ::SendMessage(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(::IsIconic(h));
  ::SendMessage(h, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(::IsIconic(h));
  ::SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  EXPECT_FALSE(::IsWindow(h));
}

TEST_F(UiModalTest, PopupLosesFocusWhenItsOwnerIsClicked) {
  RecordingWindow owner("form.xml", "Owner");
  HWND ho = Open(owner);
  ASSERT_NE(ho, 0u);
  bool closedByFocus = false;
  auto* menu = new RecordingWindow("form.xml", "CMenuWin");
  menu->deleteOnFinal = true;
  menu->onMessage = [&](UINT m, WPARAM, LPARAM) {
    if (m != WM_KILLFOCUS) return false;
    closedByFocus = true;
    menu->Close(1);
    return true;
  };
  HWND hm = menu->Create(ho, "menu", WS_POPUP, WS_EX_TOOLWINDOW);
  ASSERT_NE(hm, 0u);
  menu->ShowWindow(true, true);
  EXPECT_EQ(::GetFocus(), hm);
  Pump();
  Click(ho, owner.Find<CControlUI>("okBtn"));
  Pump();
  EXPECT_TRUE(closedByFocus);
  EXPECT_FALSE(::IsWindow(hm));
  EXPECT_EQ(::GetFocus(), ho);
  owner.Close();
  Pump();
}

TEST_F(UiModalTest, FolderPickerTakesTheSettingWithoutADisplay) {
  setenv("SITE_UI_FOLDER_PICKER", "/srv/exports", 1);
  EXPECT_EQ(BrowseFolder(0, "选择文件夹"), "/srv/exports");
  unsetenv("SITE_UI_FOLDER_PICKER");
  EXPECT_EQ(BrowseFolder(0, "选择文件夹"), "");  // headless and no setting: cancelled
}

TEST_F(UiModalTest, TrayIconIsAddedChangedAndRemovedOncePerWindowAndId) {
  RecordingWindow w("form.xml");
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  NOTIFYICONDATAA nid;
  nid.hWnd = h;
  nid.uID = 104;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = WM_USER + 1086;
  nid.hIcon = LoadIcon(CPaintManagerUI::GetInstance(), MAKEINTRESOURCE(104));
  std::snprintf(nid.szTip, sizeof(nid.szTip), "%s", "监考机");
  ASSERT_NE(nid.hIcon, nullptr);
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &nid));  // not there yet
  EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
  EXPECT_TRUE(IsNotifyIconShown(h, 104));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &nid));  // once per window and id
  EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &nid));
  EXPECT_FALSE(IsNotifyIconShown(h, 105));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &nid));
  EXPECT_FALSE(IsNotifyIconShown(h, 104));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &nid));
  w.Close();
  Pump();
}

TEST_F(UiModalTest, HeadlessWindowsHaveNoNativeObject) {
  RecordingWindow w("form.xml");
  HWND h = Open(w);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GetNativeWindowObject(h), nullptr);
  w.Close();
  Pump();
}

CPaintManagerUI* SkinnedPaintManager(HWND h) {
  auto* w = dynamic_cast<WindowImplBase*>(CWindowWnd::FromHandle(h));
  return w ? &w->m_pm : nullptr;
}

TEST_F(UiModalTest, MessageBoxShowsItsTextsAndIconAndEndsWithOk) {
  struct Case {
    UINT type;
    const char* icon;  // "" for none
    bool byKey;
  } cases[] = {
      {MB_OK | MB_ICONERROR, "../img/icon_error.png", false},
      {MB_OK, "", true},
  };
  for (const Case& c : cases) {
    std::string title, text, icon = "-";
    bool iconShown = false;
    testsupport::WhenPainted("#32770", SkinnedPaintManager, false, [&](HWND h, CPaintManagerUI& pm) {
      title = pm.FindControl("titleLab")->GetText();
      text = pm.FindControl("msgText")->GetText();
      icon = pm.FindControl("icon")->GetBkImage();
      iconShown = pm.FindControl("icon")->IsVisible();
      if (c.byKey) {
        ::PostMessage(h, WM_KEYDOWN, VK_ESCAPE, 0);
      } else {
        testsupport::PostClick(h, pm.FindControl("okBtn"));
      }
    });
    EXPECT_EQ(MessageBox(0, "更新失败", "提示", c.type), static_cast<int>(IDOK));
    EXPECT_EQ(title, "提示");
    EXPECT_EQ(text, "更新失败");
    EXPECT_EQ(icon, c.icon);
    EXPECT_EQ(iconShown, *c.icon != '\0');
  }
}

}  // namespace
