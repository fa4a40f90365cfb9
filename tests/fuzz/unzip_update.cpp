// The console updater's unzip of the update package: the input as the
// archive, extracted over a fresh folder that is removed afterwards.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "pcclient/Update/unzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const fs::path root = fs::temp_directory_path() / ("fuzz_unzip_update." + std::to_string(getpid()));
  std::error_code error;
  fs::remove_all(root, error);
  fs::create_directories(root / "console");
  const fs::path archive = root / "update.zip";
  std::ofstream(archive, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  vidura::UnzipToDir(archive.string(), (root / "console").string());
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name != "console" && name != "update.zip") __builtin_trap();
  }
  fs::remove_all(root, error);
  return 0;
}
