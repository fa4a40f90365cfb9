// INI files read and changed with the Windows profile rules. The first byte
// of the input gives the size of the caller's buffer, the rest is the file.
// Each buffer is exactly that size, so a byte written past it is caught.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/profile.h"

namespace {

// A folder of our own for the one file each input becomes; on a memory file
// system where there is one, since every write flushes the file.
class Scratch {
 public:
  Scratch() {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/vudaze-fuzz-ini-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    dir_ = pattern;
    file_ = dir_ + "/f.ini";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& file() const { return file_; }

 private:
  std::string dir_, file_;
};

const std::string& ScratchFile() {
  static Scratch scratch;
  return scratch.file();
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// GetPrivateProfileString into a buffer of exactly size bytes; what it put
// there, checked against the promises of the call.
std::string Get(const char* section, const char* key, DWORD size) {
  std::unique_ptr<char[]> buf(new char[size]);
  DWORD n = GetPrivateProfileString(section, key, "dflt", buf.get(), size, ScratchFile().c_str());
  Check(n < size, "the result fits the buffer with its NUL");
  Check(buf[n] == '\0', "the text ends in a NUL");
  bool list = section == nullptr || key == nullptr;
  // Whole, the last name's NUL comes before the final one; cut, two NULs
  // end the buffer.
  if (list && n > 0) Check(buf[n - 1] == '\0' || (n + 1 < size && buf[n + 1] == '\0'), "a list ends in two NULs");
  return std::string(buf.get(), n);
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\0', at);
    if (end == std::string::npos) end = list.size();
    names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const DWORD small = 1 + data[0] % 32;
  const std::string& file = ScratchFile();
  {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  Get(nullptr, nullptr, small);
  std::vector<std::string> sections = Split(Get(nullptr, nullptr, 65536));
  if (sections.size() > 4) sections.resize(4);
  for (const std::string& section : sections) {
    Get(section.c_str(), nullptr, small);
    std::vector<std::string> keys = Split(Get(section.c_str(), nullptr, 65536));
    if (keys.size() > 4) keys.resize(4);
    for (const std::string& key : keys) {
      std::string value = Get(section.c_str(), key.c_str(), small);
      Check(ReadProfileString(file, section, key, "dflt").compare(0, value.size(), value) == 0,
            "a cut value is the start of the whole value");
      GetPrivateProfileInt(section.c_str(), key.c_str(), 7, file.c_str());
    }
  }
  // A key written into the first section reads back as written.
  if (!sections.empty() && WriteProfileString(file, sections[0], "fuzz key", "v")) {
    Check(ReadProfileString(file, sections[0], "fuzz key", "dflt") == "v", "a written key reads back");
    DeleteProfileKey(file, sections[0], "fuzz key");
    DeleteProfileSection(file, sections[0]);
  }
  return 0;
}
