// Drives the windows of a test as a user would: dispatches the thread's
// queue, clicks and types through a window's queue, and acts on a window
// once it has been painted, from a thread timer so it works inside a modal
// loop too.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/nativewindow.h"
#include "platform/ui/ui.h"
#include "tests/support/wait.h"

namespace testsupport {

// Dispatches what is queued on this thread now (pre-message filters first).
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

// Dispatches until done() holds or the time is up; done() at the end.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

inline POINT CenterOf(CControlUI* c) {
  const RECT& rc = c->GetPos();
  return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

// Posts a left click at pt (dispatched by whichever loop runs next).
inline void PostClickAt(HWND h, POINT pt) {
  ::PostMessage(h, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  ::PostMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  ::PostMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
}
inline void PostClick(HWND h, CControlUI* c) { PostClickAt(h, CenterOf(c)); }
inline void ClickAt(HWND h, POINT pt) {
  PostClickAt(h, pt);
  Pump();
}
inline void Click(HWND h, CControlUI* c) { ClickAt(h, CenterOf(c)); }

inline void PressKey(HWND h, UINT vk) {
  ::PostMessage(h, WM_KEYDOWN, vk, 0);
  ::PostMessage(h, WM_KEYUP, vk, 0);
  Pump();
}

// Types UTF-8 text as WM_CHAR messages (one per character) into the focused
// control.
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

// Closes a window that is still open and lets its destruction run.
inline void CloseWnd(HWND h) {
  if (::IsWindow(h)) {
    ::PostMessage(h, WM_CLOSE, 0, 0);
    Pump();
  }
}

// The paint manager of a window of this process, nullptr when it has none
// the caller knows of.
using PaintManagerLookup = CPaintManagerUI* (*)(HWND);

// The paint manager of a toolkit skinned window or of a window derived from
// OtherBase (a window base with its own m_pm); nullptr for any other window.
template <class OtherBase>
CPaintManagerUI* PaintManagerOfEither(HWND h) {
  CWindowWnd* w = CWindowWnd::FromHandle(h);
  if (auto* impl = dynamic_cast<WindowImplBase*>(w)) return &impl->m_pm;
  if (auto* base = dynamic_cast<OtherBase*>(w)) return &base->m_pm;
  return nullptr;
}

// The newest window of this process with a paint manager whose window class
// is `what`, or (when matchSkin) whose skin file ends in `what`; 0 when none.
inline HWND FindNewestWindow(const std::string& what, PaintManagerLookup paintManagerOf, bool matchSkin) {
  std::vector<HWND> all = ui::AllNativeHandles();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    ui::NativeWindow* nw = ui::FindNative(*it);
    CPaintManagerUI* pm = paintManagerOf(*it);
    if (!nw || !pm) continue;
    if (nw->className == what) return *it;
    if (!matchSkin) continue;
    std::string skin = pm->GetSkinFile();
    if (skin.size() >= what.size() && skin.compare(skin.size() - what.size(), what.size(), what) == 0) return *it;
  }
  return 0;
}

// Once a window found as FindNewestWindow does exists and has been painted
// (laid out), calls act(window, its paint manager). Returns the timer id, for
// a test that expects no window to kill it.
inline UINT_PTR WhenPainted(const std::string& what, PaintManagerLookup paintManagerOf, bool matchSkin,
                            std::function<void(HWND, CPaintManagerUI&)> act) {
  return ::SetTimer(0, 0, 5, [what, paintManagerOf, matchSkin, act](HWND, UINT, UINT_PTR id, DWORD) {
    HWND h = FindNewestWindow(what, paintManagerOf, matchSkin);
    CPaintManagerUI* pm = h ? paintManagerOf(h) : nullptr;
    if (!pm || pm->GetPaintCount() == 0) return;
    ::KillTimer(0, id);
    act(h, *pm);
  });
}

}  // namespace testsupport
