// State shared by the browser's modules (internal to platform/web).
#pragma once

#include <webkit2/webkit2.h>

#include <set>
#include <string>

namespace web {

class WebView;

struct BrowserState {
  WebKitWebContext* context = nullptr;
  bool singleProcess = true;
  std::string logFile;
  std::set<WebView*> views;  // live views, for the shared web process and shutdown
  // The clock the watch on the pages' processes reads, in microseconds; a
  // test sets its own to move the watch's time as it needs.
  gint64 (*watchClock)() = g_get_monotonic_time;
};

// Only touched on the UI thread.
BrowserState& State();
// Appends a time-stamped line to the browser's log file, when there is one.
void BrowserLog(const std::string& line);

}  // namespace web
