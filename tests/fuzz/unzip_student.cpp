// The unzip of exam and update packages as the student client calls it: the
// input as the archive, extracted into a fresh folder that is removed
// afterwards.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path root = fs::temp_directory_path() / ("fuzz_unzip_student." + std::to_string(getpid()));
  std::error_code error;
  fs::remove_all(root, error);
  fs::create_directories(root / "out");
  const fs::path archive = root / "package.zip";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  UnzipAll(archive.string(), (root / "out").string(), EntryFolders::kMadeAsNeeded);
  // Nothing may land outside the target folder.
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name != "out" && name != "package.zip") __builtin_trap();
  }
  fs::remove_all(root, error);
  return 0;
}
