// Shared pieces of the toolkit tests: a skinned window that records its
// notifications, and helpers that click, type and pump like a user would.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

// Points the toolkit at the test skins; the back end is chosen per test
// program (headless unless the program asks for GTK).
inline void UseTestSkins() { CPaintManagerUI::SetResourcePath(UI_TEST_SKIN_DIR); }

class RecordingWindow : public WindowImplBase {
 public:
  explicit RecordingWindow(std::string skin, std::string cls = "RecordingWindow")
      : skin_(std::move(skin)), class_(std::move(cls)) {}

  // "type:sender" of every notification, in order.
  std::vector<std::string> log;
  std::function<void(TNotifyUI&)> onNotify;
  std::function<bool(UINT, WPARAM, LPARAM)> onMessage;  // true: handled
  bool deleteOnFinal = false;
  bool* finalFlag = nullptr;

  void Notify(TNotifyUI& msg) override {
    log.push_back(msg.sType + ":" + (msg.pSender ? std::string(msg.pSender->GetName()) : std::string("-")));
    if (onNotify) onNotify(msg);
  }
  // Only the notifications of one type, as sender names.
  std::vector<std::string> Of(const std::string& type) const {
    std::vector<std::string> out;
    for (const auto& l : log)
      if (l.rfind(type + ":", 0) == 0) out.push_back(l.substr(type.size() + 1));
    return out;
  }
  template <class T>
  T* Find(const std::string& name) {
    return static_cast<T*>(m_pm.FindControl(name));
  }

 protected:
  CDuiString GetSkinFile() override { return skin_; }
  LPCTSTR GetWindowClassName() const override { return class_.c_str(); }
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
    bHandled = onMessage && onMessage(uMsg, wParam, lParam);
    return 0;
  }
  void OnFinalMessage(HWND hWnd) override {
    WindowImplBase::OnFinalMessage(hWnd);
    if (finalFlag) *finalFlag = true;
    if (deleteOnFinal) delete this;
  }

 private:
  std::string skin_;
  std::string class_;
};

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

inline POINT CenterOf(CControlUI* c) {
  const RECT& rc = c->GetPos();
  return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

// A left click at the control's centre, through the window's queue.
inline void ClickAt(HWND h, POINT pt) {
  ::PostMessage(h, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y));
  ::PostMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
  ::PostMessage(h, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
  Pump();
}
inline void Click(HWND h, CControlUI* c) { ClickAt(h, CenterOf(c)); }

inline void PressKey(HWND h, UINT vk) {
  ::PostMessage(h, WM_KEYDOWN, vk, 0);
  ::PostMessage(h, WM_KEYUP, vk, 0);
  Pump();
}

// Types UTF-8 text as WM_CHAR messages (one per character).
inline void TypeText(HWND h, const std::string& utf8) {
  const char* p = utf8.c_str();
  while (*p) {
    unsigned char c = static_cast<unsigned char>(*p);
    unsigned cp;
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
    ::PostMessage(h, WM_CHAR, cp, 0);
    p += len;
  }
  Pump();
}

// Creates and shows a window and lets it lay out (first paint).
inline HWND Open(RecordingWindow& w, HWND owner = 0) {
  HWND h = w.Create(owner, "test", UI_WNDSTYLE_DIALOG, 0);
  if (!h) return 0;
  w.ShowWindow(true, true);
  PumpUntilPaint(h);
  return h;
}
