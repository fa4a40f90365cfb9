// Shared pieces of the toolkit tests: a skinned window that records its
// notifications, and helpers that click, type and pump like a user would.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "tests/support/window_driver.h"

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

using testsupport::CenterOf;
using testsupport::Click;
using testsupport::ClickAt;
using testsupport::PressKey;
using testsupport::Pump;
using testsupport::TypeText;

// Creates and shows a window and lets it lay out (first paint).
inline HWND Open(RecordingWindow& w, HWND owner = 0) {
  HWND h = w.Create(owner, "test", UI_WNDSTYLE_DIALOG, 0);
  if (!h) return 0;
  w.ShowWindow(true, true);
  PumpUntilPaint(h);
  return h;
}
