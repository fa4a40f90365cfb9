// The zip archives of every program: how entry names are read and where they
// may go, unpacking into a folder, and packing folders and files. Archives
// are written here byte by byte (tests/support/zipwriter.h) or through libzip
// itself, never through the code under test, unless a round trip is meant.
#include "base/zip.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/zipnames.h"
#include "tests/support/tempdir.h"
#include "tests/support/zipwriter.h"

namespace fs = std::filesystem;

namespace {

using testsupport::Folder;
using testsupport::MakeZip;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::UnixFile;
using testsupport::WriteFile;
using testsupport::ZipEntry;

// Each hex escape ends where it should because neither "/" nor "." is a hex digit. The bytes are
// not valid UTF-8 either: \xca opens a two-byte sequence that \xd4 cannot continue.
const std::string kGbkName = "\xca\xd4\xbe\xed/\xcb\xb5\xc3\xf7.txt";  // 试卷/说明.txt in GBK

// Reads the names through libzip, so a mistake in the code under test cannot hide itself. An
// archive that does not open gives an empty set, and a set shows neither order nor duplicates.
std::set<std::string> EntryNames(const std::string& archive) {
  std::set<std::string> names;
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    names.insert(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0));
  }
  // Closes the archive without writing anything back.
  zip_discard(zip);
  return names;
}

// An archive with exactly the given entries (name -> data; a name ending in
// "/" is a folder), deflated by libzip.
void BuildArchive(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // A failed ASSERT returns from this helper alone; the calling test goes on and fails with it.
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, data] : entries) {
    if (!name.empty() && name.back() == '/') {
      ASSERT_GE(zip_dir_add(zip, name.c_str(), 0), 0) << name;
      continue;
    }
    // The last argument 0 leaves the buffer with the caller: libzip reads it when the archive is
    // closed, so entries has to live until then. The loop binds by reference for the same reason;
    // a copy made per round would be gone by zip_close.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0) << name;
  }
  // Compression and writing happen here, so errors from the sources also show up here.
  ASSERT_EQ(zip_close(zip), 0);
}

// The archive with the uncompressed size of its first entry claimed as
// claimed, in both its local header and the central directory.
std::string WithClaimedSize(std::string bytes, uint32_t claimed) {
  // Overwrites four bytes, lowest first, at sizeOffset from the first place the signature occurs.
  // A claimed size of 1000 is 0x3e8 and becomes e8 03 00 00. Without the signature the bytes stay
  // as they are.
  auto patch = [&](const std::string& signature, size_t sizeOffset) {
    const size_t at = bytes.find(signature);
    if (at == std::string::npos) return;
    for (int i = 0; i < 4; ++i) bytes[at + sizeOffset + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
  };
  // In a local header the uncompressed size follows 22 bytes of other fields; the central
  // directory record has two more bytes before it, hence 24. The explicit length 4 is that of the
  // signature.
  patch(std::string("PK\x03\x04", 4), 22);
  patch(std::string("PK\x01\x02", 4), 24);
  return bytes;
}

// What a log received, line by line.
struct LogLines {
  std::vector<std::string> info, error;
  // The callbacks hold this, so the LogLines object must stay in place for as long as the log is
  // used.
  ZipLog Log() {
    return {[this](const std::string& text) { info.push_back(text); },
            [this](const std::string& text) { error.push_back(text); }};
  }
};

TEST(ZipEntryNames, BytesAreGbkUnlessTheUtf8FlagIsSet) {
  struct Case {
    std::string raw;
    bool utf8_flag;
    bool ok;
    std::string name;
  } cases[] = {
      {"res/a.xml", false, true, "res/a.xml"},
      {kGbkName, false, true, "试卷/说明.txt"},
      {"试卷/说明.txt", true, true, "试卷/说明.txt"},
      {kGbkName, true, false, ""},         // flagged, but no UTF-8
      {"\xff\xfe.txt", false, false, ""},  // no GBK either
      {std::string("a\0b", 3), true, false, ""},
  };
  // The last case is valid UTF-8 but holds a NUL byte, which would cut the name short in a C
  // string. It is built with a length of 3 so that the NUL survives.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name;
    EXPECT_EQ(DecodeEntryName(c.raw, c.utf8_flag, &name), c.ok);
    // The name is compared after a success alone; what a refusal leaves in it is not fixed here.
    if (c.ok) {
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST(ZipEntryNames, AnEntryStaysBelowTheFolder) {
  struct Case {
    const char* name;
    const char* place;  // "" = refused
    bool folder;
  } cases[] = {
      {"Vureziva", "Vureziva", false},
      {"res/", "res", true},
      {"res/xml/a.xml", "res/xml/a.xml", false},
      {"res//./xml/a.xml", "res/xml/a.xml", false},
      {"res\\xml\\a.xml", "res/xml/a.xml", false},
      {"res\\", "res", true},
      {"a..b/c..d.txt", "a..b/c..d.txt", false},
      {"../escape.txt", "", false},
      {"res/../../escape.txt", "", false},
      {"res/..", "", false},
      {"..\\escape.txt", "", false},
      {"res\\..\\..\\escape.txt", "", false},
      {"/etc/passwd", "", false},
      {"\\escape.txt", "", false},
      {"C:/escape.txt", "", false},
      {"C:\\escape.txt", "", false},
      {"c:escape.txt", "", false},
      {".", "", false},
      {"./", "", true},
      {"", "", false},
  };
  // Empty and "." components drop out and backslashes count as slashes, so "res//./xml/a.xml"
  // gives "res/xml/a.xml". A ".." component is refused even where the path would end at the target
  // itself, as in "res/..", while dots inside a name such as "a..b" are kept. The folder flag
  // follows the trailing separator even when no place is left: "./" gives "" and true.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool folder = false;
    EXPECT_EQ(PlaceOfEntry(c.name, &folder), c.place);
    EXPECT_EQ(folder, c.folder);
  }
}

// A name that would leave the target refuses the whole archive before
// anything is written, whichever way the caller has folders made.
TEST(UnzipAll, RefusesEntriesThatLeaveTheTargetBeforeWritingAnything) {
  const std::string hostile[] = {"../escaped.txt",    "a/../../escaped.txt", "/escaped-abs.txt",
                                 "../escaped-dir/",   "..\\escaped.txt",     "a\\..\\..\\escaped.txt",
                                 "\\escaped-abs.txt", "C:/escaped.txt",      "C:escaped.txt"};
  for (const EntryFolders folders : {EntryFolders::kFromEntries, EntryFolders::kMadeAsNeeded}) {
    for (const std::string& name : hostile) {
      SCOPED_TRACE(name);
      // A new directory per name, so that a file which escaped in one round cannot colour the
      // next.
      TempDir dir;
      // The harmless entry comes first: unpacking entry by entry would write ok.txt before it met
      // the bad name.
      BuildArchive(dir / "hostile.zip", {{"ok.txt", "fine"}, {name, "evil"}});
      LogLines lines;
      // The target lies two levels below dir. One step up, "../escaped.txt" lands in out, which
      // the first check covers; the checks on dir itself catch a climb of two levels.
      EXPECT_FALSE(UnzipAll(dir / "hostile.zip", dir / "out/inner", folders, lines.Log()));
      EXPECT_FALSE(fs::exists(dir / "out")) << "nothing is written before the check";
      EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
      EXPECT_FALSE(fs::exists(dir / "escaped-dir"));
      EXPECT_FALSE(fs::exists("/escaped-abs.txt"));
      // One line for the whole refusal, with the name as the archive spells it, backslashes
      // included.
      EXPECT_EQ(lines.error, std::vector<std::string>{"解压拒绝条目 name->" + name});
    }
  }
}

TEST(UnzipAll, UnpacksFoldersFilesAndNamesIntoTheTarget) {
  TempDir dir;
  // The two flagged entries carry UTF-8 names. The GBK entry below sets no flag, so both ways of
  // decoding are met in one archive.
  ZipEntry flaggedFolder = Folder("资源");
  flaggedFolder.utf8_flag = true;
  ZipEntry flagged = UnixFile("资源/图.txt", "图");
  flagged.utf8_flag = true;
  ZipEntry gbk;
  gbk.name = kGbkName;
  gbk.data = "说明";
  // Folder entries stand ahead of the files in them, because kFromEntries makes no missing folder
  // for a file. The folder \xca\xd4\xbe\xed is the GBK spelling of the one that kGbkName needs.
  WriteFile(dir / "123.zip",
            MakeZip({Folder("media"), UnixFile("media/1.mp3", "abc"), Folder("empty"), UnixFile("index.html", "<html>"),
                     flaggedFolder, flagged, Folder("\xca\xd4\xbe\xed"), gbk, Folder("win"),
                     UnixFile("win\\made.txt", "backslash"), UnixFile("v1..2.txt", "dots")}));
  // Neither deep nor new exists yet: the target's own parents are made in either mode of folders,
  // as this call uses the stricter one.
  ASSERT_TRUE(UnzipAll(dir / "123.zip", dir / "deep/new/123", EntryFolders::kFromEntries));
  EXPECT_EQ(ReadFile(dir / "deep/new/123/media/1.mp3"), "abc");
  EXPECT_EQ(ReadFile(dir / "deep/new/123/index.html"), "<html>");
  EXPECT_TRUE(fs::is_directory(dir / "deep/new/123/empty"));
  EXPECT_EQ(ReadFile(dir / "deep/new/123/资源/图.txt"), "图");
  EXPECT_EQ(ReadFile(dir / "deep/new/123/试卷/说明.txt"), "说明");
  EXPECT_EQ(ReadFile(dir / "deep/new/123/win/made.txt"), "backslash");
  EXPECT_EQ(ReadFile(dir / "deep/new/123/v1..2.txt"), "dots");
}

// The console makes folders only from the archive's folder entries; the
// student client makes a file's missing folders.
TEST(UnzipAll, AFileWithoutItsFolderEntryNeedsFoldersMadeAsNeeded) {
  struct Case {
    EntryFolders folders;
    bool unpacked;
  } cases[] = {{EntryFolders::kFromEntries, false}, {EntryFolders::kMadeAsNeeded, true}};
  for (const Case& c : cases) {
    TempDir dir;
    // first.txt precedes the entry without a folder, so it is already on disk when kFromEntries
    // fails.
    WriteFile(dir / "a.zip", MakeZip({UnixFile("first.txt", "1"), UnixFile("nofolder/a.txt", "data")}));
    EXPECT_EQ(UnzipAll(dir / "a.zip", dir / "out", c.folders), c.unpacked);
    EXPECT_EQ(ReadFile(dir / "out/first.txt"), "1");  // what came before a failure stays
    EXPECT_EQ(ReadFile(dir / "out/nofolder/a.txt"), c.unpacked ? "data" : "");
  }
}

// Damaged archives fail, and fail at once rather than wait for more data.
TEST(UnzipAll, DamagedOrMissingArchivesFail) {
  TempDir dir;
  std::string big;
  // Changing numbers keep the data from shrinking to a few bytes, so half of the archive still
  // holds a good piece of compressed data. The cut also removes the central directory, which a zip
  // keeps at its end.
  for (int i = 0; big.size() < 100000; ++i) big += std::to_string(i * 7919) + ",";
  BuildArchive(dir / "full.zip", {{"big.txt", big}});
  const std::string full = ReadFile(dir / "full.zip");
  // The stream inflates to 5000 bytes; the case below claims 9000, so the data ends before the
  // promised size is reached.
  BuildArchive(dir / "deflated.zip", {{"a.txt", std::string(5000, 'z')}});
  ZipEntry badChecksum = UnixFile("a.txt", "checked data");
  badChecksum.bad_checksum = true;

  struct Case {
    const char* what;
    std::string bytes;  // empty: no file at all
  } cases[] = {
      {"missing", ""},
      {"no archive", "this is not an archive"},
      {"half an archive", full.substr(0, full.size() / 2)},
      {"stored entry shorter than its size", WithClaimedSize(MakeZip({UnixFile("a.txt", "12345")}), 1000)},
      {"deflated entry shorter than its size", WithClaimedSize(ReadFile(dir / "deflated.zip"), 9000)},
      {"checksum", MakeZip({badChecksum})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = dir / (std::string(c.what) + ".zip");
    if (!c.bytes.empty()) WriteFile(archive, c.bytes);
    LogLines lines;
    EXPECT_FALSE(UnzipAll(archive, dir / "out", EntryFolders::kMadeAsNeeded, lines.Log()));
    // Each kind of damage is reported once, neither silently nor again at every level that passes
    // the failure on.
    EXPECT_EQ(lines.error.size(), 1u);
  }
}

// A small tree with the shapes that packing could get wrong: a nested file, a file without a dot,
// a hidden file, empty folders and a loose file outside the packed folder. Each test gets its own
// copy in a fresh temporary directory.
class ZipTree : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "upload/123/1_2_3.zip", "package bytes");
    WriteFile(dir / "upload/123/sub/b.txt", "nested");
    WriteFile(dir / "upload/123/README", "a file without a dot");
    WriteFile(dir / "upload/123/.hidden", "hidden too");
    // Nothing in these two folders could imply them, so they survive only through entries of their
    // own. The dot in v1.2 and its absence in README show that a name does not tell a folder from
    // a file.
    fs::create_directories(dir / "upload/123/empty");
    fs::create_directories(dir / "upload/123/v1.2");
    WriteFile(dir / "logs/info.txt", "log line");
  }
  TempDir dir;
};

TEST_F(ZipTree, RoundTripKeepsNestedFoldersFilesAndEmptyFolders) {
  const std::string archive = dir / "export.zip";
  LogLines lines;
  // A folder is stored under its last component, here "123/", and a single file under its bare
  // name, so "logs/" does not appear.
  ASSERT_TRUE(ZipFolder(archive, {dir / "upload/123", dir / "logs/info.txt"}, lines.Log()));
  EXPECT_EQ(EntryNames(archive),
            (std::set<std::string>{"123/", "123/1_2_3.zip", "123/sub/", "123/sub/b.txt", "123/README", "123/.hidden",
                                   "123/empty/", "123/v1.2/", "info.txt"}));
  // One line per entry: four folders and five files.
  EXPECT_EQ(lines.info.size(), 9u);
  // The nested file comes last although info.txt was passed after its folder, so this line also
  // fixes the order in which the tree is walked.
  EXPECT_EQ(lines.info.back(), "添加压缩包文件 zip_file_add->123/sub/b.txt path->" + dir / "upload/123/sub/b.txt");

  const std::string out = dir / "deep/new/target";
  // With kFromEntries the unpacking succeeds only if "123/sub/" was packed ahead of
  // "123/sub/b.txt", so the round trip checks the entry order that a set cannot show.
  ASSERT_TRUE(UnzipAll(archive, out, EntryFolders::kFromEntries));
  EXPECT_EQ(ReadFile(out + "/123/1_2_3.zip"), "package bytes");
  EXPECT_EQ(ReadFile(out + "/123/sub/b.txt"), "nested");
  EXPECT_EQ(ReadFile(out + "/123/README"), "a file without a dot");
  EXPECT_EQ(ReadFile(out + "/123/.hidden"), "hidden too");
  EXPECT_EQ(ReadFile(out + "/info.txt"), "log line");
  EXPECT_TRUE(fs::is_directory(out + "/123/empty"));
  EXPECT_TRUE(fs::is_directory(out + "/123/v1.2"));
}

TEST_F(ZipTree, UntidyPathsAndBackslashesGiveTheSameEntries) {
  ASSERT_TRUE(ZipFolder(dir / "a.zip", {dir / "upload/123"}));
  // The trailing slash must not leave an empty last component, since that component names the top
  // folder in the archive.
  ASSERT_TRUE(ZipFolder(dir / "b.zip", {dir.path() + "//upload///123/"}));
  ASSERT_TRUE(ZipFolder(dir / "c.zip", {dir.path() + "\\upload\\123"}));
  // The ASSERTs above matter here: two archives that failed to open would both give empty sets and
  // compare equal.
  EXPECT_EQ(EntryNames(dir / "a.zip"), EntryNames(dir / "b.zip"));
  EXPECT_EQ(EntryNames(dir / "a.zip"), EntryNames(dir / "c.zip"));
}

TEST_F(ZipTree, MissingFileFailsAndLeavesTheEarlierArchive) {
  const std::string archive = dir / "export.zip";
  ASSERT_TRUE(ZipFolder(archive, {dir / "logs/info.txt"}));
  const std::string before = ReadFile(archive);
  LogLines lines;
  // The first path is good and the second missing, so a version that wrote as it went would
  // already have replaced the archive with the folder's entries.
  EXPECT_FALSE(ZipFolder(archive, {dir / "upload/123", dir / "logs/missing.txt"}, lines.Log()));
  EXPECT_EQ(ReadFile(archive), before);
  EXPECT_EQ(lines.error, std::vector<std::string>{"创建压缩包失败 CheckExist path->" + dir / "logs/missing.txt"});

  // With no earlier archive to keep, a failure must not leave a new or partial one behind.
  EXPECT_FALSE(ZipFolder(dir / "never.zip", {dir / "nothing.txt"}));
  EXPECT_FALSE(fs::exists(dir / "never.zip"));
}

TEST_F(ZipTree, BuildingTwiceKeepsOnlyTheSecondContent) {
  const std::string archive = dir / "export.zip";
  // These bytes are no zip archive, so the first build must replace the file instead of opening it
  // to add entries.
  WriteFile(archive, "old content");
  ASSERT_TRUE(ZipFolder(archive, {dir / "upload/123"}));
  ASSERT_TRUE(ZipFolder(archive, {dir / "logs/info.txt"}));
  // Entries under "123/" here would mean that the second build had added to the first.
  EXPECT_EQ(EntryNames(archive), std::set<std::string>{"info.txt"});
}

}  // namespace
