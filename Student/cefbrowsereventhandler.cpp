#include "Student/cefbrowsereventhandler.h"

#include <algorithm>

#include "Student/daylog.h"
#include "Student/sessionstate.h"
#include "platform/ui/native.h"
#include "platform/web/webview.h"

namespace {

CCefBrowserEventHandler* g_shared = nullptr;

}  // namespace

CCefBrowserEventHandler::CCefBrowserEventHandler(HWND owner) : owner_(owner) {}

CCefBrowserEventHandler::~CCefBrowserEventHandler() { CloseAllBrowsers(); }

CCefBrowserEventHandler* CCefBrowserEventHandler::Shared() { return g_shared; }

void CCefBrowserEventHandler::MakeShared() {
  // Lives as long as the program, like the browser it serves.
  if (g_shared == nullptr) g_shared = new CCefBrowserEventHandler(0);
}

void CCefBrowserEventHandler::SetLoadErrorNotice(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  noticeWnd_ = window;
  noticeMsg_ = message;
  noticeWParam_ = wParam;
  noticeLParam_ = lParam;
}

void CCefBrowserEventHandler::ForgetLoadErrorNotice(HWND window) {
  if (noticeWnd_ == window) SetLoadErrorNotice(0, 0, 0, 0);
}

void CCefBrowserEventHandler::SetPageGoneNotice(HWND window, UINT message) {
  goneWnd_ = window;
  goneMsg_ = message;
}

void CCefBrowserEventHandler::SetPageAnsweredNotice(HWND window, UINT message) {
  answeredWnd_ = window;
  answeredMsg_ = message;
}

bool CCefBrowserEventHandler::CreateBrowser(HWND window, const RECT& rect, const std::string& url) {
  const web::ViewRect at{static_cast<int>(rect.left), static_cast<int>(rect.top),
                         static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
  web::WebView* view = web::CreateChildView(GetNativeWindowObject(window), at);
  if (view == nullptr) {
    LogError("CCefBrowserEventHandler::CreateBrowser: no browser");
    return false;
  }
  browsers_.push_back({window, view});
  current_ = view;
  web::SetLoadHandler(view, [this, view](const web::LoadEvent& event) { OnLoad(view, event); });
  web::SetLoadingHandler(view, [this, view](bool loading) { OnLoading(view, loading); });
  web::SetPageGoneHandler(view, [this, window, view] { OnPageGone(window, view); });
  web::SetProcessAnsweredHandler(view, [this, window] { OnPageAnswered(window); });
  web::SetStartBound(view, startBoundMs_);
  web::SetTypedBridge(
      view, PageFunctionNames(),
      [this](const std::string& name, const std::vector<web::BridgeArg>& args) { pageCalls_.Execute(name, args); });
  web::LoadUrl(view, url);
  ::PostMessage(owner_, kWmBrowserCreated, 0, 0);
  return true;
}

void CCefBrowserEventHandler::ExecuteJavaScript(const std::string& code) { web::RunScript(current_, code); }

void CCefBrowserEventHandler::LoadUrl(const std::string& url) { web::LoadUrl(current_, url); }

void CCefBrowserEventHandler::Reload() { web::Reload(current_); }

void CCefBrowserEventHandler::ShowText(const std::string& text) {
  web::ShowHtml(current_,
                     "<html><head><meta charset=\"utf-8\"></head><body bgcolor=\"white\"><h2>" + web::EscapeHtml(text) +
                         "</h2></body></html>",
                     web::ViewUrl(current_));
}

std::string CCefBrowserEventHandler::CurrentUrl() const { return web::ViewUrl(current_); }

void CCefBrowserEventHandler::MoveBrowser(const RECT& rect) {
  web::MoveView(current_, {static_cast<int>(rect.left), static_cast<int>(rect.top),
                           static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)});
}

void CCefBrowserEventHandler::MoveBrowsersOf(HWND window, const RECT& rect) {
  const web::ViewRect at{static_cast<int>(rect.left), static_cast<int>(rect.top),
                         static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
  for (const Browser& browser : browsers_) {
    if (browser.window == window) web::MoveView(browser.view, at);
  }
}

void CCefBrowserEventHandler::CloseAllBrowsers() {
  for (const Browser& browser : browsers_) web::DestroyView(browser.view);
  browsers_.clear();
  current_ = nullptr;
}

void CCefBrowserEventHandler::CloseBrowsersOf(HWND window) {
  std::erase_if(browsers_, [window](const Browser& browser) {
    if (browser.window != window) return false;
    web::DestroyView(browser.view);
    return true;
  });
  current_ = browsers_.empty() ? nullptr : browsers_.back().view;
}

std::string CCefBrowserEventHandler::ErrorPageHtml(const std::string& url, const std::string& errorText, int code) {
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + web::EscapeHtml(url) + " with error " +
         web::EscapeHtml(errorText) + " (" + std::to_string(code) + ").</h2></body></html>";
}

std::string CCefBrowserEventHandler::SetUserCall(int32_t seat, bool flag) {
  return "setUser('" + std::to_string(seat) + "','" + (flag ? "1" : "0") + "');";
}

void CCefBrowserEventHandler::OnLoading(web::WebView* view, bool loading) {
  ::PostMessage(owner_, kWmBrowserLoading, 0, loading ? 1 : 0);
  (void)view;
  web::RunScript(current_, SetUserCall(g_seatNo, g_accountFlag != 0));
  LogInfo("ExecuteJavaScript: setUser");
}

void CCefBrowserEventHandler::OnPageGone(HWND window, web::WebView* view) {
  if (window != 0 && window == goneWnd_) {
    LogError("页面进程已结束，通知窗口");
    ::PostMessage(window, goneMsg_, 0, 0);
    return;
  }
  LogError("页面进程已结束，重新加载页面");
  web::Reload(view);
}

void CCefBrowserEventHandler::OnPageAnswered(HWND window) {
  if (window != 0 && window == answeredWnd_) ::PostMessage(window, answeredMsg_, 0, 0);
}

void CCefBrowserEventHandler::OnLoad(web::WebView* view, const web::LoadEvent& event) {
  if (event.ok) return;
  // The browser layer reports no aborted load.
  if (noticeWnd_ != 0) {
    ::PostMessage(noticeWnd_, noticeMsg_, noticeWParam_, noticeLParam_);
    return;
  }
  web::ShowErrorHtml(view, ErrorPageHtml(event.url, event.error_text, event.error_code), event.url);
}
