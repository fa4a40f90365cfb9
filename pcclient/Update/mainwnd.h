// CMainWnd: the updater's one window, drawn from "update_wnd.xml". It has no
// controls the program handles; it tells the user that the console is being
// updated and closes when the update thread is done.
#pragma once

#include <atomic>

#include "platform/ui/ui.h"

namespace vidura {

class CMainWnd : public WindowImplBase {
 public:
  LPCTSTR GetWindowClassName() const override { return "更新程序"; }
  void OnFinalMessage(HWND hWnd) override;
  void Notify(TNotifyUI& msg) override;
  // From any thread: the work is done, close the window.
  void CloseWhenDone();

 protected:
  CDuiString GetSkinFolder() override { return ""; }
  CDuiString GetSkinFile() override { return "update_wnd.xml"; }
  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  // Ends the message loop of the program.
  LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  // Only the update thread closes the window: closing it from the desktop
  // while files are being replaced would end the program half-way.
  LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  std::atomic<bool> m_done{false};
};

}  // namespace vidura
