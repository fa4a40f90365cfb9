// The scoring stand-in's command line. The console starts it with
// " port:<n> hWnd:<handle>"; the stand-in's own switches may be mixed in or
// come from the environment (the console passes its environment on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scoring {

struct Options {
  int port = 7000;                 // the console's port on 127.0.0.1
  std::uint64_t console_hwnd = 0;  // the console window; 0 = none
  std::string control_path;        // Unix socket for commands; "" = none
  std::string record_path;         // record file; "" = none
  int heartbeat_ms = 3000;
  std::vector<std::string> args;  // the arguments as given, for the record
};

// Reads argv[1..] and the environment (SCORING_STANDIN_CONTROL,
// SCORING_STANDIN_RECORD, SCORING_STANDIN_HEARTBEAT_MS; switches win over
// the environment). All arguments are joined with blanks and split again, so
// one argument " port:7005 hWnd:9" reads like two. Of the remaining words the
// first gives the port and the second the window, each the part after its
// first colon (a word without a colon counts whole); with fewer than two
// words the port is 7000 and there is no window. A control path may hold
// "%p", replaced by the process id. False with a reason for a bad switch.
bool ParseCommandLine(const std::vector<std::string>& argv, Options* options, std::string* error);

}  // namespace scoring
