// The console's log: glog files in the "logs" folder beside the program,
// names beginning "info." and "error.", 10 MB each, written without delay
// and copied to standard error.
//
// The folder keeps the newest kKeptLogFiles files of each kind, none older
// than kKeptLogDays days: older ones are removed at start-up and as the log
// goes on to new files, so the log never fills the disk.
#pragma once

#include <cstddef>
#include <string>

#include "base/zip.h"

constexpr size_t kKeptLogFiles = 10;
constexpr int kKeptLogDays = 14;

// Sets the log up in <program folder>/logs. Call before anything logs.
void InitLogging();
// The same with another program folder.
void InitLogging(const std::string& programDir);
// Flushes and closes the log.
void ShutdownGoogleLogging();
// Removes from folder the log files beyond the newest kKeptLogFiles of their
// kind and those last written kKeptLogDays days ago or earlier, but never the
// newest of a kind. Other files stay. Never logs (it runs while glog writes a
// line).
void PruneLogFolder(const std::string& folder);
// The console's log as the log of its zip work.
ZipLog ConsoleZipLog();
