/*
 * Exercises ZipFolder and UnzipAll on real files in temporary folders. Well-formed archives come
 * from ZipFolder itself; archives with chosen entry names are built directly with libzip; those
 * whose headers disagree with their data are written byte by byte or patched afterwards. The
 * checks compare entry names, the extracted bytes and what is left on disk after a failure,
 * because a false result alone would not show whether an earlier archive survived or a file landed
 * outside the target.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "teacher/foundation/zipwrapper.h"
#include "tests/teacher/foundation/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Gives a sorted set, so the order of entries and repeated names do not show. An archive that
// cannot be opened gives an empty set, just as an archive without entries does.
std::set<std::string> EntryNames(const std::string& archive) {
  std::set<std::string> names;
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    names.insert(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0));
  }
  zip_discard(zip);
  return names;
}

// Builds an archive with exactly the given entries (name -> data; a name
// ending in "/" is a folder), straight through libzip.
void BuildArchive(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  // ZIP_TRUNCATE drops the entries of an archive that already exists at this path; without it they
  // would stay beside the new ones.
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, data] : entries) {
    if (!name.empty() && name.back() == '/') {
      ASSERT_GE(zip_dir_add(zip, name.c_str(), 0), 0) << name;
      continue;
    }
    // The last argument 0 leaves the buffer with the caller, and libzip does not copy it: the
    // bytes are read in zip_close. The entries must therefore live until then, which holds because
    // the caller's vector outlives this call.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0) << name;
  }
  // The archive is written here and not in the calls above, so an error in reading a source or in
  // writing the file shows up at this point.
  ASSERT_EQ(zip_close(zip), 0);
}

// Appends the lowest bytes of value, least significant first, as zip headers need them: 0x04034b50
// in 4 bytes becomes 50 4b 03 04, and 1000 becomes e8 03 00 00.
void PutLe(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A one-entry stored archive whose headers promise more data than it holds.
std::string ShortEntryArchive(const std::string& name, const std::string& data, uint32_t declaredSize) {
  // Lays out the three parts of a zip file in order: local header with name and data, central
  // directory, end record. For a.txt with 12345 the local part has 30 + 5 + 5 = 40 bytes and the
  // central one 46 + 5 = 51.
  std::string local;
  PutLe(local, 0x04034b50, 4);
  PutLe(local, 20, 2);  // version needed
  PutLe(local, 0, 2);   // flags
  PutLe(local, 0, 2);   // stored
  PutLe(local, 0, 4);   // time, date
  PutLe(local, 0, 4);   // crc
  // The compressed and the uncompressed size are equal because the entry is stored. Both headers
  // carry the same declared size, so they agree with each other and only the data is too short.
  PutLe(local, declaredSize, 4);
  PutLe(local, declaredSize, 4);
  PutLe(local, static_cast<uint32_t>(name.size()), 2);
  PutLe(local, 0, 2);
  local += name + data;
  std::string central;
  PutLe(central, 0x02014b50, 4);
  PutLe(central, 20, 2);
  PutLe(central, 20, 2);
  PutLe(central, 0, 2);
  PutLe(central, 0, 2);
  PutLe(central, 0, 4);
  PutLe(central, 0, 4);
  PutLe(central, declaredSize, 4);
  PutLe(central, declaredSize, 4);
  PutLe(central, static_cast<uint32_t>(name.size()), 2);
  PutLe(central, 0, 2);  // extra
  PutLe(central, 0, 2);  // comment
  PutLe(central, 0, 2);  // disk
  PutLe(central, 0, 2);  // internal attributes
  PutLe(central, 0, 4);  // external attributes
  PutLe(central, 0, 4);  // local header offset
  central += name;
  std::string end;
  PutLe(end, 0x06054b50, 4);
  PutLe(end, 0, 4);
  PutLe(end, 1, 2);
  PutLe(end, 1, 2);
  PutLe(end, static_cast<uint32_t>(central.size()), 4);
  // The central directory starts right after the local part, so the size of that part is its
  // offset.
  PutLe(end, static_cast<uint32_t>(local.size()), 4);
  PutLe(end, 0, 2);
  return local + central + end;
}

// Gives each test a fresh tree, since gtest makes a new fixture object for every test. The names
// are chosen against code that tells files from folders by a dot: README is a file without one,
// v1.2 a folder with one. The folder named empty shows whether a folder without files gets an
// entry of its own.
class ZipTree : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir / "upload/123/1_2_3.zip", "package bytes");
    WriteFile(dir / "upload/123/sub/b.txt", "nested");
    WriteFile(dir / "upload/123/README", "a file without a dot");
    WriteFile(dir / "upload/123/.hidden", "hidden too");
    fs::create_directories(dir / "upload/123/empty");
    fs::create_directories(dir / "upload/123/v1.2");
    WriteFile(dir / "logs/info.txt", "log line");
  }
  TempDir dir;
};

TEST_F(ZipTree, RoundTripKeepsNestedFoldersFilesAndEmptyFolders) {
  const std::string archive = dir / "export.zip";
  // A folder is stored under its last path part, so its entries begin with 123/ and not with
  // upload/123/; a single file is stored under its bare name.
  ASSERT_TRUE(ZipFolder(archive, {dir / "upload/123", dir / "logs/info.txt"}));
  EXPECT_EQ(EntryNames(archive),
            (std::set<std::string>{"123/", "123/1_2_3.zip", "123/sub/", "123/sub/b.txt", "123/README", "123/.hidden",
                                   "123/empty/", "123/v1.2/", "info.txt"}));

  const std::string out = dir / "deep/new/target";
  ASSERT_TRUE(UnzipAll(archive, out));
  EXPECT_EQ(ReadFile(out + "/123/1_2_3.zip"), "package bytes");
  EXPECT_EQ(ReadFile(out + "/123/sub/b.txt"), "nested");
  EXPECT_EQ(ReadFile(out + "/123/README"), "a file without a dot");
  EXPECT_EQ(ReadFile(out + "/123/.hidden"), "hidden too");
  EXPECT_EQ(ReadFile(out + "/info.txt"), "log line");
  EXPECT_TRUE(fs::is_directory(out + "/123/empty"));
  EXPECT_TRUE(fs::is_directory(out + "/123/v1.2"));
}

TEST_F(ZipTree, UntidyPathsGiveTheSameEntries) {
  ASSERT_TRUE(ZipFolder(dir / "a.zip", {dir / "upload/123"}));
  ASSERT_TRUE(ZipFolder(dir / "b.zip", {dir.path() + "//upload///123/"}));
  EXPECT_EQ(EntryNames(dir / "a.zip"), EntryNames(dir / "b.zip"));
}

TEST_F(ZipTree, MissingFileFailsAndLeavesTheEarlierArchive) {
  const std::string archive = dir / "export.zip";
  ASSERT_TRUE(ZipFolder(archive, {dir / "logs/info.txt"}));
  const std::string before = ReadFile(archive);
  // The first source exists and only the second is missing, so the call has valid input before it
  // meets the failure. The old archive must still be the same byte for byte.
  EXPECT_FALSE(ZipFolder(archive, {dir / "upload/123", dir / "logs/missing.txt"}));
  EXPECT_EQ(ReadFile(archive), before);

  EXPECT_FALSE(ZipFolder(dir / "never.zip", {dir / "nothing.txt"}));
  EXPECT_FALSE(fs::exists(dir / "never.zip"));
}

TEST_F(ZipTree, BuildingTwiceKeepsOnlyTheSecondContent) {
  const std::string archive = dir / "export.zip";
  ASSERT_TRUE(ZipFolder(archive, {dir / "upload/123"}));
  ASSERT_TRUE(ZipFolder(archive, {dir / "logs/info.txt"}));
  EXPECT_EQ(EntryNames(archive), std::set<std::string>{"info.txt"});
}

TEST(UnzipAll, RefusesEntriesThatLeaveTheTarget) {
  // In a/../../escaped.txt the first .. only returns to the target and the second leaves it, so
  // looking at the start of a name is not enough. The target is dir/out, hence ../escaped.txt
  // would land in dir, where the checks below look.
  const std::vector<std::string> hostile = {"../escaped.txt", "a/../../escaped.txt", "/escaped-abs.txt",
                                            "../escaped-dir/"};
  for (const std::string& name : hostile) {
    TempDir dir;
    const std::string archive = dir / "hostile.zip";
    BuildArchive(archive, {{"ok.txt", "fine"}, {name, "evil"}});
    EXPECT_FALSE(UnzipAll(archive, dir / "out")) << name;
    EXPECT_EQ(ReadFile(dir / "out/ok.txt"), "fine") << name;  // what came before stays
    EXPECT_FALSE(fs::exists(dir / "escaped.txt")) << name;
    EXPECT_FALSE(fs::exists(dir / "escaped-dir")) << name;
    EXPECT_FALSE(fs::exists("/escaped-abs.txt")) << name;
  }
}

TEST(UnzipAll, DotsInsideNamesAreNoEscape) {
  TempDir dir;
  // The dots are part of longer names here, so a plain search for .. would refuse them wrongly.
  // The folder entry comes first because a file entry without its folder fails, as a later test
  // shows.
  BuildArchive(dir / "a.zip", {{"v1..2/", ""}, {"v1..2/x..y.txt", "ok"}});
  EXPECT_TRUE(UnzipAll(dir / "a.zip", dir / "out"));
  EXPECT_EQ(ReadFile(dir / "out/v1..2/x..y.txt"), "ok");
}

TEST(UnzipAll, TruncatedArchiveFailsAtOnce) {
  TempDir dir;
  std::string big;
  // Changing numbers keep the text from shrinking to a few bytes when it is compressed, so half of
  // the archive is still a sizeable piece. The cut removes the central directory, which stands at
  // the end.
  for (int i = 0; big.size() < 100000; ++i) big += std::to_string(i * 7919) + ",";
  BuildArchive(dir / "full.zip", {{"big.txt", big}});
  const std::string bytes = ReadFile(dir / "full.zip");
  WriteFile(dir / "cut.zip", bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(UnzipAll(dir / "cut.zip", dir / "out"));
}

TEST(UnzipAll, EntryShorterThanItsRecordedSizeFails) {
  TempDir dir;
  WriteFile(dir / "short.zip", ShortEntryArchive("a.txt", "12345", 1000));
  EXPECT_FALSE(UnzipAll(dir / "short.zip", dir / "out"));
}

TEST(UnzipAll, CompressedEntryThatEndsEarlyFails) {
  // A deflated entry whose headers claim a larger size than its data gives:
  // the data runs out before the size is reached.
  TempDir dir;
  BuildArchive(dir / "a.zip", {{"a.txt", std::string(5000, 'z')}});
  std::string bytes = ReadFile(dir / "a.zip");
  auto patch = [&](const std::string& signature, size_t sizeOffset) {
    const size_t at = bytes.find(signature);
    ASSERT_NE(at, std::string::npos);
    // 9000 is more than the 5000 bytes the entry really unpacks to; it is written as 28 23 00 00.
    // Both headers are patched so that they still agree.
    const uint32_t claimed = 9000;
    for (int i = 0; i < 4; ++i) bytes[at + sizeOffset + i] = static_cast<char>((claimed >> (8 * i)) & 0xff);
  };
  patch(std::string("PK\x03\x04", 4), 22);  // local header: uncompressed size
  patch(std::string("PK\x01\x02", 4), 24);  // central directory: uncompressed size
  WriteFile(dir / "long.zip", bytes);
  EXPECT_FALSE(UnzipAll(dir / "long.zip", dir / "out"));
}

TEST(UnzipAll, FileEntryWithoutItsFolderFailsAfterBoundedTries) {
  TempDir dir;
  // There is no entry for nofolder/ itself, and UnzipAll reports failure instead of making the
  // folder. A retry without a limit would hang this test.
  BuildArchive(dir / "a.zip", {{"nofolder/a.txt", "data"}});
  EXPECT_FALSE(UnzipAll(dir / "a.zip", dir / "out"));
}

TEST(UnzipAll, MissingOrNonZipArchiveFails) {
  TempDir dir;
  EXPECT_FALSE(UnzipAll(dir / "missing.zip", dir / "out"));
  WriteFile(dir / "text.zip", "this is not an archive");
  EXPECT_FALSE(UnzipAll(dir / "text.zip", dir / "out"));
}

}  // namespace
