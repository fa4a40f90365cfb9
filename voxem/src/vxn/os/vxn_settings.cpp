#include "voxem/src/vxn/os/vxn_settings.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <unistd.h>

namespace {
std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string program_dir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}
}  // namespace

bool vxn_settings_lookup(const std::string &ini, const char *key, std::string *value) {
  std::istringstream in(ini);
  std::string line;
  bool in_site = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      in_site = strcasecmp(trim(line.substr(1, line.find(']') - 1)).c_str(), "site") == 0;
      continue;
    }
    size_t eq = line.find('=');
    if (in_site && eq != std::string::npos && strcasecmp(trim(line.substr(0, eq)).c_str(), key) == 0) {
      *value = trim(line.substr(eq + 1));
      return true;
    }
  }
  return false;
}

std::string vxn_setting(const char *key, const char *fallback) {
  std::string env = "SITE_";
  for (const char *p = key; *p; ++p) env += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  if (const char *v = getenv(env.c_str()); v && *v) return v;
  std::ifstream file(program_dir() + "/site.ini");
  if (file) {
    std::stringstream ss;
    ss << file.rdbuf();
    std::string value;
    if (vxn_settings_lookup(ss.str(), key, &value) && !value.empty()) return value;
  }
  return fallback;
}
