#include "platform/win/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <sstream>
#include <thread>

namespace {

// ---- Parsing ------------------------------------------------------------------

struct Line {
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string raw;    // the line as it stands in the file, without its ending
  std::string name;   // section or key name, blanks dropped
  std::string value;  // key value as written, blanks dropped
};

struct IniFile {
  std::vector<Line> lines;
  bool bom = false;
  bool crlf = false;
};

const char kBom[] = "\xEF\xBB\xBF";

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

Line ParseLine(std::string raw) {
  Line line;
  line.raw = std::move(raw);
  std::string text = Trim(line.raw);
  if (text.empty() || text[0] == ';' || text[0] == '#') return line;
  if (text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string::npos) return line;  // malformed
    line.kind = Line::kSection;
    line.name = Trim(std::string_view(text).substr(1, close - 1));
    return line;
  }
  auto eq = text.find('=');
  if (eq == std::string::npos) return line;  // malformed: no "="
  line.name = Trim(std::string_view(text).substr(0, eq));
  if (line.name.empty()) return line;  // malformed: no key name
  line.kind = Line::kKey;
  line.value = Trim(std::string_view(text).substr(eq + 1));
  return line;
}

IniFile Parse(std::string_view text) {
  IniFile ini;
  if (text.substr(0, 3) == kBom) {
    ini.bom = true;
    text.remove_prefix(3);
  }
  bool in_section = false;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
      ini.crlf = true;
    }
    Line line = ParseLine(std::string(raw));
    if (line.kind == Line::kSection) in_section = true;
    // A key before any section belongs to none: keep it, never read it.
    if (line.kind == Line::kKey && !in_section) line.kind = Line::kOther;
    ini.lines.push_back(std::move(line));
  }
  return ini;
}

std::string Serialize(const IniFile& ini) {
  std::string out;
  if (ini.bom) out += kBom;
  const char* eol = ini.crlf ? "\r\n" : "\n";
  for (const Line& line : ini.lines) {
    out += line.raw;
    out += eol;
  }
  return out;
}

// A value in matching quotes is given without them.
std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// Index of the first section of that name; npos when missing.
std::size_t FindSection(const IniFile& ini, std::string_view section) {
  for (std::size_t i = 0; i < ini.lines.size(); ++i)
    if (ini.lines[i].kind == Line::kSection && SameName(ini.lines[i].name, section)) return i;
  return std::string::npos;
}

// End (exclusive) of the section whose header is at index begin.
std::size_t SectionEnd(const IniFile& ini, std::size_t begin) {
  std::size_t i = begin + 1;
  while (i < ini.lines.size() && ini.lines[i].kind != Line::kSection) ++i;
  return i;
}

std::size_t FindKey(const IniFile& ini, std::size_t sec, std::string_view key) {
  std::size_t end = SectionEnd(ini, sec);
  for (std::size_t i = sec + 1; i < end; ++i)
    if (ini.lines[i].kind == Line::kKey && SameName(ini.lines[i].name, key)) return i;
  return std::string::npos;
}

// Reads the whole file; false with errno set when it cannot be opened or
// read (a folder of that name gives EISDIR).
bool ReadWhole(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char chunk[8192];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    text->append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

std::optional<IniFile> Load(const std::string& path) {
  std::string text;
  if (!ReadWhole(path, &text)) return std::nullopt;
  return Parse(text);
}

// ---- Changing -------------------------------------------------------------------

bool SetKey(IniFile& ini, const std::string& section, const std::string& key, const std::string& value) {
  std::size_t sec = FindSection(ini, section);
  Line line;
  line.kind = Line::kKey;
  line.value = Trim(value);
  if (sec == std::string::npos) {
    Line header;
    header.kind = Line::kSection;
    header.name = section;
    header.raw = "[" + section + "]";
    ini.lines.push_back(header);
    line.name = key;
    line.raw = key + "=" + value;
    ini.lines.push_back(line);
    return true;
  }
  std::size_t at = FindKey(ini, sec, key);
  if (at != std::string::npos) {
    // Keep the stored spelling of the key.
    line.name = ini.lines[at].name;
    line.raw = line.name + "=" + value;
    ini.lines[at] = line;
    return true;
  }
  // After the section's last key, so that trailing blank lines and comments
  // keep their place before the next section.
  std::size_t insert = sec + 1;
  for (std::size_t i = sec + 1; i < SectionEnd(ini, sec); ++i)
    if (ini.lines[i].kind == Line::kKey) insert = i + 1;
  line.name = key;
  line.raw = key + "=" + value;
  ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(insert), line);
  return true;
}

bool RemoveKey(IniFile& ini, const std::string& section, const std::string& key) {
  std::size_t sec = FindSection(ini, section);
  if (sec == std::string::npos) return false;
  std::size_t at = FindKey(ini, sec, key);
  if (at == std::string::npos) return false;
  ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

bool RemoveSection(IniFile& ini, const std::string& section) {
  std::size_t sec = FindSection(ini, section);
  if (sec == std::string::npos) return false;
  ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(sec),
                  ini.lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(ini, sec)));
  return true;
}

// Names and values that would change the file's structure are refused.
bool CleanText(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }
bool CleanSection(const std::string& s) { return !Trim(s).empty() && CleanText(s) && s.find(']') == std::string::npos; }
bool CleanKey(const std::string& s) {
  std::string t = Trim(s);
  return !t.empty() && CleanText(s) && s.find('=') == std::string::npos && t[0] != '[' && t[0] != ';' && t[0] != '#';
}

// ---- Writing safely ----------------------------------------------------------------

std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Holds an exclusive open-file-description lock on the file's lock file (a
// hidden file beside it); threads of one process exclude each other too.
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    std::string lock_path = DirOf(path) + "/." + BaseOf(path) + ".lock";
    fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing the last descriptor drops the lock
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces the file by a new one holding text: write a temporary file beside
// it, flush it to disk, rename it over the file.
bool ReplaceFile(const std::string& path, const std::string& text) {
  struct stat st;
  bool existed = stat(path.c_str(), &st) == 0;
  std::ostringstream tmp_name;
  tmp_name << DirOf(path) << "/." << BaseOf(path) << ".tmp." << getpid() << "." << std::this_thread::get_id();
  std::string tmp = tmp_name.str();
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text) && (!existed || fchmod(fd, st.st_mode & 07777) == 0) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

template <class Change>
bool Modify(const std::string& file, Change change) {
  if (file.empty()) return false;
  FileLock lock(file);
  if (!lock.ok()) return false;
  std::string text;
  IniFile ini;
  if (ReadWhole(file, &text)) {
    ini = Parse(text);
  } else if (errno != ENOENT) {
    return false;
  }
  // Deleting what is not there changes nothing and creates no file.
  if (!change(ini)) return true;
  return ReplaceFile(file, Serialize(ini));
}

// Copies a "\0"-separated list ending in two NULs into buf, Windows style.
DWORD CopyList(const std::vector<std::string>& items, char* buf, DWORD size) {
  if (!buf || size == 0) return 0;
  if (size == 1) {
    buf[0] = '\0';
    return 0;
  }
  DWORD used = 0;
  for (const std::string& item : items) {
    if (used + item.size() + 2 > size) {
      // Cut: the list ends in two NULs at the buffer's end and the item is
      // cut to what fits before them; nothing of it fits when the item
      // before ended at size - 1. The result is size - 2.
      if (used < size - 2) std::memcpy(buf + used, item.data(), size - 2 - used);
      buf[size - 2] = '\0';
      buf[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(buf + used, item.data(), item.size());
    used += static_cast<DWORD>(item.size());
    buf[used++] = '\0';
  }
  buf[used] = '\0';
  return used == 0 ? 0 : used;
}

std::vector<std::string> SectionNames(const IniFile& ini) {
  std::vector<std::string> names;
  for (const Line& line : ini.lines)
    if (line.kind == Line::kSection) names.push_back(line.name);
  return names;
}

// The readers drop blanks around the names they are given, as the writers
// do, so that a key reads back under the names it was written with.
std::vector<std::string> KeyNames(const IniFile& ini, const std::string& section) {
  std::vector<std::string> names;
  std::size_t sec = FindSection(ini, Trim(section));
  if (sec == std::string::npos) return names;
  for (std::size_t i = sec + 1; i < SectionEnd(ini, sec); ++i)
    if (ini.lines[i].kind == Line::kKey) names.push_back(ini.lines[i].name);
  return names;
}

std::optional<std::string> Lookup(const IniFile& ini, const std::string& section, const std::string& key) {
  std::size_t sec = FindSection(ini, Trim(section));
  if (sec == std::string::npos) return std::nullopt;
  std::size_t at = FindKey(ini, sec, Trim(key));
  if (at == std::string::npos) return std::nullopt;
  return Unquote(ini.lines[at].value);
}

// The calls report failure as the Windows ones do, by the default value or
// a false result; nothing they meet (not even memory running out) leaves
// them as an exception.
template <class Result, class Body>
Result NoThrow(Result failed, Body body) noexcept {
  try {
    return body();
  } catch (const std::exception&) {
    return failed;
  }
}

}  // namespace

std::string ReadProfileString(const std::string& file, const std::string& section, const std::string& key,
                              const std::string& def) {
  return NoThrow(def, [&] {
    auto ini = Load(file);
    if (!ini) return def;
    auto value = Lookup(*ini, section, key);
    return value ? *value : def;
  });
}

std::vector<std::string> ReadProfileKeys(const std::string& file, const std::string& section) {
  return NoThrow(std::vector<std::string>{}, [&] {
    auto ini = Load(file);
    return ini ? KeyNames(*ini, section) : std::vector<std::string>{};
  });
}

bool WriteProfileString(const std::string& file, const std::string& section, const std::string& key,
                        const std::string& value) {
  if (!CleanSection(section) || !CleanKey(key) || !CleanText(value)) return false;
  return NoThrow(
      false, [&] { return Modify(file, [&](IniFile& ini) { return SetKey(ini, Trim(section), Trim(key), value); }); });
}

bool DeleteProfileKey(const std::string& file, const std::string& section, const std::string& key) {
  return NoThrow(false,
                 [&] { return Modify(file, [&](IniFile& ini) { return RemoveKey(ini, Trim(section), Trim(key)); }); });
}

bool DeleteProfileSection(const std::string& file, const std::string& section) {
  return NoThrow(false, [&] { return Modify(file, [&](IniFile& ini) { return RemoveSection(ini, Trim(section)); }); });
}

DWORD GetPrivateProfileString(const char* section, const char* key, const char* def, char* buf, DWORD size,
                              const char* file) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  return NoThrow(DWORD{0}, [&] {
    auto ini = file ? Load(file) : std::nullopt;
    if (!section) return CopyList(ini ? SectionNames(*ini) : std::vector<std::string>{}, buf, size);
    if (!key) return CopyList(ini ? KeyNames(*ini, section) : std::vector<std::string>{}, buf, size);
    std::optional<std::string> value = ini ? Lookup(*ini, section, key) : std::nullopt;
    std::string text = value ? *value : (def ? std::string(def) : std::string());
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return static_cast<DWORD>(n);
  });
}

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file) {
  if (!section || !file) return FALSE;
  if (!key) return DeleteProfileSection(file, section) ? TRUE : FALSE;
  if (!value) return DeleteProfileKey(file, section, key) ? TRUE : FALSE;
  return WriteProfileString(file, section, key, value) ? TRUE : FALSE;
}

UINT GetPrivateProfileInt(const char* section, const char* key, int def, const char* file) {
  if (!section || !key || !file) return static_cast<UINT>(def);
  return NoThrow(static_cast<UINT>(def), [&] {
    auto value = Lookup(Load(file).value_or(IniFile{}), section, key);
    if (!value || value->empty()) return static_cast<UINT>(def);
    // Like the original: leading digits count, anything else gives 0.
    return static_cast<UINT>(std::strtol(value->c_str(), nullptr, 10));
  });
}
