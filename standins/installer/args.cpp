#include "standins/installer/args.h"

#include <cerrno>
#include <cstdlib>

namespace standin {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

bool ParseHandle(const std::string& text, HWND* hwnd) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || value == 0) return false;
  *hwnd = value;
  return true;
}

bool ParseWait(const std::string& text, int* ms) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *ms = std::atoi(text.c_str());
  return true;
}

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

}  // namespace

void ApplyInstallerEnv(InstallerArgs* out) {
  if (!Env("STANDIN_INSTALLER_RECORD").empty()) out->record = Env("STANDIN_INSTALLER_RECORD");
  if (Env("STANDIN_INSTALLER_DOWNLOAD") == "1") out->download = true;
  int wait = 0;
  if (ParseWait(Env("STANDIN_INSTALLER_WAIT_MS"), &wait)) out->wait_ms = wait;
}

bool ParseInstallerArgs(const std::vector<std::string>& args, InstallerArgs* out, std::string* error) {
  bool haveHwnd = false, haveZip = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (StartsWith(arg, "hwnd:")) {
      if (haveHwnd) return Fail(error, "hwnd: given twice");
      if (!ParseHandle(arg.substr(5), &out->hwnd)) return Fail(error, "hwnd: is not a window handle");
      haveHwnd = true;
    } else if (StartsWith(arg, "zip:")) {
      if (haveZip) return Fail(error, "zip: given twice");
      out->zip = arg.substr(4);
      if (out->zip.empty()) return Fail(error, "zip: names no package");
      haveZip = true;
    } else if (arg == "--download") {
      out->download = true;
    } else if (arg == "--record" && i + 1 < args.size()) {
      out->record = args[++i];
    } else if (arg == "--wait-ms" && i + 1 < args.size()) {
      if (!ParseWait(args[++i], &out->wait_ms)) return Fail(error, "--wait-ms needs milliseconds");
    } else {
      return Fail(error, "unknown argument: " + arg);
    }
  }
  if (!haveHwnd) return Fail(error, "no hwnd:");
  if (!haveZip) return Fail(error, "no zip:");
  return true;
}

}  // namespace standin
