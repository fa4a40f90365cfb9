// Helpers of the student window tests: drive windows through their queues
// and answer modal windows from a timer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Student/basewnd1.h"
#include "platform/ui/nativewindow.h"
#include "platform/ui/ui.h"

inline void UseRealSkins() { CPaintManagerUI::SetResourcePath(VUDAZE_RES_XML_DIR); }
inline std::string FixtureSkin(const std::string& name) { return std::string(STUDENT_TEST_SKIN_DIR) + "/" + name; }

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

inline CPaintManagerUI* PaintManagerOf(HWND h) {
  CWindowWnd* w = CWindowWnd::FromHandle(h);
  if (auto* impl = dynamic_cast<WindowImplBase*>(w)) return &impl->m_pm;
  if (auto* base = dynamic_cast<CBaseWnd1*>(w)) return &base->m_pm;
  return nullptr;
}

inline POINT CenterOf(CControlUI* c) {
  const RECT& rc = c->GetPos();
  return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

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

// The newest window whose class or skin file is `what`.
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

// Once the window (class or skin `what`) has painted, act on it; from a
// thread timer, so it works inside a modal loop.
inline void WhenShown(const std::string& what, std::function<void(HWND, CPaintManagerUI&)> act) {
  ::SetTimer(0, 0, 5, [what, act](HWND, UINT, UINT_PTR id, DWORD) {
    HWND h = FindShown(what);
    CPaintManagerUI* pm = h ? PaintManagerOf(h) : nullptr;
    if (!pm || pm->GetPaintCount() == 0) return;
    ::KillTimer(0, id);
    act(h, *pm);
  });
}

inline void CloseWnd(HWND h) {
  if (::IsWindow(h)) {
    ::PostMessage(h, WM_CLOSE, 0, 0);
    Pump();
  }
}

// A student window over a skin, recording its posted messages.
class StudentFrame : public CBaseWnd1 {
 public:
  explicit StudentFrame(std::string skin = FixtureSkin("frame.xml")) : skin_(std::move(skin)) {}
  std::vector<std::pair<WPARAM, LPARAM>> posts;
  CDuiString GetSkinFile() override { return skin_; }
  bool HandleCustomMessage(UINT m, WPARAM w, LPARAM l) override {
    if (m != WM_USER + 1000) return false;
    posts.emplace_back(w, l);
    return true;
  }

 private:
  std::string skin_;
};

inline HWND OpenFrame(CBaseWnd1& w, HWND owner = 0) {
  HWND h = w.Create(owner, 0);
  if (h) PumpUntilPaint(h);
  return h;
}
