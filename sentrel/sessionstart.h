// Starting a program in the session of the user signed in at the screen, as
// that user, with that session's environment.
#pragma once

#include <string>
#include <vector>

#include "platform/win/processhandle.h"
#include "platform/win/session.h"

namespace sentrel {

// Starts path with the words of commandLine as its arguments, in the
// folder of path. Each step's log line is added to *logLines. An empty
// handle when nothing was started (no such program, nobody signed in, no
// such account, the start failed). *startedFor names the session the
// process was started for.
ProcessHandle StartProcessInActiveSession(const std::string& path, const std::string& commandLine,
                                          SessionLookup& sessions, std::vector<std::string>* logLines,
                                          UserSession* startedFor);

}  // namespace sentrel
