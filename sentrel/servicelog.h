// "Service.log" in the program folder: emptied at every start of the
// program, then one line per event, a text, in some lines followed by a
// number (an error number, a control code), and no time stamp. Both threads
// of the service write it; lines never mix.
#pragma once

#include <string>

#include "base/daylog.h"

namespace sentrel {

class ServiceLog {
 public:
  ServiceLog() = default;
  ServiceLog(const ServiceLog&) = delete;
  ServiceLog& operator=(const ServiceLog&) = delete;

  // Opens path, emptying it. False when it cannot be opened; the lines are
  // then dropped.
  bool Open(const std::string& path);
  void Write(const std::string& text);
  void Write(const std::string& text, long long number);

 private:
  DayLogFile file_;
};

}  // namespace sentrel
