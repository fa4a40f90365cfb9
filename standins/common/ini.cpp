#include "standins/common/ini.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace standin {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The section name of a "[name]" line, or nullptr-like empty optional.
bool SectionOf(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  *name = Trim(t.substr(1, t.size() - 2));
  return true;
}

bool KeyOf(const std::string& line, std::string* key, std::string* value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';' || t[0] == '#') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(t.substr(0, eq));
  *value = Trim(t.substr(eq + 1));
  return true;
}

}  // namespace

bool IniFile::Load(const std::string& path) {
  lines_.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return access(path.c_str(), F_OK) != 0;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
  return true;
}

int IniFile::Find(const std::string& section, const std::string& key, int* section_end) const {
  *section_end = -1;
  bool inside = false;
  bool seen = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string name, k, v;
    if (SectionOf(lines_[i], &name)) {
      if (inside) return -1;  // the first section of a name counts
      inside = !seen && SameName(name, section);
      if (inside) {
        seen = true;
        *section_end = static_cast<int>(i) + 1;
      }
      continue;
    }
    if (!inside) continue;
    if (!Trim(lines_[i]).empty()) *section_end = static_cast<int>(i) + 1;
    if (KeyOf(lines_[i], &k, &v) && SameName(k, key)) return static_cast<int>(i);
  }
  return -1;
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
  int end = 0;
  return Find(section, key, &end) >= 0;
}

std::string IniFile::Get(const std::string& section, const std::string& key,
                         const std::string& def) const {
  int end = 0;
  int at = Find(section, key, &end);
  if (at < 0) return def;
  std::string k, v;
  KeyOf(lines_[at], &k, &v);
  return v;
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  int end = 0;
  int at = Find(section, key, &end);
  std::string line = key + "=" + value;
  if (at >= 0) {
    lines_[at] = line;
  } else if (end >= 0) {
    lines_.insert(lines_.begin() + end, line);
  } else {
    lines_.push_back("[" + section + "]");
    lines_.push_back(line);
  }
}

std::string IniFile::Text() const {
  std::ostringstream out;
  for (const auto& l : lines_) out << l << "\n";
  return out.str();
}

bool IniFile::Save(const std::string& path) const {
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << Text();
    if (!out.flush()) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace standin
