// Copies of a file that has to be a file itself: what a removable disk
// holds is read without following any link it carries, so a link, or a file
// swapped for one while it is being read, never brings in bytes from
// elsewhere.
#pragma once

#include <string>

enum class PlainCopy {
  kCopied,
  kNotPlainFile,  // a link (wherever it points), a folder, a device, a pipe
  kReadError,     // the source could not be opened or read
  kWriteError,    // the target could not be made, written or flushed
};

struct PlainCopyResult {
  PlainCopy outcome = PlainCopy::kCopied;
  int systemError = 0;  // errno of a read or write error
};

// Copies source into target (created, or emptied when it is there) and
// flushes it to the disk. Whatever was written stays on a failure; the
// caller removes it.
PlainCopyResult CopyPlainFile(const std::string& source, const std::string& target);
