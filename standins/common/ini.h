// A small INI file reader and writer for the stand-in programs: names
// compare without letter case, blanks around names and values are dropped,
// a write rewrites the file through a temporary copy and a rename.
#pragma once

#include <string>
#include <vector>

namespace standin {

class IniFile {
 public:
  // Reads path; a missing file reads as empty. False when it exists but
  // cannot be read.
  bool Load(const std::string& path);
  std::string Get(const std::string& section, const std::string& key,
                  const std::string& def = "") const;
  bool Has(const std::string& section, const std::string& key) const;
  void Set(const std::string& section, const std::string& key, const std::string& value);
  // Writes to path through a temporary file in the same folder.
  bool Save(const std::string& path) const;
  std::string Text() const;

 private:
  // Index of the line of key in section, or -1; *section_end gets the line
  // after the section's last line (-1 when the section is missing).
  int Find(const std::string& section, const std::string& key, int* section_end) const;

  std::vector<std::string> lines_;
};

}  // namespace standin
