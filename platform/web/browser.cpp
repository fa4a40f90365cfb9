/*
 * Starts and stops the process's single WebKitGTK context and keeps its proxy, log and fatal error
 * hook. InitBrowser fills the state that State returns, and the web views read it until
 * ShutdownBrowser empties it again. The proxy text lives apart from that state under its own lock,
 * so another thread can change it while the context itself is touched only from the UI thread's
 * loop.
 */
#include "platform/web/browser.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/web/browser_state.h"
#include "platform/web/webview.h"

namespace web {

namespace {

std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string NowText() {
  char text[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::mutex g_proxyLock;
std::string g_proxy;  // "host:port", "" for direct

// Returns a copy, so the lock is already released when WebKit is called with the text.
std::string ProxyText() {
  std::lock_guard<std::mutex> lock(g_proxyLock);
  return g_proxy;
}

void ApplyProxy(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  const std::string proxy = ProxyText();
  if (proxy.empty()) {
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    return;
  }
  const std::string uri = "http://" + proxy;
  // Hosts that bypass the proxy, so pages served by this machine load directly. The list must end
  // with nullptr.
  const char* const local[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri.c_str(), local);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

WebKitWebContext* MakeContext(const BrowserSettings& settings) {
  // No cache or data folder: pages keep nothing after the program ends.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_sandbox_enabled(context, settings.no_sandbox ? FALSE : TRUE);
  return context;
}

FatalErrorHandler& FatalHandler() {
  static FatalErrorHandler handler;
  return handler;
}

// 0 means no GLib handler is installed; GLib's own ids are above 0.
guint g_fatalHandlerId = 0;

// GLib calls this for the errors logged without a domain, as the web engine
// logs them, and ends the process once it returns.
void OnFatalError(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  // The line GLib writes, in its place: GLib's own writer ends the process
  // on an error before the program could hear of it.
  g_printerr("** ERROR **: %s\n", message != nullptr ? message : "");
  static std::atomic<bool> heard{false};
  // The handler is registered for recursive errors too, so an error raised while logging or inside
  // the program's handler arrives here again. Only the first one goes further; later ones are just
  // printed.
  if (heard.exchange(true)) return;
  const std::string text = message != nullptr ? message : "";
  BrowserLog("fatal error: " + text);
  // A copy: the handler may replace itself.
  FatalErrorHandler handler = FatalHandler();
  if (handler) handler(text);
}

}  // namespace

BrowserState& State() {
  static BrowserState state;
  return state;
}

void BrowserLog(const std::string& line) {
  const std::string& path = State().logFile;
  if (path.empty()) return;
  // The file is opened and closed for each line, so a line is written out even when the process
  // ends right after it.
  std::ofstream out(path, std::ios::app);
  out << NowText() << " " << line << "\n";
}

bool HasDisplay() {
  if (EnvText("UI_BACKEND") == "headless") return false;
  return !EnvText("DISPLAY").empty() || !EnvText("WAYLAND_DISPLAY").empty();
}

bool InitBrowser(const BrowserSettings& settings) {
  BrowserState& state = State();
  if (state.context != nullptr || !HasDisplay()) return false;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // The log path is set before the first BrowserLog call, and the context before the callback, so
  // BrowserReady is already true inside on_context_initialized. Nothing is stored until GTK has
  // started, so a failed call can be repeated.
  state.logFile = settings.log_file;
  state.singleProcess = settings.single_process;
  state.context = MakeContext(settings);
  ApplyProxy(state.context);
  BrowserLog(std::string("browser ready, WebKitGTK ") + std::to_string(webkit_get_major_version()) + "." +
             std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version()));
  if (settings.on_context_initialized) settings.on_context_initialized();
  return true;
}

bool BrowserReady() { return State().context != nullptr; }

void SetNetworkProxy(const std::string& host_port) {
  {
    std::lock_guard<std::mutex> lock(g_proxyLock);
    g_proxy = host_port;
  }
  // The UI thread's loop applies it when it next comes round.
  g_idle_add(
      [](gpointer) -> gboolean {
        // Without a context there is nothing to do: InitBrowser applies the kept text itself. Two
        // quick changes queue two calls, and each reads the newest text.
        if (WebKitWebContext* context = State().context) ApplyProxy(context);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void SetFatalErrorHandler(FatalErrorHandler handler) {
  FatalHandler() = std::move(handler);
  // The GLib handler is installed on the change from empty to set and removed on the way back.
  // Replacing one handler by another only swaps the stored function.
  if (!FatalHandler() && g_fatalHandlerId != 0) {
    g_log_remove_handler(nullptr, g_fatalHandlerId);
    g_fatalHandlerId = 0;
  } else if (FatalHandler() && g_fatalHandlerId == 0) {
    // GLib picks a handler only when its mask covers every flag of the message. Errors always
    // carry the fatal flag, so G_LOG_LEVEL_ERROR alone would never match.
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    g_fatalHandlerId = g_log_set_handler(nullptr, levels, OnFatalError, nullptr);
  }
}

void ShutdownBrowser() {
  BrowserState& state = State();
  if (state.context == nullptr) return;
  // DestroyView erases the view from state.views, which would break a loop running over the set
  // itself, hence the copy. The views go before the context they were made from.
  std::vector<WebView*> open(state.views.begin(), state.views.end());
  for (WebView* view : open) DestroyView(view);
  g_object_unref(state.context);
  state.context = nullptr;
  BrowserLog("browser shut down");
  // Cleared after the last line is logged; with the context null as well, InitBrowser can set
  // everything up again.
  state.logFile.clear();
}

}  // namespace web
