/*
 * Unpacks, checks and packs zip archives through libzip. UnzipAll works through a ZipReader in two
 * passes, first reading the name and place of every entry, then writing them out in index order.
 * ArchiveReadsWhole uses a bare libzip handle and reads the entries to their ends without keeping
 * the bytes. ZipFolder works off a queue that grows as folders are met; libzip reads the queued
 * files only in zip_close, so they must stay in place until then.
 */
#include "base/zip.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/zipnames.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kPieceSize = 1024;
// An output file that cannot be created is tried this often, this far apart.
constexpr int kCreateTries = 3;
constexpr auto kCreatePause = std::chrono::milliseconds(50);
// Unix file types in the high half of an entry's external attributes.
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kRegularFile = 0100000;

void Info(const ZipLog& log, const std::string& text) {
  if (log.info) log.info(text);
}

void Error(const ZipLog& log, const std::string& text) {
  if (log.error) log.error(text);
}

// libzip hands back a name unchanged in its strict reading only when it is
// plain ASCII or the entry is marked UTF-8; in both cases the name is UTF-8
// already.
bool ReadEntryName(zip_t* archive, zip_uint64_t index, const char* raw, std::string* name) {
  // Any other name comes back converted from CP437: a raw byte 0x81 returns as the two bytes of
  // "ü", the comparison fails, and DecodeEntryName is told that the name is not known to be UTF-8.
  const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  const bool utf8 = strict != nullptr && std::string(strict) == raw;
  return DecodeEntryName(raw, utf8, name);
}

void ReadUnixMode(zip_t* archive, zip_uint64_t index, ZipEntryInfo* info) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // An entry from another system, or one without a stored mode, keeps the defaults that Entry has
  // just put into info.
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX ||
      (attributes >> 16) == 0) {
    return;
  }
  // Attributes 0x81A40000 give mode 0100644: type 0100000, a plain file, with permissions 0644. A
  // symbolic link, 0120777, has type 0120000 and is not plain.
  const unsigned mode = attributes >> 16;
  const unsigned type = mode & kTypeMask;
  info->plainFile = type == 0 || type == kRegularFile;
  info->permissions = static_cast<int>(mode & 07777);
}

FILE* CreateOutputFile(const std::string& path, ZipReader::Create create) {
  // The "x" makes fopen fail when the path exists, so an existing file is never overwritten; this
  // way has one try only.
  if (create == ZipReader::Create::kNew) return std::fopen(path.c_str(), "wbx");
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    // Three tries have two pauses between them, so a path that stays blocked costs about 100 ms.
    if (attempt > 0) std::this_thread::sleep_for(kCreatePause);
    if (FILE* file = std::fopen(path.c_str(), "wb+")) return file;
  }
  return nullptr;
}

// Copies exactly size bytes; data that ends sooner or runs on past size is a read error. For a
// size of 2500 the loop asks for at most 1024, 1024 and 452 bytes when each read is filled.
ZipReader::WriteResult CopyEntryData(zip_file_t* entry, FILE* out, zip_uint64_t size) {
  char piece[kPieceSize];
  zip_uint64_t written = 0;
  while (written < size) {
    const zip_int64_t n = zip_fread(entry, piece, std::min<zip_uint64_t>(sizeof piece, size - written));
    if (n <= 0) return {ZipReader::Written::kReadError, 0};  // an error, or data shorter than its size
    if (std::fwrite(piece, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      return {ZipReader::Written::kWriteError, errno};
    }
    written += static_cast<zip_uint64_t>(n);
  }
  // Reading past the end lets the library compare the entry's checksum.
  if (zip_fread(entry, piece, 1) != 0) return {ZipReader::Written::kReadError, 0};
  return {};
}

// --- Unpacking

// Reads every entry's name and place; false at the first one that cannot be
// read or would leave the target.
bool CheckEntries(ZipReader& reader, std::vector<ZipEntryInfo>* entries, const ZipLog& log) {
  // Entries are appended in archive order without gaps, so entries[i] describes archive index i;
  // UnzipAll relies on that.
  for (uint64_t i = 0; i < reader.EntryCount(); ++i) {
    ZipEntryInfo info;
    const ZipReader::EntryRead read = reader.Entry(i, &info);
    if (read != ZipReader::EntryRead::kOk) {
      Error(log, "解压失败 条目无法读取 i->" + std::to_string(i));
      return false;
    }
    if (info.place.empty()) {
      Error(log, "解压拒绝条目 name->" + info.name);
      return false;
    }
    entries->push_back(std::move(info));
  }
  return true;
}

bool MakeFolders(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // create_directories also returns false for a folder that already exists, so only the error code
  // tells a failure.
  return !ec;
}

bool UnpackEntry(ZipReader& reader, uint64_t index, const ZipEntryInfo& entry, const std::string& target,
                 EntryFolders folders, const ZipLog& log) {
  const std::string path = target + "/" + entry.place;
  if (entry.folder) {
    if (MakeFolders(path)) return true;
    Error(log, "解压失败 创建目录失败 dir->" + path);
    return false;
  }
  // The result is not looked at: if the parent is still missing, creating the file fails below and
  // is reported as kNoFile. With the other setting the parent must exist already, for instance
  // from an earlier folder entry.
  if (folders == EntryFolders::kMadeAsNeeded) MakeFolders(fs::path(path).parent_path().string());
  const ZipReader::WriteResult result = reader.WriteEntryTo(index, entry.size, path, ZipReader::Create::kReplace);
  switch (result.written) {
    case ZipReader::Written::kWhole:
      return true;
    case ZipReader::Written::kNoEntry:
    case ZipReader::Written::kReadError:
      Error(log, "解压失败 条目数据无法读取 name->" + entry.name);
      return false;
    case ZipReader::Written::kNoFile:
    case ZipReader::Written::kWriteError:
      Error(log, "解压失败 文件无法写入 path->" + path);
      return false;
  }
  return false;
}

// --- Packing

struct WorkItem {
  std::string prefix;  // entry name of the folder holding the item; "" for given items
  std::string path;
};

// A path as given, with "/" between levels, runs of separators made one and
// no trailing separator.
std::string TidyPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  // Reads the first character, so path must not be empty; ZipFolder leaves empty paths out.
  std::string tidy = path.front() == '/' ? "/" : "";
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // An empty stretch between two separators adds nothing. "\data\\x" grows from "/" to "/data"
    // to "/data/x"; the root already ends in a separator and gets no second one.
    if (end > start) tidy += (tidy.empty() || tidy == "/" ? "" : "/") + path.substr(start, end - start);
    start = end + 1;
  }
  return tidy;
}

std::string LastComponent(const std::string& path) {
  size_t at = path.find_last_of('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool IsFolderPath(const std::string& path, const std::string& name) {
  std::error_code ec;
  if (fs::exists(path, ec)) return fs::is_directory(path, ec);
  // A path that does not exist is judged by its name: "notes" passes for a folder and is added
  // without contents, while "notes.txt" passes for a file and is then refused by AddFileEntry.
  return name.find('.') == std::string::npos;
}

void QueueFolderContents(const std::string& folder, const std::string& entryName, std::deque<WorkItem>& work) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // The folder's entry name becomes the prefix of its contents: with folder "/data/x" and entry
    // name "x", the file a.txt is later added as "x/a.txt".
    work.push_back({entryName, folder + "/" + it->path().filename().string()});
  }
}

bool AddFileEntry(zip_t* archive, const std::string& entryName, const std::string& path, const ZipLog& log) {
  std::error_code ec;
  // Checked now because zip_source_file does not read the file yet; a missing one would otherwise
  // show up only in zip_close.
  if (!fs::is_regular_file(path, ec)) {
    Error(log, "创建压缩包失败 CheckExist path->" + path);
    return false;
  }
  // Start 0 and length -1 take the whole file.
  zip_source_t* source = zip_source_file(archive, path.c_str(), 0, -1);
  if (source == nullptr) {
    Error(log, "创建压缩包失败 zip_source_file path->" + path);
    return false;
  }
  // Once added, the source belongs to the archive; after a failure it is still ours and must be
  // freed. With ZIP_FL_OVERWRITE a second file of the same entry name replaces the first.
  if (zip_file_add(archive, entryName.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
    zip_source_free(source);
    Error(log, "创建压缩包失败 zip_file_add name->" + entryName);
    return false;
  }
  Info(log, "添加压缩包文件 zip_file_add->" + entryName + " path->" + path);
  return true;
}

bool AddItems(zip_t* archive, std::deque<WorkItem> work, const ZipLog& log) {
  while (!work.empty()) {
    const WorkItem item = work.front();
    work.pop_front();
    const std::string q = item.prefix.empty() ? "" : item.prefix + "/";
    const std::string name = LastComponent(item.path);
    // Only the root "/" has no last component, since TidyPath drops other trailing separators.
    if (name.empty()) {
      Error(log, "创建压缩包失败 CheckExist path->" + item.path);
      return false;
    }
    const std::string entryName = q + name;
    if (IsFolderPath(item.path, name)) {
      // No overwrite flag here: given both "/a/x" and "/b/x" as folders, the second "x" fails the
      // packing.
      if (zip_dir_add(archive, entryName.c_str(), 0) < 0) {
        Error(log, "创建压缩包失败 zip_dir_add name->" + entryName);
        return false;
      }
      Info(log, "添加压缩包目录 zip_dir_add->" + entryName);
      // Contents join the back of the queue, so a folder's own entry is added before anything
      // inside it.
      QueueFolderContents(item.path, entryName, work);
    } else if (!AddFileEntry(archive, entryName, item.path, log)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The result of Close is lost here; a caller that needs it calls Close first.
ZipReader::~ZipReader() { Close(); }

std::unique_ptr<ZipReader> ZipReader::Open(const std::string& path, Check check, int* error) {
  *error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | (check == Check::kConsistency ? ZIP_CHECKCONS : 0), error);
  if (archive == nullptr) return nullptr;
  return std::unique_ptr<ZipReader>(new ZipReader(archive));
}

uint64_t ZipReader::EntryCount() const {
  const zip_int64_t count = archive_ != nullptr ? zip_get_num_entries(archive_, 0) : 0;
  return count > 0 ? static_cast<uint64_t>(count) : 0;
}

ZipReader::EntryRead ZipReader::Entry(uint64_t index, ZipEntryInfo* info) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // The raw flag returns the name's bytes unconverted, as ReadEntryName needs them for its
  // comparison. Name and size are both used below, so an entry lacking either is refused, with
  // *info left as it was.
  if (archive_ == nullptr || zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &st) != 0 ||
      (st.valid & ZIP_STAT_NAME) == 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    return EntryRead::kNoStat;
  }
  *info = ZipEntryInfo();
  if (!ReadEntryName(archive_, index, st.name, &info->name)) return EntryRead::kBadName;
  info->place = PlaceOfEntry(info->name, &info->folder);
  info->size = st.size;
  ReadUnixMode(archive_, index, info);
  return EntryRead::kOk;
}

ZipReader::WriteResult ZipReader::WriteEntryTo(uint64_t index, uint64_t size, const std::string& path, Create create) {
  zip_file_t* entry = archive_ != nullptr ? zip_fopen_index(archive_, index, 0) : nullptr;
  if (entry == nullptr) return {Written::kNoEntry, 0};
  FILE* out = CreateOutputFile(path, create);
  if (out == nullptr) {
    // Saved first, because zip_fclose may change errno.
    const int createError = errno;
    zip_fclose(entry);
    return {Written::kNoFile, createError};
  }
  WriteResult result = CopyEntryData(entry, out, size);
  // fclose writes out what is still buffered, so a full disk may show only here. An earlier error
  // is kept in preference, and a file written in part stays at path.
  if (std::fclose(out) != 0 && result.written == Written::kWhole) result = {Written::kWriteError, errno};
  zip_fclose(entry);
  return result;
}

int ZipReader::Close() {
  if (archive_ == nullptr) return 0;
  int error = 0;
  if (zip_close(archive_) != 0) {
    // The error belongs to the archive, so it is read before zip_discard frees it. A failed
    // zip_close leaves the archive open, hence the discard.
    error = zip_error_code_zip(zip_get_error(archive_));
    zip_discard(archive_);
  }
  // From here on a second Close returns 0, EntryCount gives 0 and entries can no longer be read.
  archive_ = nullptr;
  return error;
}

bool UnzipAll(const std::string& archive, const std::string& target, EntryFolders folders, const ZipLog& log) {
  int error = 0;
  std::unique_ptr<ZipReader> reader = ZipReader::Open(archive, ZipReader::Check::kNone, &error);
  if (reader == nullptr) {
    Error(log, "解压失败 打开压缩包失败 zipPath->" + archive + " err->" + std::to_string(error));
    return false;
  }
  std::vector<ZipEntryInfo> entries;
  // Comes before the target is made, so a refused archive leaves the disk unchanged.
  if (!CheckEntries(*reader, &entries, log)) return false;
  if (!MakeFolders(target)) {
    Error(log, "解压失败 创建目录失败 dir->" + target);
    return false;
  }
  for (uint64_t i = 0; i < entries.size(); ++i) {
    // Entries already unpacked stay in the target when a later one fails.
    if (!UnpackEntry(*reader, i, entries[i], target, folders, log)) return false;
  }
  error = reader->Close();
  if (error != 0) {
    Error(log, "解压失败 关闭压缩包失败 err->" + std::to_string(error));
    return false;
  }
  return true;
}

namespace {

bool EntryReadsWhole(zip_t* archive, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) return false;
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) return false;
  char piece[kPieceSize];
  zip_uint64_t read = 0;
  bool whole = true;
  while (whole && read < st.size) {
    const zip_int64_t n = zip_fread(entry, piece, std::min<zip_uint64_t>(sizeof piece, st.size - read));
    // Zero means that the data ended before its stated size, which counts as a failure like an
    // error does.
    whole = n > 0;
    if (whole) read += static_cast<zip_uint64_t>(n);
  }
  // Reading past the end lets the library compare the entry's checksum.
  whole = whole && zip_fread(entry, piece, 1) == 0;
  // zip_fclose stands first so that the entry is closed even when whole is already false.
  return zip_fclose(entry) == 0 && whole;
}

}  // namespace

bool ArchiveReadsWhole(const std::string& path, const ZipLog& log) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    Error(log, "压缩包无法打开 path->" + path + " err->" + std::to_string(error));
    return false;
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // An archive that opens but has no entries does not pass.
  bool whole = count > 0;
  if (!whole) Error(log, "压缩包中没有条目 path->" + path);
  for (zip_int64_t i = 0; whole && i < count; ++i) {
    whole = EntryReadsWhole(archive, static_cast<zip_uint64_t>(i));
    if (!whole) Error(log, "压缩包条目数据无法读取 path->" + path + " i->" + std::to_string(i));
  }
  // Nothing was changed, so the handle is just dropped, with no result to look at.
  zip_discard(archive);
  return whole;
}

bool ZipFolder(const std::string& archive, const std::vector<std::string>& paths, const ZipLog& log) {
  int error = 0;
  // An existing archive's contents are ignored, but its file is replaced only by zip_close;
  // leaving through zip_discard keeps it as it was.
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    Error(log, "创建压缩包失败 zipPath->" + archive + " err->" + std::to_string(error));
    return false;
  }
  std::deque<WorkItem> work;
  for (const std::string& path : paths) {
    if (!path.empty()) work.push_back({"", TidyPath(path)});
  }
  if (!AddItems(zip, std::move(work), log)) {
    zip_discard(zip);
    return false;
  }
  // The queued files are read and the archive is written here, so a file removed since AddItems
  // fails at this point.
  if (zip_close(zip) != 0) {
    Error(log, "创建压缩包失败 zip_close err->-1");
    zip_discard(zip);
    return false;
  }
  return true;
}
