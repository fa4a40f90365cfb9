// A machine's copy of a program folder in a temporary folder, as the
// end-to-end tests of the console and the student client make them: its
// files, its ini files and its day logs.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win/profile.h"
#include "tests/support/tempdir.h"

namespace testsupport {

class ProgramFolder {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return path() + "/" + name; }
  std::string Ini(const std::string& file, const std::string& section, const std::string& key) const {
    return ReadProfileString(File(file), section, key, "");
  }
  void SetIni(const std::string& file, const std::string& section, const std::string& key,
              const std::string& value) const {
    WriteProfileString(File(file), section, key, value);
  }
  std::string ReadText(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The folder outlives the object: for a failed test, whose logs and files
  // tell why.
  void Keep() { dir_.Keep(); }
  // Every file of the logs folder, joined.
  std::string Logs() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(File("logs"), ec)) {
      if (entry.is_regular_file()) all += ReadText("logs/" + entry.path().filename().string());
    }
    return all;
  }

 private:
  TempDir dir_;
};

}  // namespace testsupport
