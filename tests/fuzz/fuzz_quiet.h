// The console's readers log every input they refuse; a fuzzer refuses
// millions, so only errors are logged while it runs.
#pragma once

#include <glog/logging.h>

inline void QuietLogs() {
  static const bool quiet = [] {
    FLAGS_minloglevel = google::GLOG_ERROR;
    return true;
  }();
  (void)quiet;
}
