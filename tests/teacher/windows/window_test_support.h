// Helpers of the console window tests: drive windows as a user would (mouse
// and keys through the window's queue) and answer modal boxes from a timer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/nativewindow.h"
#include "platform/ui/ui.h"
#include "teacher/windows/windowkind.h"
#include "tests/support/window_driver.h"

// Points the toolkit at the skins of the source tree.
inline void UseRealSkins() { CPaintManagerUI::SetResourcePath(VUDAZE_RES_XML_DIR); }
// A skin of the tests' own (a fixture), by absolute path.
inline std::string FixtureSkin(const std::string& name) { return std::string(WINDOW_TEST_SKIN_DIR) + "/" + name; }

using testsupport::CenterOf;
using testsupport::Click;
using testsupport::CloseWnd;
using testsupport::PostClick;
using testsupport::PressKey;
using testsupport::Pump;
using testsupport::TypeText;

// The paint manager of a window of this process (the toolkit's skinned
// windows and the console's window base), nullptr when none.
inline CPaintManagerUI* PaintManagerOf(HWND h) { return testsupport::PaintManagerOfEither<CBaseWnd>(h); }

// The newest window of this process whose window class or skin file is
// `what`, 0 when none.
inline HWND FindShown(const std::string& what) { return testsupport::FindNewestWindow(what, PaintManagerOf, true); }

// Once a window (class or skin `what`) exists and has been painted (laid
// out), calls act(window, its paint manager). Runs from a thread timer, so it
// works while a modal loop is running. Returns the timer id.
inline UINT_PTR WhenShown(const std::string& what, std::function<void(HWND, CPaintManagerUI&)> act) {
  return testsupport::WhenPainted(what, PaintManagerOf, true, std::move(act));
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
