// CCefWnd: the modal window in which the teacher publishes a new exam on the
// web service's publishing page. Minimising hides it to the tray where the
// desktop shows one (a double click on the tray icon brings it back), else
// it simply minimises. Modal result: 1 closed by the
// teacher, 2 the page failed to load.
#pragma once

#include "teacher/browser/browserwnd.h"

class CCefWnd : public CBrowserWnd {
 public:
  CDuiString GetSkinFile() override { return "cef_wnd.xml"; }
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  bool OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  void Notify(TNotifyUI& msg) override;

 private:
  void OnInitWindow();
};

// The publishing page's path on the web service.
constexpr const char* kPublishPagePath = "/exam/special/papergenerate";
