#include "pcclient/Update/unzip.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "base/zip.h"
#include "pcclient/Update/stagedinstall.h"
#include "pcclient/common/helpers.h"
#include "pcclient/common/processlog.h"
#include "platform/win/window.h"

namespace vidura {

namespace {

namespace fs = std::filesystem;
using smallprog::LogError;
using smallprog::LogInfo;

constexpr unsigned kDefaultMode = 0644;
constexpr unsigned kRunnableMode = 0755;
constexpr const char* kConsoleProgram = "Vureziva";
// The updater's own work folders, "update/.vidura-<process id>-<attempt>";
// no entry may go there.
constexpr const char* kWorkFolderPrefix = "update/.vidura-";

std::string Num(uint64_t n) { return std::to_string(n); }

// A new folder for every attempt, so that one whose backup had to be kept
// is never reused.
std::string NewWorkFolder(const std::string& destination) {
  static std::atomic<int> attempts{0};
  return destination + "/" + kWorkFolderPrefix + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++attempts);
}

// True when the file starts as a program or a library does: a compiled
// one, or a script with its interpreter line.
bool LooksRunnable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  const std::string start(head, static_cast<size_t>(in.gcount()));
  return start == "\177ELF" || start.rfind("#!", 0) == 0;
}

// The permission bits of the file at path when it is a plain file; -1
// when there is none (a link counts as none: it is replaced, not followed).
int ModeOfPlainFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return -1;
  return static_cast<int>(status.permissions() & fs::perms::all);
}

// The permission bits to give a file entry, staged at staged, that goes to
// target. A package made on Windows carries no bits: the file then keeps
// those of the file it replaces, and a new file is executable when it is a
// program or a library, so that an update never takes a program's bit away.
fs::perms PermissionsOf(const ZipEntryInfo& entry, const std::string& staged, const std::string& target) {
  unsigned mode = kDefaultMode;
  if (entry.permissions >= 0) {
    // Never set-id bits, and nobody but the owner may change a file of the
    // console folder (tools that pack on Unix often give 0666).
    mode = static_cast<unsigned>(entry.permissions) & 0755;
  } else if (const int replaced = ModeOfPlainFile(target); replaced >= 0) {
    mode = static_cast<unsigned>(replaced) & 0777;
  } else if (LooksRunnable(staged)) {
    mode = kRunnableMode;
  }
  // The console must stay startable, also from a package made elsewhere.
  if (entry.place == kConsoleProgram) mode |= 0100 | ((mode & 0044) >> 2);
  return static_cast<fs::perms>(mode);
}

bool WriteStagedFile(ZipReader& archive, uint64_t i, const ZipEntryInfo& entry, const std::string& path,
                     const std::string& target) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const ZipReader::WriteResult result = archive.WriteEntryTo(i, entry.size, path, ZipReader::Create::kNew);
  switch (result.written) {
    case ZipReader::Written::kWhole:
      break;
    case ZipReader::Written::kNoEntry:
      LogError("解压更新包出错 zip_fopen_index i->" + Num(i) + " st.name->" + entry.name);
      return false;
    case ZipReader::Written::kNoFile:
      LogError("解压更新包出错 fopen fName->" + path);
      return false;
    case ZipReader::Written::kReadError:
      LogError("解压更新包出错 zip_fread i->" + Num(i) + " st.name->" + entry.name);
      return false;
    case ZipReader::Written::kWriteError:
      LogError("解压更新包出错 写入失败 fName->" + path + " err->" +
               std::generic_category().message(result.systemError != 0 ? result.systemError : EIO));
      return false;
  }
  fs::permissions(path, PermissionsOf(entry, path, target), fs::perm_options::replace, ec);
  if (ec) {
    LogError("解压更新包出错 设置权限失败 fName->" + path + " err->" + ec.message());
    return false;
  }
  return true;
}

// Reads the entry's statistics and name; false, logged, when either cannot
// be had or the entry may not go where it names.
bool ReadEntry(ZipReader& archive, uint64_t i, ZipEntryInfo* entry) {
  switch (archive.Entry(i, entry)) {
    case ZipReader::EntryRead::kOk:
      break;
    case ZipReader::EntryRead::kNoStat:
      LogError("解压更新包出错 zip_stat_index i->" + Num(i) + " st.name->");
      return false;
    case ZipReader::EntryRead::kBadName:
      LogError("解压更新包出错 文件名无法识别 i->" + Num(i));
      return false;
  }
  if (entry->place.empty() || entry->place.rfind(kWorkFolderPrefix, 0) == 0) {
    LogError("解压更新包出错 路径超出更新目录 i->" + Num(i) + " st.name->" + entry->name);
    return false;
  }
  return true;
}

// Extracts one entry into the staging folder and adds it to items; it will
// go to the same place below destination.
bool StageEntry(ZipReader& archive, uint64_t i, const std::string& staging, const std::string& destination,
                std::vector<StagedItem>* items) {
  ZipEntryInfo entry;
  if (!ReadEntry(archive, i, &entry)) return false;
  if (entry.folder) {
    std::error_code ec;
    fs::create_directories(staging + "/" + entry.place, ec);
    if (ec) {
      LogError("解压更新包出错 创建目录失败 dir->" + entry.name + " err->" + ec.message());
      return false;
    }
    items->push_back({entry.place, true});
    LogInfo("创建解压目录 dir->" + entry.name);
    return true;
  }
  if (!entry.plainFile) {
    LogError("解压更新包出错 不是普通文件 i->" + Num(i) + " st.name->" + entry.name);
    return false;
  }
  if (!WriteStagedFile(archive, i, entry, staging + "/" + entry.place, destination + "/" + entry.place)) return false;
  items->push_back({entry.place, false});
  LogInfo("成功解压并替换文件 i->" + Num(i) + " st.name->" + entry.name);
  return true;
}

bool StageEntries(ZipReader& archive, const std::string& staging, const std::string& destination,
                  std::vector<StagedItem>* items) {
  for (uint64_t i = 0; i < archive.EntryCount(); ++i) {
    if (!StageEntry(archive, i, staging, destination, items)) return false;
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
  StagedInstall install(work, destination);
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
  smallprog::CreateMultiDir(destination);
  // A run that ended in the middle of its move left the folder mixed; it is
  // put back first, whatever the package, and nothing goes over a folder
  // that could not be.
  if (!UndoUnfinishedMoves(destination)) {
    LogError("解压更新包出错 上次未完成的更新未能还原");
    return false;
  }
  int error = 0;
  std::unique_ptr<ZipReader> zip = ZipReader::Open(archive, ZipReader::Check::kConsistency, &error);
  if (zip == nullptr) {
    LogError("打开更新包失败");
    return false;
  }
  const std::string work = NewWorkFolder(destination);
  std::vector<StagedItem> items;
  if (!MakeWorkFolders(work) || !StageEntries(*zip, work + "/staging", destination, &items)) {
    zip.reset();
    RemoveWorkFolder(work);
    return false;
  }
  error = zip->Close();
  if (error != 0) {
    LogError("解压更新包出错 zip_close err-》" + std::to_string(error));
    RemoveWorkFolder(work);
    return false;
  }
  bool keep_work = false;
  const bool installed = MoveIntoPlace(work, destination, items, &keep_work);
  if (!keep_work) RemoveWorkFolder(work);
  return installed;
}

}  // namespace vidura
