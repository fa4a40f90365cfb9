// The embedded browser: one web context for the whole process, set up once
// at start-up on the UI thread. Web pages then run in web views placed as
// children of the program's GTK windows (webview.h); everything of the
// browser happens on the UI thread, driven by its GLib main context.
//
// Without a display (or with UI_BACKEND=headless) nothing is set up and
// InitBrowser answers false; the program goes on without pages.
#pragma once

#include <functional>
#include <string>

namespace web {

struct BrowserSettings {
  // Every view shares one web process (the closest WebKitGTK comes to
  // running pages inside the program's own process).
  bool single_process = true;
  // Pages run without the browser's sandbox.
  bool no_sandbox = true;
  // Accepted for the shape of the start-up; pages always run on the UI
  // thread's main context, which the program's message loop drives.
  bool multi_threaded_message_loop = true;
  // The browser's own log lines (context ready, web process lost, failed
  // loads without their query), appended; "" writes none.
  std::string log_file;
  // Called once, on the UI thread, when the context is ready: the place
  // where the program makes the objects that later serve every view.
  std::function<void()> on_context_initialized;
};

// Sets the browser up on the calling thread. False, doing nothing, when
// there is no display, when it is set up already, or when GTK cannot start.
bool InitBrowser(const BrowserSettings& settings);
// True between a successful InitBrowser and ShutdownBrowser.
bool BrowserReady();
// Destroys every view still open and releases the web context.
void ShutdownBrowser();

// Every view's requests go through the HTTP proxy at "host:port" from now
// on, except those to this machine; "" sends them direct again. Callable
// from any thread and before InitBrowser: the setting is kept, and the UI
// thread's loop applies it when it next runs.
void SetNetworkProxy(const std::string& host_port);

// True when a display is there to show pages on (and UI_BACKEND is not
// "headless").
bool HasDisplay();

// The web engine ends the whole process on some errors of its own, where
// nothing can be answered: when a page's process dies before it could tell
// the browser its id (as one killed at its start does), for one. The handler
// hears of such an error first, with its text, on the thread that met it;
// when it returns the process ends as before. It is the program's last
// word: to log and to start itself again, not to go on. Set it on the UI
// thread before the first page, once; an empty handler removes it.
using FatalErrorHandler = std::function<void(const std::string& text)>;
void SetFatalErrorHandler(FatalErrorHandler handler);

}  // namespace web
