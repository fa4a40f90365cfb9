#include "pcclient/Update/unzip.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "pcclient/Update/entryname.h"
#include "pcclient/Update/stagedinstall.h"
#include "pcclient/common/helpers.h"
#include "pcclient/common/processlog.h"
#include "platform/win/window.h"

namespace vidura {

namespace {

namespace fs = std::filesystem;
using smallprog::LogError;
using smallprog::LogInfo;

constexpr size_t kPieceSize = 1024;
// Unix file types in the high half of an entry's external attributes.
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kRegularFile = 0100000;
constexpr unsigned kDefaultMode = 0644;
constexpr const char* kConsoleProgram = "Vureziva";
// The updater's own work folders, "update/.vidura-<process id>-<attempt>";
// no entry may go there.
constexpr const char* kWorkFolderPrefix = "update/.vidura-";

std::string Num(zip_uint64_t n) { return std::to_string(n); }

// A new folder for every attempt, so that one whose backup had to be kept
// is never reused.
std::string NewWorkFolder(const std::string& destination) {
  static std::atomic<int> attempts{0};
  return destination + "/" + kWorkFolderPrefix + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++attempts);
}

// libzip hands back a name unchanged in its strict reading only when it is
// plain ASCII or the entry's UTF-8 flag is set; in both cases the name is
// UTF-8 already.
bool ReadEntryName(zip_t* archive, zip_uint64_t i, const char* raw, std::string* name) {
  const char* strict = zip_get_name(archive, i, ZIP_FL_ENC_STRICT);
  const bool utf8 = strict != nullptr && std::string(strict) == raw;
  if (DecodeEntryName(raw, utf8, name)) return true;
  LogError("解压更新包出错 文件名无法识别 i->" + Num(i));
  return false;
}

// The permission bits to give a file entry; false for an entry that is no
// plain file (a link, a device).
bool PermissionsOf(zip_t* archive, zip_uint64_t i, const std::string& place, fs::perms* perms) {
  unsigned mode = kDefaultMode;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
      (attributes >> 16) != 0) {
    const unsigned unix_mode = attributes >> 16;
    const unsigned type = unix_mode & kTypeMask;
    if (type != 0 && type != kRegularFile) return false;
    mode = unix_mode & 0777;  // never set-id bits from a package
  }
  // The console must stay startable, also from a package made elsewhere.
  if (place == kConsoleProgram) mode |= 0100 | ((mode & 0044) >> 2);
  *perms = static_cast<fs::perms>(mode);
  return true;
}

enum class Copied { kWhole, kReadError, kWriteError };

Copied CopyEntryData(zip_file_t* entry, std::FILE* out, zip_uint64_t size) {
  char piece[kPieceSize];
  zip_uint64_t written = 0;
  while (written < size) {
    const zip_int64_t n = zip_fread(entry, piece, std::min<zip_uint64_t>(sizeof piece, size - written));
    if (n <= 0) return Copied::kReadError;  // an error, or data shorter than its size
    if (std::fwrite(piece, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) return Copied::kWriteError;
    written += static_cast<zip_uint64_t>(n);
  }
  // Reading past the end lets the library compare the entry's checksum.
  return zip_fread(entry, piece, 1) == 0 ? Copied::kWhole : Copied::kReadError;
}

bool WriteStagedFile(zip_t* archive, zip_uint64_t i, const zip_stat_t& st, const std::string& name,
                     const std::string& path, fs::perms perms) {
  zip_file_t* entry = zip_fopen_index(archive, i, 0);
  if (entry == nullptr) {
    LogError("解压更新包出错 zip_fopen_index i->" + Num(i) + " st.name->" + name);
    return false;
  }
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::FILE* out = ec ? nullptr : std::fopen(path.c_str(), "wbx");
  if (out == nullptr) {
    LogError("解压更新包出错 fopen fName->" + path);
    zip_fclose(entry);
    return false;
  }
  const Copied copied = CopyEntryData(entry, out, st.size);
  int write_error = copied == Copied::kWriteError ? errno : 0;
  if (std::fclose(out) != 0 && write_error == 0) write_error = errno;
  zip_fclose(entry);
  if (copied == Copied::kReadError) {
    LogError("解压更新包出错 zip_fread i->" + Num(i) + " st.name->" + name);
    return false;
  }
  if (copied == Copied::kWriteError || write_error != 0) {
    LogError("解压更新包出错 写入失败 fName->" + path + " err->" +
             std::generic_category().message(write_error != 0 ? write_error : EIO));
    return false;
  }
  fs::permissions(path, perms, fs::perm_options::replace, ec);
  if (ec) {
    LogError("解压更新包出错 设置权限失败 fName->" + path + " err->" + ec.message());
    return false;
  }
  return true;
}

// Extracts one entry into the staging folder and adds it to items.
bool StageEntry(zip_t* archive, zip_uint64_t i, const std::string& staging, std::vector<StagedItem>* items) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
      (st.valid & ZIP_STAT_SIZE) == 0) {
    LogError("解压更新包出错 zip_stat_index i->" + Num(i) + " st.name->");
    return false;
  }
  std::string name;
  if (!ReadEntryName(archive, i, st.name, &name)) return false;
  bool folder = false;
  const std::string place = PlaceOfEntry(name, &folder);
  if (place.empty() || place.rfind(kWorkFolderPrefix, 0) == 0) {
    LogError("解压更新包出错 路径超出更新目录 i->" + Num(i) + " st.name->" + name);
    return false;
  }
  if (folder) {
    std::error_code ec;
    fs::create_directories(staging + "/" + place, ec);
    if (ec) {
      LogError("解压更新包出错 创建目录失败 dir->" + name + " err->" + ec.message());
      return false;
    }
    items->push_back({place, true});
    LogInfo("创建解压目录 dir->" + name);
    return true;
  }
  fs::perms perms{};
  if (!PermissionsOf(archive, i, place, &perms)) {
    LogError("解压更新包出错 不是普通文件 i->" + Num(i) + " st.name->" + name);
    return false;
  }
  if (!WriteStagedFile(archive, i, st, name, staging + "/" + place, perms)) return false;
  items->push_back({place, false});
  LogInfo("成功解压并替换文件 i->" + Num(i) + " st.name->" + name);
  return true;
}

bool StageEntries(zip_t* archive, const std::string& staging, std::vector<StagedItem>* items) {
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    if (!StageEntry(archive, static_cast<zip_uint64_t>(i), staging, items)) return false;
  }
  return true;
}

bool MakeWorkFolders(const std::string& work) {
  std::error_code ec;
  fs::create_directories(work + "/staging", ec);
  if (!ec) fs::create_directories(work + "/backup", ec);
  if (ec) LogError("解压更新包出错 创建暂存目录失败 dir->" + work + " err->" + ec.message());
  return !ec;
}

void RemoveWorkFolder(const std::string& work) {
  std::error_code ec;
  fs::remove_all(work, ec);
}

// *keep_work is set when old files that could not be put back wait in the
// work folder's backup.
bool MoveIntoPlace(const std::string& work, const std::string& destination, const std::vector<StagedItem>& items,
                   bool* keep_work) {
  StagedInstall install(work + "/staging", work + "/backup", destination);
  std::string error;
  if (install.Install(items, &error)) {
    LogInfo("更新文件已全部移入 dir->" + destination);
    return true;
  }
  *keep_work = !install.restored();
  if (*keep_work) {
    LogError("更新文件移入失败，旧文件未能全部还原，保留在 " + work + "/backup " + error);
  } else {
    LogError("更新文件移入失败，已还原 " + error);
  }
  return false;
}

}  // namespace

bool UnzipToDir(const std::string& archive, const std::string& destination) {
  LogInfo("更新包路径->" + archive);
  LogInfo("解压路径->" + destination);
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &error);
  if (zip == nullptr) {
    LogError("打开更新包失败");
    return false;
  }
  smallprog::CreateMultiDir(destination);
  const std::string work = NewWorkFolder(destination);
  std::vector<StagedItem> items;
  if (!MakeWorkFolders(work) || !StageEntries(zip, work + "/staging", &items)) {
    zip_discard(zip);
    RemoveWorkFolder(work);
    return false;
  }
  if (zip_close(zip) != 0) {
    LogError("解压更新包出错 zip_close err-》" + std::to_string(zip_error_code_zip(zip_get_error(zip))));
    zip_discard(zip);
    RemoveWorkFolder(work);
    return false;
  }
  bool keep_work = false;
  const bool installed = MoveIntoPlace(work, destination, items, &keep_work);
  if (!keep_work) RemoveWorkFolder(work);
  return installed;
}

}  // namespace vidura
