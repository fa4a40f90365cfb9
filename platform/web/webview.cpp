#include "platform/web/webview.h"

#include <gtk/gtk.h>

#include "platform/web/browser_state.h"

namespace web {

class WebView {
 public:
  WebKitWebView* widget = nullptr;  // null once GTK destroyed it with its window
  LoadHandler handler;
  bool loadFailed = false;  // the load in progress reported its failure already
};

namespace {

// Addresses without their query, which may carry tokens.
std::string WithoutQuery(const char* url) {
  std::string text = url != nullptr ? url : "";
  return text.substr(0, text.find('?'));
}

LoadEvent MakeEvent(WebView* view, bool ok) {
  LoadEvent event;
  event.ok = ok;
  const char* uri = webkit_web_view_get_uri(view->widget);
  event.url = uri != nullptr ? uri : "";
  event.can_go_back = webkit_web_view_can_go_back(view->widget);
  event.can_go_forward = webkit_web_view_can_go_forward(view->widget);
  return event;
}

void Report(WebView* view, const LoadEvent& event) {
  // A copy: the handler may replace itself.
  LoadHandler handler = view->handler;
  if (handler) handler(event);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  if (load == WEBKIT_LOAD_STARTED) view->loadFailed = false;
  if (load != WEBKIT_LOAD_FINISHED || view->loadFailed) return;
  Report(view, MakeEvent(view, true));
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  view->loadFailed = true;
  // A load replaced by a newer one is no failure.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  LoadEvent event = MakeEvent(view, false);
  event.url = failingUri != nullptr ? failingUri : event.url;
  event.error_code = error != nullptr ? error->code : 0;
  event.error_text = error != nullptr ? error->message : "";
  BrowserLog("load failed: " + WithoutQuery(failingUri) + " (" + std::to_string(event.error_code) + " " +
             event.error_text + ")");
  Report(view, event);
  return FALSE;
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  BrowserLog(std::string("web process ended: ") +
             (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory or ended by the program"));
}

void OnWidgetDestroyed(GtkWidget*, gpointer data) { static_cast<WebView*>(data)->widget = nullptr; }

// The overlay that holds the window's content and its views; the window's
// existing content becomes the overlay's main child.
GtkOverlay* OverlayOf(GtkWindow* window) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child != nullptr && GTK_IS_OVERLAY(child)) return GTK_OVERLAY(child);
  GtkWidget* overlay = gtk_overlay_new();
  if (child != nullptr) {
    g_object_ref(child);
    gtk_container_remove(GTK_CONTAINER(window), child);
    gtk_container_add(GTK_CONTAINER(overlay), child);
    g_object_unref(child);
  }
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(overlay);
  return GTK_OVERLAY(overlay);
}

void Place(GtkWidget* widget, const ViewRect& rect) {
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  gtk_widget_set_margin_start(widget, rect.x);
  gtk_widget_set_margin_top(widget, rect.y);
  gtk_widget_set_size_request(widget, rect.width, rect.height);
}

// A live view to share a web process with, when every view shares one.
WebKitWebView* RelatedView() {
  BrowserState& state = State();
  if (!state.singleProcess) return nullptr;
  for (WebView* view : state.views) {
    if (view->widget != nullptr) return view->widget;
  }
  return nullptr;
}

}  // namespace

WebView* CreateChildView(void* gtk_window, const ViewRect& rect) {
  BrowserState& state = State();
  if (state.context == nullptr || gtk_window == nullptr || !GTK_IS_WINDOW(gtk_window)) return nullptr;
  WebKitWebView* related = RelatedView();
  GtkWidget* widget = related != nullptr ? webkit_web_view_new_with_related_view(related)
                                         : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                                   state.context, nullptr));
  auto* view = new WebView();
  view->widget = WEBKIT_WEB_VIEW(widget);
  g_signal_connect(widget, "load-changed", G_CALLBACK(OnLoadChanged), view);
  g_signal_connect(widget, "load-failed", G_CALLBACK(OnLoadFailed), view);
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), view);
  g_signal_connect(widget, "destroy", G_CALLBACK(OnWidgetDestroyed), view);
  Place(widget, rect);
  gtk_overlay_add_overlay(OverlayOf(GTK_WINDOW(gtk_window)), widget);
  gtk_widget_show(widget);
  state.views.insert(view);
  return view;
}

void MoveView(WebView* view, const ViewRect& rect) {
  if (view == nullptr || view->widget == nullptr) return;
  Place(GTK_WIDGET(view->widget), rect);
}

void LoadUrl(WebView* view, const std::string& url) {
  if (view == nullptr || view->widget == nullptr) return;
  webkit_web_view_load_uri(view->widget, url.c_str());
}

std::string ViewUrl(const WebView* view) {
  if (view == nullptr || view->widget == nullptr) return "";
  const char* uri = webkit_web_view_get_uri(view->widget);
  return uri != nullptr ? uri : "";
}

void SetLoadHandler(WebView* view, LoadHandler handler) {
  if (view != nullptr) view->handler = std::move(handler);
}

void DestroyView(WebView* view) {
  if (view == nullptr) return;
  State().views.erase(view);
  if (view->widget != nullptr) {
    g_signal_handlers_disconnect_by_data(view->widget, view);
    gtk_widget_destroy(GTK_WIDGET(view->widget));
  }
  delete view;
}

void* ViewWidget(WebView* view) { return view != nullptr ? view->widget : nullptr; }

}  // namespace web
