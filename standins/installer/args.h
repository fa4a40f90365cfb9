// The installer's command line: "hwnd:<console window handle in decimal>"
// and "zip:<address of the console package>", as the console starts it, and
// the stand-in's own switches, from the environment or as options.
#pragma once

#include <string>
#include <vector>

#include "platform/win/window.h"

namespace standin {

struct InstallerArgs {
  HWND hwnd = 0;
  std::string zip;
  std::string record;     // STANDIN_INSTALLER_RECORD or --record FILE
  bool download = false;  // STANDIN_INSTALLER_DOWNLOAD=1 or --download
  int wait_ms = 60000;    // STANDIN_INSTALLER_WAIT_MS or --wait-ms N
};

// False with *error set when a part is missing, repeated or malformed, or an
// option is unknown. args are argv[1..].
bool ParseInstallerArgs(const std::vector<std::string>& args, InstallerArgs* out, std::string* error);
// The switches' values from the environment (before the options).
void ApplyInstallerEnv(InstallerArgs* out);

}  // namespace standin
