#include "teacher/foundation/zipwrapper.h"

#include <glog/logging.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <system_error>
#include <thread>

#include "teacher/foundation/tool.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kPieceSize = 1024;
// An output file that cannot be created is tried this often, this far apart.
constexpr int kCreateTries = 3;
constexpr auto kCreatePause = std::chrono::milliseconds(50);

// An entry name must stay below the target: no absolute name, no ".."
// level, and not empty.
bool IsSafeEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/') {
    return false;
  }
  for (const std::string& level : SplitString(name, "/")) {
    if (level == "..") {
      return false;
    }
  }
  return true;
}

FILE* CreateOutputFile(const std::string& path) {
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(kCreatePause);
    }
    if (FILE* file = std::fopen(path.c_str(), "wb+")) {
      return file;
    }
  }
  return nullptr;
}

// Copies one entry's data to its file; false when the data ends before the
// entry's recorded size, a read fails or a write fails.
bool CopyEntryData(zip_file_t* entry, FILE* out, zip_uint64_t size) {
  char piece[kPieceSize];
  zip_uint64_t written = 0;
  while (written < size) {
    zip_int64_t n = zip_fread(entry, piece, sizeof piece);
    if (n <= 0) {
      return false;  // error, or data shorter than recorded
    }
    if (std::fwrite(piece, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      return false;
    }
    written += static_cast<zip_uint64_t>(n);
  }
  return written == size;
}

bool ExtractFileEntry(zip_t* archive, zip_uint64_t index, const std::string& path, zip_uint64_t size) {
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) {
    return false;
  }
  FILE* out = CreateOutputFile(path);
  bool ok = out != nullptr && CopyEntryData(entry, out, size);
  if (out != nullptr && std::fclose(out) != 0) {
    ok = false;
  }
  zip_fclose(entry);
  return ok;
}

bool ExtractEntry(zip_t* archive, zip_uint64_t index, const std::string& target) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0) {
    return false;
  }
  const std::string name = stat.name;
  if (!IsSafeEntryName(name)) {
    LOG(ERROR) << "解压拒绝条目 name->" << name;
    return false;
  }
  const std::string path = target + "/" + name;
  if (name.back() == '/') {
    return CreateDirs(path);
  }
  return ExtractFileEntry(archive, index, path, stat.size);
}

// A path as given, with runs of "/" made one and no trailing "/".
std::string TidyPath(const std::string& path) {
  std::string tidy = path.front() == '/' ? "/" : "";
  return tidy + JoinStrings("/", SplitString(path, "/"));
}

std::string LastComponent(const std::string& path) {
  size_t at = path.find_last_of('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The kind of an item comes from the file system; only a path that does not
// exist is judged by its name (no dot: an empty folder).
bool IsFolderPath(const std::string& path, const std::string& name) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    return fs::is_directory(path, ec);
  }
  return name.find('.') == std::string::npos;
}

struct WorkItem {
  std::string prefix;  // entry name of the folder holding the item; "" for given items
  std::string path;
};

void QueueFolderContents(const std::string& folder, const std::string& entryName, std::deque<WorkItem>& work) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    work.push_back({entryName, folder + "/" + it->path().filename().string()});
  }
}

bool AddFileEntry(zip_t* archive, const std::string& entryName, const std::string& path) {
  if (!FileExists(path)) {
    LOG(ERROR) << "创建压缩包失败 CheckExist path->" << path;
    return false;
  }
  zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
  if (source == nullptr) {
    LOG(ERROR) << "创建压缩包失败 zip_source_file path->" << path;
    return false;
  }
  if (zip_file_add(archive, entryName.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
    zip_source_free(source);
    LOG(ERROR) << "创建压缩包失败 zip_file_add name->" << entryName;
    return false;
  }
  LOG(INFO) << "添加压缩包文件 zip_file_add->" << entryName << " path->" << path;
  return true;
}

bool AddItems(zip_t* archive, std::deque<WorkItem> work) {
  while (!work.empty()) {
    const WorkItem item = work.front();
    work.pop_front();
    const std::string q = item.prefix.empty() ? "" : item.prefix + "/";
    const std::string name = LastComponent(item.path);
    if (name.empty()) {
      LOG(ERROR) << "创建压缩包失败 CheckExist path->" << item.path;
      return false;
    }
    const std::string entryName = q + name;
    if (IsFolderPath(item.path, name)) {
      if (zip_dir_add(archive, entryName.c_str(), 0) < 0) {
        LOG(ERROR) << "创建压缩包失败 zip_dir_add name->" << entryName;
        return false;
      }
      LOG(INFO) << "添加压缩包目录 zip_dir_add->" << entryName;
      QueueFolderContents(item.path, entryName, work);
    } else if (!AddFileEntry(archive, entryName, item.path)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool UnzipAll(std::string archive, std::string target) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), 0, &error);
  if (zip == nullptr) {
    return false;
  }
  CreateDirs(target);
  bool ok = true;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    ok = ExtractEntry(zip, static_cast<zip_uint64_t>(i), target);
  }
  if (!ok) {
    zip_discard(zip);
    return false;
  }
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    return false;
  }
  return true;
}

bool ZipFolder(std::string archive, std::vector<std::string> paths) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    LOG(ERROR) << "创建压缩包失败 zipPath->" << archive << " err->" << error;
    return false;
  }
  std::deque<WorkItem> work;
  for (const std::string& path : paths) {
    if (!path.empty()) {
      work.push_back({"", TidyPath(path)});
    }
  }
  if (!AddItems(zip, std::move(work))) {
    zip_discard(zip);
    return false;
  }
  int closed = zip_close(zip);
  if (closed != 0) {
    LOG(ERROR) << "创建压缩包失败 zip_close err->" << closed;
    zip_discard(zip);
    return false;
  }
  return true;
}
