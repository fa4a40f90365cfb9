// Keeps the screen saver and system sleep away while a program runs, where
// the desktop offers a way: the session's screen-saver service and logind's
// inhibitor locks, both over D-Bus. Without them (no session bus, no logind)
// nothing happens. The inhibition ends with the process at the latest.
#pragma once

#include <string>

struct PowerInhibit {
  bool screenSaver = false;  // the screen-saver service took our inhibition
  bool sleep = false;        // logind gave an inhibitor lock for sleep and idle
};

// Asks both services; what was granted stays until ReleaseIdleAndSleep.
PowerInhibit InhibitIdleAndSleep(const std::string& app, const std::string& reason);
void ReleaseIdleAndSleep();
