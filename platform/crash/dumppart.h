// A dump being written lies as <name>.dmp.part until it is whole. Its writer
// holds a lock on it (an open-file-description lock, which goes with the
// writer's process), so that a .part whose writer died, killed in the middle
// of a dump, can be told from one that is being written now.
#pragma once

#include <string>

// Creates (open_flags: O_EXCL or O_TRUNC) and locks the part file at path;
// the descriptor, or -(the error number). A file removed by a sweep between
// the creation and the lock is made again. Async-signal-safe: it only calls
// open, fcntl, fstat, stat, close and nanosleep.
int OpenLockedDumpPart(const char* path, int open_flags);

// Removes from folder every "*.dmp.part" file whose writer is gone (nobody
// holds its lock); a dump being written now is left alone. The number
// removed.
int RemoveDeadDumpParts(const std::string& folder);
