// Zip archives for every program: the answer packages that the student
// client packs and the console unpacks, the console's exports, the exam
// package that the student client unpacks and the update package that the
// console updater unpacks. libzip reads and writes; this module fixes how
// entry names map to paths below a folder (zipnames.h), how folders are
// walked when packing, and what is reported to the caller's log.
//
// The console calls UnzipAll and ZipFolder under these names; the student
// client calls them for its ZipDir and UnzipFile. The updater reads its
// package entry by entry with ZipReader, as it stages every file first.
// Nothing here keeps state between calls; any thread may call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct zip;  // libzip's archive

// Where the lines of the zip work go: the calling program's own log. An
// empty function drops its lines.
struct ZipLog {
  std::function<void(const std::string&)> info;
  std::function<void(const std::string&)> error;
};

// One entry of an archive being read.
struct ZipEntryInfo {
  std::string name;   // as UTF-8 (DecodeEntryName)
  std::string place;  // below the folder it is unpacked into; "" = refused (PlaceOfEntry)
  bool folder = false;
  uint64_t size = 0;
  bool plainFile = true;  // false for a link or a device of an archive made on Unix
  int permissions = -1;   // the Unix permission bits the archive gives; -1 for none
};

// An archive open for reading; nothing is ever written back to it.
class ZipReader {
 public:
  enum class Check { kNone, kConsistency };
  enum class EntryRead { kOk, kNoStat, kBadName };
  enum class Create { kReplace, kNew };
  enum class Written { kWhole, kNoEntry, kNoFile, kReadError, kWriteError };
  struct WriteResult {
    Written written = Written::kWhole;
    int systemError = 0;  // errno of a failed write
  };

  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Null when the file is missing or no archive (with kConsistency also
  // when its directory and headers disagree); *error is then libzip's code.
  static std::unique_ptr<ZipReader> Open(const std::string& path, Check check, int* error);
  uint64_t EntryCount() const;
  EntryRead Entry(uint64_t index, ZipEntryInfo* info) const;
  // Writes the entry's data of size bytes into the file path: kReplace
  // creates or empties it (tried again a few times while it cannot be
  // created), kNew only creates it. The data is read in small pieces and
  // past its end, so that libzip compares its checksum; data that ends
  // early or fails the checksum is kReadError.
  WriteResult WriteEntryTo(uint64_t index, uint64_t size, const std::string& path, Create create);
  // Releases the archive; libzip's error code, 0 when it closed cleanly.
  int Close();

 private:
  explicit ZipReader(zip* archive) : archive_(archive) {}
  zip* archive_;
};

// True when path is an archive whose directory and headers agree, that
// holds at least one entry, and whose every entry's data reads to its end
// with its checksum matching; nothing is written anywhere.
bool ArchiveReadsWhole(const std::string& path, const ZipLog& log = {});

// How the folders of a file entry come about when unpacking.
enum class EntryFolders {
  kFromEntries,   // only the target and earlier folder entries make folders
  kMadeAsNeeded,  // a file's missing folders are made
};

// Unpacks every entry of archive below target (made with its parents). All
// names are checked first: one that would leave target (PlaceOfEntry) or
// cannot be read refuses the whole archive before anything is written.
// False also when the archive cannot be read, an entry's data is short,
// damaged or unreadable, or a file cannot be written (with kFromEntries,
// also a file whose folder no entry made); what was unpacked before such a
// failure stays. Failures are logged as errors.
bool UnzipAll(const std::string& archive, const std::string& target, EntryFolders folders, const ZipLog& log = {});

// Writes archive (replacing one at that path) from the given folders and
// files, in order; "\" and "/" both separate levels. Each item's entry name
// starts with its last path component and folder contents follow
// breadth-first. An item that exists is a folder or a file as the file
// system says; one that does not is judged by its name (no dot: an empty
// folder). A listed file that does not exist fails the whole archive and
// leaves any earlier archive untouched.
bool ZipFolder(const std::string& archive, const std::vector<std::string>& paths, const ZipLog& log = {});
