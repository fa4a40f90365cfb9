#include "Student/cefbrowserapp.h"

#include "Student/cefbrowsereventhandler.h"
#include "Student/daylog.h"
#include "platform/web/browser.h"

bool CCefBrowserApp::Start(const std::string& logFile) {
  web::BrowserSettings settings;
  settings.log_file = logFile;
  settings.on_context_initialized = CCefBrowserEventHandler::MakeShared;
  const bool ready = web::InitBrowser(settings);
  LogInfo(ready ? "browser ready" : "no browser (no display)");
  return ready;
}
