// Web views as children of a GTK window, placed at a rectangle of the
// window's client area. Every call is made on the UI thread after
// InitBrowser; a call with a null view does nothing.
#pragma once

#include <functional>
#include <string>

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
  int error_code = 0;      // when !ok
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
// Called on the UI thread for every load that finishes or fails; a load
// cancelled by a newer one reports nothing.
void SetLoadHandler(WebView* view, LoadHandler handler);
void DestroyView(WebView* view);
// The GtkWidget* of the view, for the window that holds it.
void* ViewWidget(WebView* view);

}  // namespace web
