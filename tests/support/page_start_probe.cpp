// Shows one small page the way a test program's first page is shown: sets
// the browser up, puts a view in a window of its own, loads the page and
// ends once its load has finished (0) or failed (1); 2 when there is no
// browser to set up (no display). Its whole run, timed from outside, is the
// start of a page process on this machine as it is loaded now
// (page_patience.cpp).
#include <gtk/gtk.h>

#include "platform/web/browser.h"
#include "platform/web/webview.h"

int main() {
  web::BrowserSettings settings;
  if (!web::HasDisplay() || !web::InitBrowser(settings)) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  web::WebView* view = web::CreateChildView(window, {0, 0, 320, 200});
  if (view == nullptr) return 2;
  gtk_widget_show_all(window);
  bool ended = false;
  bool loaded = false;
  web::SetLoadHandler(view, [&](const web::LoadEvent& e) {
    ended = true;
    loaded = e.ok;
  });
  web::LoadUrl(view, "data:text/html,<p>page</p>");
  while (!ended) g_main_context_iteration(nullptr, TRUE);
  web::ShutdownBrowser();
  return loaded ? 0 : 1;
}
