// Helpers of the console window tests: drive windows as a user would (mouse
// and keys through the window's queue) and answer modal boxes from a timer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/nativewindow.h"
#include "platform/ui/ui.h"
#include "teacher/basewnd.h"

// Points the toolkit at the skins of the source tree.
inline void UseRealSkins() { CPaintManagerUI::SetResourcePath(VUDAZE_RES_XML_DIR); }
// A skin of the tests' own (a fixture), by absolute path.
inline std::string FixtureSkin(const std::string& name) { return std::string(WINDOW_TEST_SKIN_DIR) + "/" + name; }

// Dispatches what is queued on this thread now.
inline void Pump() {
  MSG msg;
  for (int guard = 0; guard < 10000 && ::PeekMessage(&msg, 0, 0, 0, PM_REMOVE); ++guard) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (CPaintManagerUI::TranslateMessage(&msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessage(&msg);
  }
}

// The paint manager of a window of this process (the toolkit's skinned
// windows and the console's window base), nullptr when none.
inline CPaintManagerUI* PaintManagerOf(HWND h) {
  CWindowWnd* w = CWindowWnd::FromHandle(h);
  if (auto* impl = dynamic_cast<WindowImplBase*>(w)) return &impl->m_pm;
  if (auto* base = dynamic_cast<CBaseWnd*>(w)) return &base->m_pm;
  return nullptr;
}

inline POINT CenterOf(CControlUI* c) {
  const RECT& rc = c->GetPos();
  return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

// Posts a left click at the control's centre (dispatched by whichever loop
// runs next).
inline void PostClick(HWND h, CControlUI* c) {
  POINT pt = CenterOf(c);
  ::PostMessage(h, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  ::PostMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  ::PostMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
}
inline void Click(HWND h, CControlUI* c) {
  PostClick(h, c);
  Pump();
}

inline void PressKey(HWND h, UINT vk) {
  ::PostMessage(h, WM_KEYDOWN, vk, 0);
  ::PostMessage(h, WM_KEYUP, vk, 0);
  Pump();
}

// Types UTF-8 text as WM_CHAR messages into the focused control.
inline void TypeText(HWND h, const std::string& utf8) {
  const char* p = utf8.c_str();
  while (*p) {
    unsigned char c = static_cast<unsigned char>(*p);
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
    ::PostMessage(h, WM_CHAR, cp, 0);
    p += len;
  }
  Pump();
}

// The newest window of this process whose window class or skin file is
// `what`, 0 when none.
inline HWND FindShown(const std::string& what) {
  std::vector<HWND> all = ui::AllNativeHandles();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    ui::NativeWindow* nw = ui::FindNative(*it);
    CPaintManagerUI* pm = PaintManagerOf(*it);
    if (!nw || !pm) continue;
    std::string skin = pm->GetSkinFile();
    bool skinMatches = skin.size() >= what.size() && skin.compare(skin.size() - what.size(), what.size(), what) == 0;
    if (nw->className == what || skinMatches) return *it;
  }
  return 0;
}

// Once a window (class or skin `what`) exists and has been painted (laid
// out), calls act(window, its paint manager). Runs from a thread timer, so it
// works while a modal loop is running. Returns the timer id.
inline UINT_PTR WhenShown(const std::string& what, std::function<void(HWND, CPaintManagerUI&)> act) {
  return ::SetTimer(0, 0, 5, [what, act](HWND, UINT, UINT_PTR id, DWORD) {
    HWND h = FindShown(what);
    CPaintManagerUI* pm = h ? PaintManagerOf(h) : nullptr;
    if (!pm || pm->GetPaintCount() == 0) return;
    ::KillTimer(0, id);
    act(h, *pm);
  });
}

// The same, then clicks the window's control named button.
inline void WhenShownClick(const std::string& what, const std::string& button,
                           std::function<void(HWND, CPaintManagerUI&)> look = nullptr) {
  WhenShown(what, [button, look](HWND h, CPaintManagerUI& pm) {
    if (look) look(h, pm);
    if (CControlUI* c = pm.FindControl(button)) PostClick(h, c);
  });
}

// Creates a console window under owner, shows it and lets it lay out.
inline HWND OpenWnd(CBaseWnd& w, HWND owner = 0) {
  HWND h = w.CreateWnd(owner);
  if (h) PumpUntilPaint(h);
  return h;
}

// Closes a window that is still open and lets its destruction run.
inline void CloseWnd(HWND h) {
  if (::IsWindow(h)) {
    ::PostMessage(h, WM_CLOSE, 0, 0);
    Pump();
  }
}
