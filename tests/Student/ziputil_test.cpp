/*
 * Checks unpacking, packing and MD5 over real files, with a temporary folder for each test or
 * case. MakeZip writes archives through libzip itself, so that names such as ../evil.txt reach
 * UnzipFile as given. ZipDir is checked by unpacking its result with UnzipFile, so a fault in
 * unpacking can also fail the packing test.
 */
#include "Student/ziputil.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>

#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// A zip written here entry by entry, names taken as given.
void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
  ASSERT_TRUE(z);
  for (const auto& [name, data] : entries) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    // The last argument of zip_source_buffer hands the buffer to libzip, which releases it with
    // free, so it must come from malloc. It is read as late as zip_close and cannot be a local.
    // The extra byte avoids a zero-sized request for empty data.
    auto* copy = static_cast<char*>(malloc(data.size() + 1));
    memcpy(copy, data.data(), data.size());
    zip_source_t* s = zip_source_buffer(z, copy, data.size(), 1);
    ASSERT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_RAW), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

TEST(StudentZip, UnzipsFoldersThenTheirFiles) {
  TempDir dir;
  MakeZip(dir / "123.zip", {{"media/", ""}, {"media/1.mp3", "abc"}, {"index.html", "<html>"}});
  ASSERT_TRUE(UnzipFile(dir / "123.zip", dir / "123"));
  EXPECT_EQ(dir.Read("123/media/1.mp3"), "abc");
  EXPECT_EQ(dir.Read("123/index.html"), "<html>");
}

TEST(StudentZip, RefusesNamesThatLeaveTheFolder) {
  // The target out/inner lies two levels down, so a name that climbs one level would land at
  // out/evil.txt, still inside the temporary folder where the test can look. Backslashes and drive
  // letters are refused as well. ok.txt comes first, so unpacking entry by entry would already
  // have written it.
  for (const std::string bad : {"../evil.txt", "a/../../evil.txt", "/tmp/evil.txt", "..\\evil.txt", "C:/evil.txt"}) {
    TempDir dir;
    MakeZip(dir / "p.zip", {{"ok.txt", "fine"}, {bad, "bad"}});
    EXPECT_FALSE(UnzipFile(dir / "p.zip", dir / "out/inner")) << bad;
    EXPECT_FALSE(fs::exists(dir / "out/inner/ok.txt")) << "nothing is written before the check: " << bad;
    EXPECT_FALSE(fs::exists(dir / "out/evil.txt")) << bad;
    EXPECT_FALSE(fs::exists(dir / "evil.txt")) << bad;
  }
  // Two dots within a longer name are allowed; they do not climb.
  EXPECT_TRUE(IsSafeEntryName("a..b/c"));
  EXPECT_TRUE(IsSafeEntryName("media/1.mp3"));
}

TEST(StudentZip, ADamagedPackageFailsCleanly) {
  TempDir dir;
  // The text begins with a zip entry's signature but has no central directory, so a look at the
  // first bytes alone would not reject it.
  dir.Write("bad.zip", "PK\x03\x04 not really a zip");
  EXPECT_FALSE(UnzipFile(dir / "bad.zip", dir / "out"));
  EXPECT_FALSE(UnzipFile(dir / "missing.zip", dir / "out"));
}

TEST(StudentZip, ZipsFilesAtTheTopAndFoldersUnderTheirName) {
  TempDir dir;
  dir.Write("src/1.wav", "wave");
  dir.Write("src/1.txt", "text");
  dir.Write("answers/a.txt", "A");
  // An existing file that is not a zip must be replaced, not opened and added to.
  dir.Write("out.zip", "old content");
  ASSERT_TRUE(ZipDir(dir / "out.zip", {dir / "src/1.wav", dir / "src/1.txt", dir / "answers"}));
  ASSERT_TRUE(UnzipFile(dir / "out.zip", dir / "x"));
  EXPECT_EQ(dir.Read("x/1.wav"), "wave");
  EXPECT_EQ(dir.Read("x/1.txt"), "text");
  EXPECT_EQ(dir.Read("x/answers/a.txt"), "A");
  EXPECT_FALSE(ZipDir(dir / "y.zip", {dir / "src/missing.txt"}));
}

TEST(StudentZip, Md5OfWholeAndMiddle) {
  TempDir dir;
  dir.Write("empty", "");
  dir.Write("abc", "abc");
  EXPECT_EQ(FileMd5Hex(dir / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(FileMd5Hex(dir / "abc"), "900150983cd24fb0d6963f7d28e17f72");
  // A length of 16 takes the middle of the 32 digits: 8 are skipped at each end, here 90015098 and
  // 28e17f72.
  EXPECT_EQ(FileMd5Hex(dir / "abc", 16), "3cd24fb0d6963f7d");
  // An unsupported length gives an empty string, as a missing file does; an empty file still has a
  // digest.
  EXPECT_EQ(FileMd5Hex(dir / "abc", 20), "");
  EXPECT_EQ(FileMd5Hex(dir / "nothing"), "");
}

}  // namespace
