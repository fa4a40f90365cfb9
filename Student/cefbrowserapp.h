// CCefBrowserApp: the student client's start of the embedded browser. Once
// the browser is ready it makes the shared browser event handler that the
// score review uses; every browser then gets the page functions when it is
// made (cefbrowsereventhandler.h). Without a display there is no browser
// and the exam session's windows show no page.
#pragma once

#include <string>

class CCefBrowserApp {
 public:
  // Sets the browser up on the UI thread; false when there is none.
  static bool Start(const std::string& logFile);
};
