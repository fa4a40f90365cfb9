// CCefBrowserEventHandler: the student client's browser client. It makes
// the browsers of one owner window, gives each page the page functions
// (v8jshandler.h) and the student's seat through setUser on every change of
// its loading state, tells the owner when its browser exists (32772) and
// when loading changes (32770), and replaces a failed page by an error page
// or, when a window registered for it, by a message to that window. Pop-ups
// load in place and the page itself has no context menu (the browser layer
// does both). UI thread only.
#pragma once

#include <string>
#include <vector>

#include "Student/v8jshandler.h"
#include "platform/ui/uidefs.h"
#include "platform/win/win.h"

namespace web {
class WebView;
struct LoadEvent;
}  // namespace web

constexpr UINT kWmBrowserLoading = 0x8002;  // 32770
constexpr UINT kWmBrowserCreated = 0x8004;  // 32772

class CCefBrowserEventHandler {
 public:
  // owner: the window told about the browsers (0: none).
  explicit CCefBrowserEventHandler(HWND owner);
  ~CCefBrowserEventHandler();

  // The instance made when the browser became ready (for the review window);
  // null before, or without a display.
  static CCefBrowserEventHandler* Shared();
  static void MakeShared();

  void SetLoadErrorNotice(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Drops the load-error notice when window is the one registered for it.
  void ForgetLoadErrorNotice(HWND window);
  // When the process behind the pages ends without being asked, window gets
  // message for its browsers instead of their pages being loaded again.
  void SetPageGoneNotice(HWND window, UINT message);
  // When a process behind the pages is first heard from (each new one once:
  // it runs), window gets message for its browsers.
  void SetPageAnsweredNotice(HWND window, UINT message);
  // How long a page process of the browsers made from now on is left to
  // start, not heard from, before it is taken for a hung one (0: the browser
  // layer's own bound).
  void SetStartBound(int ms) { startBoundMs_ = ms; }
  // A browser in window's client area at rect, loading url; it becomes the
  // current browser and its creation is posted to the owner. False when the
  // browser layer could not make one.
  bool CreateBrowser(HWND window, const RECT& rect, const std::string& url);
  // Runs code in the current browser's main frame; dropped when there is none.
  void ExecuteJavaScript(const std::string& code);
  void LoadUrl(const std::string& url);
  // Loads the current browser's page again.
  void Reload();
  // Shows text in the current browser in place of its page (escaped; a page
  // without script, which calls nothing).
  void ShowText(const std::string& text);
  std::string CurrentUrl() const;
  void MoveBrowser(const RECT& rect);
  // Moves the views of that window (a window resized: its page follows).
  void MoveBrowsersOf(HWND window, const RECT& rect);
  void CloseAllBrowsers();
  // Closes the browsers made in window and no other: the shared handler
  // serves a review window and the one that replaced it at the same time.
  // The newest browser left becomes the current one.
  void CloseBrowsersOf(HWND window);
  size_t BrowserCount() const { return browsers_.size(); }
  bool HasBrowser() const { return current_ != nullptr; }

  // The page shown in place of one that failed, URL and text escaped.
  static std::string ErrorPageHtml(const std::string& url, const std::string& errorText, int code);
  // setUser's call for a seat and the account flag.
  static std::string SetUserCall(int32_t seat, bool flag);

 private:
  void OnLoad(web::WebView* view, const web::LoadEvent& event);
  void OnLoading(web::WebView* view, bool loading);
  void OnPageGone(HWND window, web::WebView* view);
  void OnPageAnswered(HWND window);

  struct Browser {
    HWND window;
    web::WebView* view;
  };

  HWND owner_ = 0;
  std::vector<Browser> browsers_;  // oldest first
  web::WebView* current_ = nullptr;
  CV8JsHandler pageCalls_;
  HWND noticeWnd_ = 0;
  UINT noticeMsg_ = 0;
  WPARAM noticeWParam_ = 0;
  LPARAM noticeLParam_ = 0;
  HWND goneWnd_ = 0;
  UINT goneMsg_ = 0;
  HWND answeredWnd_ = 0;
  UINT answeredMsg_ = 0;
  int startBoundMs_ = 0;
};
