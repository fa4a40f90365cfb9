// What the scoring process is started with: its command line, the engine
// counts of setting.ini and the site's keys and hosts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/win.h"

struct StartArgs {
  int port = 7000;      // the console's port on this machine
  HWND consoleWnd = 0;  // the console's exam-room window; 0 when not given
  bool given = false;   // the command line had both tokens
};

// "port:7005 hWnd:132456" (runs of blanks count as one; a token without a
// colon is read whole). Fewer than two tokens give port 7000 and no window.
StartArgs ParseStartArgs(const std::string& commandLine);

struct EngineSettings {
  int shortNum = 0;
  std::string shortTime;
  int longNum = 0;
  std::string longTime;
  int errNum = 0;
  std::string errTime;
};

// setting.ini, section [config]; missing keys are 0 or "".
EngineSettings ReadEngineSettings(const std::string& iniPath);
std::string DescribeEngineSettings(const EngineSettings& s);

// Site settings (site.ini [site], SITE_<KEY> overrides): the keys that
// identify the program to the cloud service, the host the ping watches, and
// the program's version text sent with uploads.
struct SiteKeys {
  std::string appKey;
  std::string secretKey;
  std::string pingHost;
};
SiteKeys ReadSiteKeys();
extern const char* const kClientVersion;
