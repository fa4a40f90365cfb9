// CCefHandler: the one client of the embedded browser, shared by the publish
// and review windows. It keeps the live browsers and the newest one, binds the
// page functions (v8jshandler.h) into every page, tells the window that owns
// the page about finished and failed loads by posted messages, and shows a
// plain error page when no window owns it. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/uidefs.h"
#include "platform/win/win.h"

namespace web {
class WebView;
struct LoadEvent;
}  // namespace web

class CV8JsHandler;

class CCefHandler {
 public:
  // The handler, or null while the browser is not set up (no display).
  static CCefHandler* GetInstance();
  // Makes the handler once the browser is ready (the browser's start-up hook).
  static void OnContextInitialized();

  // Where load results go: (owner, message, 74 and the history flags) for a
  // finished load, (owner, message, errorWParam, errorLParam) for a failed one.
  void SetOwnerWnd(HWND owner, UINT message, WPARAM errorWParam, LPARAM errorLParam);
  // A browser in window's client area at rect, loading url; it becomes the
  // current browser. False when no browser could be made.
  bool CreateBrowser(HWND window, const RECT& rect, const std::string& url);
  // Runs code in the current browser's main frame; the result is not read.
  void ExecuteJavaScript(const std::string& code);
  // Moves the current browser (client coordinates of its window).
  void MoveBrowser(int x, int y, int width, int height);
  // Closes every live browser.
  void CloseAllBrowsers(bool force);
  // The address the current browser shows ("" when none).
  std::string CurrentUrl() const;
  size_t BrowserCount() const { return browsers_.size(); }

  // The page shown in place of one that failed while no window owns the
  // browser; the address and the error text are escaped for HTML.
  static std::string ErrorPageHtml(const std::string& url, const std::string& errorText, int code);

 private:
  CCefHandler();
  void OnLoad(web::WebView* view, const web::LoadEvent& event);
  void OnPageCall(web::WebView* view, const std::string& name, const std::vector<std::string>& args);

  struct Browser {
    web::WebView* view = nullptr;
    CV8JsHandler* bridge = nullptr;
  };
  std::vector<Browser> browsers_;
  web::WebView* current_ = nullptr;
  HWND owner_ = 0;
  UINT message_ = 0;
  WPARAM errorWParam_ = 0;
  LPARAM errorLParam_ = 0;
};
