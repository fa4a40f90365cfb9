// Stand-in for the student machine's updater ("Vidura" in a student
// folder). Started by the student client after it downloaded
// update/student.zip: it sets version.ini [running] update to 1, waits (at
// most a minute) for the client to end, unpacks the
// package over its own folder (names that would leave the folder are
// skipped), makes [update] vevidaz the [current] one, sets [running] update
// back to 0 and appends what it did to updater.record.
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <chrono>
#include <thread>

#include "platform/win/mutex.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"

namespace fs = std::filesystem;

namespace {

bool Inside(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos) return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

int Install(const fs::path& package, const fs::path& folder, std::ofstream& record) {
  int err = 0;
  zip_t* z = zip_open(package.c_str(), ZIP_RDONLY, &err);
  if (!z) {
    record << "package unreadable: " << package << "\n";
    return 0;
  }
  int written = 0;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !Inside(st.name)) continue;
    const fs::path out = folder / st.name;
    if (std::string(st.name).back() == '/') {
      fs::create_directories(out);
      continue;
    }
    fs::create_directories(out.parent_path());
    zip_file_t* in = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!in) continue;
    std::string data(st.size, '\0');
    const zip_int64_t n = zip_fread(in, data.data(), data.size());
    zip_fclose(in);
    if (n != static_cast<zip_int64_t>(st.size)) continue;
    std::ofstream(out, std::ios::binary) << data;
    record << "installed " << st.name << "\n";
    ++written;
  }
  zip_discard(z);
  return written;
}

}  // namespace

int main() {
  const fs::path folder = GetProgramDir();
  const std::string ini = (folder / "version.ini").string();
  WriteProfileString(ini, "running", "update", "1");
  std::ofstream record(folder / "updater.record", std::ios::app);
  const std::string version = ReadProfileString(ini, "update", "vevidaz", "");
  record << "update to " << version << "\n";
  for (int i = 0; i < 600 && NamedMutexExists("vudaze client"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Install(folder / "update" / "student.zip", folder, record);
  if (!version.empty()) WriteProfileString(ini, "current", "vevidaz", version);
  WriteProfileString(ini, "running", "update", "0");
  record << "done\n";
  return 0;
}
