// CLoadingWnd: the "loading" overlay over a browser window. It registers
// itself in g_hLoadingWnd when it first paints, covers the browser area of
// the window it belongs to (raised by 12 pixels) and animates until message
// 2034 / CloseLoadingCb closes it; later such messages do nothing.
#pragma once

#include "teacher/windows/windowkind.h"

// The browser area (client coordinates of the browser window), recorded by
// the browser windows when they initialise.
extern RECT g_cefRect;
// Where the animation is drawn: the top-left of "loadLab" when the overlay
// started (the publish window may move it).
extern POINT g_loadingPos;

class CLoadingWnd : public CBaseWnd {
 public:
  CLoadingWnd() : CBaseWnd(kConsoleWindow) {}
  LPCTSTR GetWindowClassName() const override { return "CInfoWnd"; }
  CDuiString GetSkinFile() override { return "loading_wnd.xml"; }
  void Notify(TNotifyUI& msg) override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void CloseLoading();

 private:
  void OnWindowInit();
};
