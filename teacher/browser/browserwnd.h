// CBrowserWnd: what the publish window (CCefWnd) and the review window
// (CCefConsultWnd) share: the browser in the area "cefLy", its placement
// when the window is maximised or restored, the loading overlay over it, the
// tray icon, the page buttons and the load results the browser posts.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/notifyicon.h"
#include "teacher/windows/windowkind.h"

class CLoadingWnd;

class CBrowserWnd : public CBaseWnd {
 public:
  CBrowserWnd();
  ~CBrowserWnd() override;

  LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 protected:
  // Finds the shared controls, records the browser area, sets the handler's
  // owner (this window, message, 68, 0), opens the browser at url and adds
  // the tray icon. logPrefix + url (token masked) is logged.
  void InitBrowser(UINT ownerMessage, const std::string& url, const std::string& logPrefix);
  // After "windowinit": the loading overlay over the browser area.
  void OpenLoadingOverlay();
  // The overlay goes with this window, however this one ends.
  void CloseLoadingOverlay();
  // Page buttons follow the history flags of a finished load.
  void OnLoadEnd(LPARAM flags);
  // "网络异常，请重试", then closed with 2.
  void OnLoadError();
  // The clicks both windows handle alike; true when name was one of them.
  bool OnSharedClick(const std::string& name);
  // Runs code in the page and logs "ExecuteJavaScript: " + what.
  void RunPageFunction(const std::string& code, const std::string& what);
  void PlaceOverlayRestored();
  void PlaceOverlayMaximized();
  // The browser's width and height when the window is maximised.
  virtual void MaximizedBrowserSize(const RECT& window, int* width, int* height) const;
  virtual void OnMaximizedChanged(bool) {}

  CControlUI* minBtn = nullptr;
  CControlUI* maxBtn = nullptr;
  CControlUI* resizeBtn = nullptr;
  CControlUI* closeBtn = nullptr;
  CControlUI* returnBtn = nullptr;
  CControlUI* nextBtn = nullptr;
  CControlUI* refreshBtn = nullptr;
  CControlUI* cefLy = nullptr;
  NOTIFYICONDATAA m_nid;
  CLoadingWnd* m_pLoadingWnd = nullptr;
};

// The browser area of the open browser window (client coordinates).
constexpr int kBrowserRestoredWidth = 1092;
constexpr int kBrowserRestoredHeight = 690;
