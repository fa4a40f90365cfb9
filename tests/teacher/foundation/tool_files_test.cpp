/*
 * Checks the file helpers on small trees built in temporary folders: making folders, listing,
 * copying and deleting, and then the program's own folder and the test for plain file names. A
 * test sets up its tree, calls one helper and compares both the returned value and what is left on
 * disk. Links, hidden names and files standing where a folder is needed get cases of their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "teacher/foundation/tool.h"
#include "tests/teacher/foundation/tempdir.h"

namespace fs = std::filesystem;

namespace {

TEST(CreateDirs, CreatesEveryMissingLevel) {
  TempDir dir;
  fs::create_directory(dir / "a");
  EXPECT_TRUE(CreateDirs(dir / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(CreateDirs(dir / "a/b/c"));  // already there
  // Doubled and trailing slashes do not count as levels: this makes x and x/y.
  EXPECT_TRUE(CreateDirs(dir / "x//y/"));
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
  EXPECT_FALSE(CreateDirs(""));
}

TEST(CreateDirs, FailsBelowAFile) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  EXPECT_FALSE(CreateDirs(dir / "file/sub"));
}

TEST(ListFiles, FolderThenItsFilesAndHiddenNamesLeftOut) {
  TempDir dir;
  const std::string root = dir / "root";
  // No folder is made beforehand: the test relies on WriteFile to create root, and root/sub two
  // lines down.
  WriteFile(root + "/a.txt", "a");
  WriteFile(root + "/.hidden", "h");
  WriteFile(root + "/sub/b.txt", "b");
  std::vector<std::string> list = ListFiles(root);
  // Five entries exist; .hidden is left out, which leaves four. The indexes below also fix the
  // order, with a folder ahead of its contents.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], root);
  EXPECT_EQ(list[1], root + "/a.txt");
  EXPECT_EQ(list[2], root + "/sub");
  EXPECT_EQ(list[3], root + "/sub/b.txt");
  EXPECT_TRUE(ListFiles(dir / "missing").empty());
}

TEST(ListFiles, ALinkBackUpTheTreeIsNotWalked) {
  TempDir dir;
  WriteFile(dir / "root/a.txt", "a");
  // Following this link would lead from root/loop back into root without end, so it is listed as
  // an entry and not entered.
  fs::create_directory_symlink(dir / "root", dir / "root/loop");
  const std::vector<std::string> list = ListFiles(dir / "root");
  EXPECT_EQ(list.size(), 3u);  // root, a.txt and the link itself
}

TEST(FileExists, FilesAndFolders) {
  TempDir dir;
  WriteFile(dir / "f", "");
  EXPECT_TRUE(FileExists(dir / "f"));
  EXPECT_TRUE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(dir / "none"));
  EXPECT_FALSE(FileExists(""));
}

TEST(CopyFileTo, FolderTreeWithEmptyFoldersAndOverwrite) {
  TempDir dir;
  const std::string src = dir / "src";
  const std::string dst = dir / "dst";
  WriteFile(src + "/one.txt", "new one");
  WriteFile(src + "/deep/two.txt", "two");
  fs::create_directories(src + "/empty");
  WriteFile(dst + "/one.txt", "old one");
  // The contents of src land directly in dst, not in dst/src, and dst may already exist.
  EXPECT_TRUE(CopyFileTo(src, dst));
  EXPECT_EQ(ReadFile(dst + "/one.txt"), "new one");
  EXPECT_EQ(ReadFile(dst + "/deep/two.txt"), "two");
  EXPECT_TRUE(fs::is_directory(dst + "/empty"));
}

TEST(CopyFileTo, SingleFileIntoAFolderThatDoesNotExistYet) {
  TempDir dir;
  WriteFile(dir / "pack.zip", "zip bytes");
  // The target names a folder even when nothing is there yet, so the file keeps its name inside
  // it.
  EXPECT_TRUE(CopyFileTo(dir / "pack.zip", dir / "out/inner"));
  EXPECT_EQ(ReadFile(dir / "out/inner/pack.zip"), "zip bytes");
}

TEST(CopyFileTo, ReportsFailures) {
  TempDir dir;
  WriteFile(dir / "a.txt", "a");
  WriteFile(dir / "blocker", "a file where a folder should be");
  EXPECT_FALSE(CopyFileTo("", dir.path()));
  EXPECT_FALSE(CopyFileTo(dir / "a.txt", ""));
  EXPECT_FALSE(CopyFileTo(dir / "missing", dir / "out"));
  // A missing source is noticed before the target folder is made.
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(CopyFileTo(dir / "a.txt", dir / "blocker"));

  // A tree whose target cannot hold one of its files.
  WriteFile(dir / "tree/x/y.txt", "y");
  // The copy would need copy/x as a folder, but a file has that name, so y.txt has no place and
  // the whole call reports failure.
  WriteFile(dir / "copy/x", "a file in place of the folder x");
  EXPECT_FALSE(CopyFileTo(dir / "tree", dir / "copy"));
}

TEST(DeleteFolderFiles, RemovesFilesAndKeepsFolders) {
  TempDir dir;
  const std::string root = dir / "root";
  WriteFile(root + "/a", "a");
  // Hidden files are deleted too, although ListFiles would not show them.
  WriteFile(root + "/.hidden", "h");
  WriteFile(root + "/sub/b", "b");
  ::chmod((root + "/sub").c_str(), 0755);
  EXPECT_EQ(DeleteFolderFiles(root), 0);
  EXPECT_TRUE(fs::is_directory(root + "/sub"));
  EXPECT_TRUE(fs::is_empty(root + "/sub"));
  EXPECT_FALSE(fs::exists(root + "/a"));
  EXPECT_FALSE(fs::exists(root + "/.hidden"));
  // -1 tells a folder that is not there from one that was emptied, which gives 0.
  EXPECT_EQ(DeleteFolderFiles(dir / "missing"), -1);
}

TEST(DeleteFolderFiles, DoesNotFollowALinkOutOfTheFolder) {
  TempDir dir;
  WriteFile(dir / "outside/keep.txt", "keep");
  WriteFile(dir / "root/a", "a");
  fs::create_directory_symlink(dir / "outside", dir / "root/link");
  // Walking through the link would delete keep.txt, which lies outside root; the fate of the link
  // itself is not checked.
  EXPECT_EQ(DeleteFolderFiles(dir / "root"), 0);
  EXPECT_EQ(ReadFile(dir / "outside/keep.txt"), "keep");
}

TEST(ProgramFolder, IsTheFolderOfThisExecutable) {
  // On Linux this link leads to the running binary, so the expected folder depends neither on the
  // working directory nor on how the program was started.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(GetExeDir(), fs::path(exe).parent_path().string());
}

}  // namespace

namespace {

// Names from replies, records and packages are joined to a folder only when
// they stay inside it.
TEST(IsPlainFileName, OnlyOneNameInsideItsFolder) {
  // The name is a std::string so that the case with a zero byte keeps all three of its characters.
  // Dots are refused only as the whole name or before a slash, so "a..b" passes. The bytes of the
  // Chinese name lie above 0x7f and are negative where char is signed, so a check for control
  // characters has to compare them as unsigned.
  const struct {
    std::string name;
    bool plain;
  } cases[] = {
      {"9001_E1_8801_7005_12.zip", true},
      {"答案包.zip", true},
      {"a..b", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x.zip", false},
      {"a/b", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"a\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
}

}  // namespace
