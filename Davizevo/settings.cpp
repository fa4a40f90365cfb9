/*
 * Turns the command line, the ini file and the site settings into plain structs, keeping no state
 * between calls. Command-line text is split at blanks, cut after the colon and then converted.
 * Engine counts become numbers, while the engine times stay text because BuildEngineConfig pastes
 * them unchanged into its JSON.
 */
#include "Davizevo/settings.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "Davizevo/helpers.h"
#include "platform/win/profile.h"
#include "platform/win/site.h"

const char* const kClientVersion = "Davizevo_v3.2.5";

namespace {

std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string token;
  while (std::getline(in, token, ' ')) {
    // Adjoining blanks make getline yield empty pieces, which would shift the positions
    // ParseStartArgs relies on.
    if (!token.empty()) out.push_back(token);
  }
  return out;
}

// Cuts at the first colon only: "port:7005" gives "7005", and so does a plain "7005".
std::string ValueOf(const std::string& token) {
  size_t colon = token.find(':');
  return colon == std::string::npos ? token : token.substr(colon + 1);
}

}  // namespace

StartArgs ParseStartArgs(const std::string& commandLine) {
  StartArgs args;
  std::vector<std::string> tokens = Tokens(commandLine);
  if (tokens.size() < 2) return args;
  args.given = true;
  // Tokens count by position; the name before the colon is not checked.
  args.port = AtoI(ValueOf(tokens[0]));
  // A handle names its process in its high bits, so it is read as 64 bits.
  args.consoleWnd = static_cast<HWND>(std::strtoull(ValueOf(tokens[1]).c_str(), nullptr, 10));
  return args;
}

EngineSettings ReadEngineSettings(const std::string& iniPath) {
  // A missing key reads as "", and a time left empty gives slots without an engine.
  auto text = [&](const char* key) { return ReadProfileString(iniPath, "config", key, ""); };
  EngineSettings s;
  s.shortNum = AtoI(text("ShortVoxemEngineNum"));
  s.shortTime = text("ShortTime");
  s.longNum = AtoI(text("LongVoxemEngineNum"));
  s.longTime = text("LongTime");
  s.errNum = AtoI(text("ErrVoxemEngineNum"));
  s.errTime = text("ErrTime");
  return s;
}

std::string DescribeEngineSettings(const EngineSettings& s) {
  return "shortVoxemEngineNum=" + std::to_string(s.shortNum) + "；shortTime=" + s.shortTime +
         "；longVoxemEngineNum=" + std::to_string(s.longNum) + "；longTime=" + s.longTime +
         "；errVoxemEngineNum=" + std::to_string(s.errNum) + "；errTime=" + s.errTime;
}

SiteKeys ReadSiteKeys() {
  SiteKeys keys;
  keys.appKey = SiteSetting("scoring_app_key", "1582869417000066");
  keys.secretKey = SiteSetting("scoring_secret_key", "3f533e1a82efa83dddf0d93f1fb68707");
  keys.pingHost = SiteSetting("scoring_ping_host", "api.voxem.local");
  return keys;
}
