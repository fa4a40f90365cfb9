// The console's log: glog files in the "logs" folder beside the program,
// names beginning "info." and "error.", 10 MB each, written without delay
// and copied to standard error.
#pragma once

#include <string>

// Sets the log up in <program folder>/logs. Call before anything logs.
void InitLogging();
// The same with another program folder.
void InitLogging(const std::string& programDir);
// Flushes and closes the log.
void ShutdownGoogleLogging();
