// Web views as children of a GTK window, placed at a rectangle of the
// window's client area. Every call is made on the UI thread after
// InitBrowser; a call with a null view does nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace web {

struct ViewRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What a finished or failed load reports.
struct LoadEvent {
  bool ok = false;
  std::string url;
  // When !ok: the browser's error numbers, negative: -2 failed, -3 cancelled
  // or refused by the browser, -6 file not found, -7 timed out, -102
  // connection refused, -105 name not resolved, -301 unknown scheme.
  int error_code = 0;
  std::string error_text;  // when !ok
  bool can_go_back = false;
  bool can_go_forward = false;
};
using LoadHandler = std::function<void(const LoadEvent&)>;

class WebView;  // owned by the browser layer until DestroyView

// A view inside window (a GtkWindow*), at rect. The window's own content
// stays under the view. nullptr before InitBrowser or without a window.
WebView* CreateChildView(void* gtk_window, const ViewRect& rect);
void MoveView(WebView* view, const ViewRect& rect);
void LoadUrl(WebView* view, const std::string& url);
// The address shown, "" when none.
std::string ViewUrl(const WebView* view);
// Called on the UI thread for every load that finishes or fails. A load
// cancelled by a newer one (asked for by the program or the page) and one
// that turned into a download report nothing; any other cancelled load
// fails, a moment later, once no newer load came to replace it.
void SetLoadHandler(WebView* view, LoadHandler handler);
void DestroyView(WebView* view);
// The GtkWidget* of the view, for the window that holds it.
void* ViewWidget(WebView* view);

// Page -> program calls. Every page and frame the view loads from now on
// finds each of names as a function on window, defined before the page's own
// scripts run; a call returns undefined to the page and reaches handler on
// the UI thread with its arguments, text arguments as they are and any other
// argument as "". Replaces an earlier bridge of the view.
using BridgeHandler = std::function<void(const std::string& name, const std::vector<std::string>& args)>;
void SetBridge(WebView* view, const std::vector<std::string>& names, BridgeHandler handler);

// One argument of a page call as the page passed it.
struct BridgeArg {
  enum class Kind { Undefined, Null, Bool, Number, String, Other };
  Kind kind = Kind::Undefined;
  std::string text;      // String: the text, UTF-8
  double number = 0;     // Number
  bool boolean = false;  // Bool
};
// The same with every argument's kind and value kept.
using TypedBridgeHandler = std::function<void(const std::string& name, const std::vector<BridgeArg>& args)>;
void SetTypedBridge(WebView* view, const std::vector<std::string>& names, TypedBridgeHandler handler);

// Called on the UI thread whenever a load of the view starts (true) or ends,
// finished or failed (false).
using LoadingHandler = std::function<void(bool loading)>;
void SetLoadingHandler(WebView* view, LoadingHandler handler);
// Called on the UI thread when the process that ran the view's page ended
// without the program asking (it crashed, or the system took its memory):
// the page is gone and the view shows nothing until a page is loaded again.
// Without a handler the view loads its page again itself (as Reload).
// A process that stops answering (stopped, or stuck) counts as one that
// died: from its first load on, the view asks its page a trivial question
// every second, and a process that leaves one unanswered for ten seconds,
// or that the engine holds for silent as long, is ended and heard of here
// (while a dialog of the page waits for the user, nothing is judged; once
// it closed, whichever way, the process is judged again, from the close).
// A process not heard from at all since it started (no question answered,
// no load or call of its own) may be one still starting on a busy machine:
// it is judged so only once its start took the start bound (SetStartBound).
using PageGoneHandler = std::function<void()>;
void SetPageGoneHandler(WebView* view, PageGoneHandler handler);
// How long a page process of the view that has not been heard from since
// it started is left before the watch judges it: 60 s unless set; 0 puts
// that back.
void SetStartBound(WebView* view, int bound_ms);
// Called on the UI thread when the process behind the view's page is heard
// from for the first time since it started (it answered the watch's
// question, or started a load or a call of its own): it runs. Once for each
// process; a process that ends without a word is never told.
using ProcessAnsweredHandler = std::function<void()>;
void SetProcessAnsweredHandler(WebView* view, ProcessAnsweredHandler handler);
// Loads the page shown again; while no page of the address last given to
// LoadUrl has been shown yet (its first load was still running), that
// address.
void Reload(WebView* view);
// Program -> page: runs code in the main frame of the page shown; its result
// and its errors are not read.
void RunScript(WebView* view, const std::string& code);
// Shows html in place of the page that failed at url (back and forward keep
// url).
void ShowErrorHtml(WebView* view, const std::string& html, const std::string& url);
// Shows html of the program's own in place of the page, under url (its
// relative addresses are read against it). Unlike an error page, a newer
// one always replaces one still loading.
void ShowHtml(WebView* view, const std::string& html, const std::string& url);
// text with &, <, >, " and ' written as entities, for a page's text.
std::string EscapeHtml(const std::string& text);

// Views keep every page in themselves: a link or script that would open a
// new window loads its address in the same view, and right-clicking the page
// itself shows no menu (selections, links, images and fields keep theirs).

}  // namespace web
