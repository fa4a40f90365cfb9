#include "platform/win/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

std::string ConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // The base directory rules ignore a relative XDG_CONFIG_HOME.
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config";
  return "";
}

// One word of an Exec line: always in double quotes, with the characters that
// keep a meaning inside quotes escaped by a backslash; "%" doubled, since the
// launcher expands field codes even there.
std::string QuoteExecWord(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool IsPlainWord(const std::string& word) {
  if (word.empty()) return false;
  for (unsigned char c : word) {
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != '/' && c != '=' && c != ':' && c != ',' &&
        c != '+' && c != '@')
      return false;
  }
  return true;
}

// The string escapes of a desktop file value, applied after the quoting.
std::string EscapeDesktopString(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string EntryText(const std::string& name, const std::vector<std::string>& command) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         EscapeDesktopString(name) +
         "\n"
         "Exec=" +
         DesktopExecValue(command) +
         "\n"
         "NoDisplay=true\n"
         "Terminal=false\n";
}

// Writes text to path through a temporary file in the same folder, so that a
// session starting meanwhile sees the old entry or the new one.
bool WriteWhole(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp-" + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

}  // namespace

std::string AutostartEntryPath(const std::string& name) {
  std::string config = ConfigHome();
  return config.empty() ? "" : config + "/autostart/" + name + ".desktop";
}

std::string DesktopExecValue(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command) {
    if (!line.empty()) line += ' ';
    // The program is always quoted; an argument only when it needs to be.
    line += line.empty() || !IsPlainWord(word) ? QuoteExecWord(word) : word;
  }
  return EscapeDesktopString(line);
}

AutostartResult WriteAutostartEntry(const std::string& name, const std::vector<std::string>& command) {
  std::string path = AutostartEntryPath(name);
  if (path.empty()) return AutostartResult::kNoFolder;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) return AutostartResult::kNoFolder;
  return WriteWhole(path, EntryText(name, command)) ? AutostartResult::kWritten : AutostartResult::kWriteFailed;
}
