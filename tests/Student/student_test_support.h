// Helpers of the student window tests: drive windows through their queues
// and answer modal windows from a timer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Student/windowkind.h"
#include "platform/ui/nativewindow.h"
#include "platform/ui/ui.h"
#include "tests/support/window_driver.h"

inline void UseRealSkins() { CPaintManagerUI::SetResourcePath(VUDAZE_RES_XML_DIR); }
inline std::string FixtureSkin(const std::string& name) { return std::string(STUDENT_TEST_SKIN_DIR) + "/" + name; }

using testsupport::CenterOf;
using testsupport::Click;
using testsupport::CloseWnd;
using testsupport::PostClick;
using testsupport::PressKey;
using testsupport::Pump;
using testsupport::TypeText;

inline CPaintManagerUI* PaintManagerOf(HWND h) { return testsupport::PaintManagerOfEither<CBaseWnd>(h); }

// The newest window whose class or skin file is `what`.
inline HWND FindShown(const std::string& what) { return testsupport::FindNewestWindow(what, PaintManagerOf, true); }

// Once the window (class or skin `what`) has painted, act on it; from a
// thread timer, so it works inside a modal loop.
inline UINT_PTR WhenShown(const std::string& what, std::function<void(HWND, CPaintManagerUI&)> act) {
  return testsupport::WhenPainted(what, PaintManagerOf, true, std::move(act));
}

// A student window over a skin, recording its posted messages.
class StudentFrame : public CBaseWnd {
 public:
  explicit StudentFrame(std::string skin = FixtureSkin("frame.xml"))
      : CBaseWnd(kStudentWindow), skin_(std::move(skin)) {}
  std::vector<std::pair<WPARAM, LPARAM>> posts;
  CDuiString GetSkinFile() override { return skin_; }
  bool OnCustomMessage(UINT m, WPARAM w, LPARAM l) override {
    if (m != WM_USER + 1000) return false;
    posts.emplace_back(w, l);
    return true;
  }

 private:
  std::string skin_;
};

inline HWND OpenFrame(CBaseWnd& w, HWND owner = 0) {
  HWND h = w.CreateWnd(owner);
  if (h) PumpUntilPaint(h);
  return h;
}
