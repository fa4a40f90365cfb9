#include "standins/scoring/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace scoring {

namespace {

std::string AfterColon(const std::string& word) {
  auto colon = word.find(':');
  return colon == std::string::npos ? word : word.substr(colon + 1);
}

std::string WithPid(std::string path) {
  auto at = path.find("%p");
  if (at != std::string::npos) path.replace(at, 2, std::to_string(getpid()));
  return path;
}

bool ReadPositiveInt(const std::string& text, int* out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v <= 0 || v > 3600000) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& argv, Options* options, std::string* error) {
  Options o;
  if (const char* v = std::getenv("SCORING_STANDIN_CONTROL")) o.control_path = v;
  if (const char* v = std::getenv("SCORING_STANDIN_RECORD")) o.record_path = v;
  if (const char* v = std::getenv("SCORING_STANDIN_HEARTBEAT_MS")) {
    if (!ReadPositiveInt(v, &o.heartbeat_ms)) {
      *error = std::string("bad SCORING_STANDIN_HEARTBEAT_MS: ") + v;
      return false;
    }
  }
  std::string joined;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    o.args.push_back(argv[i]);
    joined += argv[i] + " ";
  }
  std::istringstream in(joined);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    if (word == "--control" || word == "--record" || word == "--heartbeat-ms") {
      std::string value;
      if (!(in >> value)) {
        *error = "missing value of " + word;
        return false;
      }
      if (word == "--control") o.control_path = value;
      if (word == "--record") o.record_path = value;
      if (word == "--heartbeat-ms" && !ReadPositiveInt(value, &o.heartbeat_ms)) {
        *error = "bad --heartbeat-ms: " + value;
        return false;
      }
    } else if (word.rfind("--", 0) == 0) {
      *error = "unknown switch " + word;
      return false;
    } else {
      words.push_back(word);
    }
  }
  if (words.size() >= 2) {
    o.port = std::atoi(AfterColon(words[0]).c_str());
    o.console_hwnd = std::strtoull(AfterColon(words[1]).c_str(), nullptr, 10);
  }
  o.control_path = WithPid(o.control_path);
  *options = std::move(o);
  return true;
}

}  // namespace scoring
