/*
 * Connects the embedded browser views to the window that currently owns the page. CreateBrowser
 * pairs each view with its own bridge object; page calls are routed to the bridge of the calling
 * view, while load results are posted to the single owner set by SetOwnerWnd. The owner should be
 * set before a browser is created, or the first load result has nowhere to go. Scripts, moves and
 * the address query act on the newest view only.
 */
#include "teacher/browser/cefhandler.h"

#include <glog/logging.h>

#include <memory>

#include "platform/ui/native.h"
#include "platform/web/browser.h"
#include "platform/web/webview.h"
#include "teacher/browser/cefpage.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/browser/v8jshandler.h"

namespace {

CCefHandler* g_instance = nullptr;

}  // namespace

CCefHandler::CCefHandler() = default;

CCefHandler* CCefHandler::GetInstance() { return g_instance; }

void CCefHandler::OnContextInitialized() {
  // Lives as long as the program, like the browser it serves.
  if (g_instance == nullptr) g_instance = new CCefHandler();
}

// Replaces the previous owner for all views, since one set of targets is kept for the whole
// handler.
void CCefHandler::SetOwnerWnd(HWND owner, UINT message, WPARAM errorWParam, LPARAM errorLParam) {
  owner_ = owner;
  message_ = message;
  errorWParam_ = errorWParam;
  errorLParam_ = errorLParam;
}

bool CCefHandler::CreateBrowser(HWND window, const RECT& rect, const std::string& url) {
  // Converts edges to position and size: a rect of 0, 61, 1000, 700 becomes a view at 0, 61 that
  // is 1000 wide and 639 high.
  const web::ViewRect at{static_cast<int>(rect.left), static_cast<int>(rect.top),
                         static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
  web::WebView* view = web::CreateChildView(GetNativeWindowObject(window), at);
  if (view == nullptr) {
    LOG(ERROR) << "CCefHandler::CreateBrowser: no browser for " << PageUrlForLog(url);
    return false;
  }
  auto* bridge = new CV8JsHandler();
  browsers_.push_back({view, bridge});
  current_ = view;
  // Both callbacks are installed before LoadUrl, so the first page can already report its load and
  // call its functions. They capture this, which stays valid because the handler is never deleted.
  web::SetLoadHandler(view, [this, view](const web::LoadEvent& event) { OnLoad(view, event); });
  web::SetBridge(
      view, PageFunctionNames(),
      [this, view](const std::string& name, const std::vector<std::string>& args) { OnPageCall(view, name, args); });
  web::LoadUrl(view, url);
  return true;
}

void CCefHandler::ExecuteJavaScript(const std::string& code) { web::RunScript(current_, code); }

void CCefHandler::MoveBrowser(int x, int y, int width, int height) { web::MoveView(current_, {x, y, width, height}); }

// The argument has no effect. Each view is destroyed before its bridge, since the view's callback
// leads to that bridge, and current_ is cleared so it does not point to a destroyed view.
void CCefHandler::CloseAllBrowsers(bool) {
  for (Browser& browser : browsers_) {
    web::DestroyView(browser.view);
    delete browser.bridge;
  }
  browsers_.clear();
  current_ = nullptr;
}

std::string CCefHandler::CurrentUrl() const { return web::ViewUrl(current_); }

std::string CCefHandler::ErrorPageHtml(const std::string& url, const std::string& errorText, int code) {
  return "<html><body bgcolor=\"white\"><h2>Failed to load URL " + web::EscapeHtml(url) + " with error " +
         web::EscapeHtml(errorText) + " (" + std::to_string(code) + ").</h2></body></html>";
}

void CCefHandler::OnLoad(web::WebView* view, const web::LoadEvent& event) {
  if (event.ok) {
    for (Browser& browser : browsers_) {
      // A newly loaded page starts with a reset bridge, even when no window owns the browser.
      if (browser.view == view) browser.bridge->Reset();
    }
    if (owner_ == 0) return;
    ::PostMessage(owner_, message_, CefLoadEndCb, MAKELPARAM(event.can_go_back ? 1 : 0, event.can_go_forward ? 1 : 0));
    LOG(INFO) << "CefLoadEnd::Url=" << PageUrlForLog(event.url);
    return;
  }
  // An owner deals with the failure itself, so the error page is left for the case without one.
  // The low word of the success message above is back and the high word forward: both possible
  // gives 0x10001.
  if (owner_ != 0) {
    ::PostMessage(owner_, message_, errorWParam_, errorLParam_);
    return;
  }
  web::ShowErrorHtml(view, ErrorPageHtml(event.url, event.error_text, event.error_code), event.url);
}

// A call from a view that is no longer listed is dropped. The loop ends right after Execute, so
// the list is not walked further once page code has run.
void CCefHandler::OnPageCall(web::WebView* view, const std::string& name, const std::vector<std::string>& args) {
  for (Browser& browser : browsers_) {
    if (browser.view == view) {
      browser.bridge->Execute(name, args);
      return;
    }
  }
}
