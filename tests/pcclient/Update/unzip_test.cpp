// The updater's unpacking, in this process: the names and modes files get,
// and that a failure of any kind leaves the console folder as it was. How
// entry names are read and where they may go is the zip library's
// (tests/base/zip_test.cpp).
#include "pcclient/Update/unzip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pcclient/Update/stagedinstall.h"
#include "pcclient/common/processlog.h"
#include "tests/support/zipwriter.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Folder;
using testsupport::MakeZip;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::UnixFile;
using testsupport::ZipEntry;

const std::string kGbkName = "\xca\xd4\xbe\xed/\xcb\xb5\xc3\xf7.txt";  // 试卷/说明.txt in GBK

// Everything below a folder: path -> kind, permission bits and content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string path = fs::relative(e.path(), root).string();
    const auto perms = static_cast<unsigned>(fs::symlink_status(e.path()).permissions());
    if (e.is_symlink()) {
      files[path] = "link";
    } else if (e.is_directory()) {
      files[path] = "folder " + std::to_string(perms);
    } else {
      files[path] = "file " + std::to_string(perms) + " " + ReadFile(e.path().string());
    }
  }
  return files;
}

unsigned PermissionsOf(const std::string& path) { return static_cast<unsigned>(fs::status(path).permissions()); }

class UnzipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(console_ / "update");
    RestartLog();
  }
  // An empty log from here on.
  void RestartLog() {
    smallprog::CloseProcessLog();
    fs::remove(logs_ / "update.teacher.log");
    ASSERT_TRUE(smallprog::OpenProcessLog(logs_ / "update.teacher.log", false));
  }
  void TearDown() override { smallprog::CloseProcessLog(); }

  // Unpacks the archive as update/teacher.zip of the console folder.
  bool Unpack(const std::vector<ZipEntry>& entries) { return UnpackBytes(MakeZip(entries)); }
  bool UnpackBytes(const std::string& archive) {
    testsupport::WriteFile(Console("update/teacher.zip"), archive);
    return vidura::UnzipToDir(Console("update/teacher.zip"), console_.path());
  }
  std::string Console(const std::string& name) const { return console_ / name; }
  std::string Log() {
    smallprog::CloseProcessLog();
    return ReadFile(logs_ / "update.teacher.log");
  }
  // Lines of the log that contain text.
  std::vector<std::string> LogLinesWith(const std::string& text) {
    std::vector<std::string> lines;
    const std::string log = Log();
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      if (line.find(text) != std::string::npos) lines.push_back(line.substr(line.find("] ") + 2));
      start = end + 2;
    }
    return lines;
  }

  TempDir console_;
  TempDir logs_;
};

TEST_F(UnzipTest, FilesGetTheirNamesFoldersAndModesFromTheArchive) {
  ZipEntry windowsFile;  // made on Windows: no mode of its own
  windowsFile.name = "data.txt";
  windowsFile.data = "data";
  ZipEntry gbk;
  gbk.name = kGbkName;
  gbk.data = "说明";
  ZipEntry flagged = UnixFile("资源/图.txt", "图");
  flagged.utf8_flag = true;
  ASSERT_TRUE(Unpack({Folder("res"), UnixFile("res/a.xml", "<a/>", 0640), UnixFile("Vureziva.exe", "exe", 0644),
                      UnixFile("bin/tool", "#!tool", 0750), windowsFile, gbk, flagged, UnixFile("setid", "x", 06755),
                      UnixFile("shared.txt", "x", 0666)}));

  EXPECT_EQ(ReadFile(Console("res/a.xml")), "<a/>");
  EXPECT_EQ(PermissionsOf(Console("res/a.xml")), 0640u);
  EXPECT_EQ(ReadFile(Console("bin/tool")), "#!tool");  // its folder had no entry of its own
  EXPECT_EQ(PermissionsOf(Console("bin/tool")), 0750u);
  EXPECT_EQ(PermissionsOf(Console("data.txt")), 0644u);
  EXPECT_EQ(ReadFile(Console("试卷/说明.txt")), "说明");
  EXPECT_EQ(ReadFile(Console("资源/图.txt")), "图");
  EXPECT_EQ(PermissionsOf(Console("setid")), 0755u);       // never set-id bits from a package
  EXPECT_EQ(PermissionsOf(Console("shared.txt")), 0644u);  // nor writable by others
  EXPECT_EQ(LogLinesWith("创建解压目录"), std::vector<std::string>{"创建解压目录 dir->res/"});
  const std::vector<std::string> unpacked = LogLinesWith("成功解压并替换文件");
  ASSERT_EQ(unpacked.size(), 8u);
  EXPECT_EQ(unpacked[0], "成功解压并替换文件 i->1 st.name->res/a.xml");
  EXPECT_EQ(unpacked[1], "成功解压并替换文件 i->2 st.name->Vureziva.exe");
  EXPECT_EQ(unpacked[4], "成功解压并替换文件 i->5 st.name->试卷/说明.txt");
  // Only the package is left in the update folder: no work folder stays.
  EXPECT_EQ(Snapshot(Console("update")).size(), 1u);
}

TEST_F(UnzipTest, TheConsoleProgramIsAlwaysExecutable) {
  ZipEntry windowsConsole;
  windowsConsole.name = "Vureziva";
  windowsConsole.data = "console";
  ZipEntry windowsOther = windowsConsole;
  windowsOther.name = "tools/Vureziva";
  ASSERT_TRUE(Unpack({windowsConsole, windowsOther}));
  EXPECT_EQ(PermissionsOf(Console("Vureziva")), 0755u);
  EXPECT_EQ(PermissionsOf(Console("tools/Vureziva")), 0644u);
  ASSERT_TRUE(Unpack({UnixFile("Vureziva", "console", 0600)}));
  EXPECT_EQ(PermissionsOf(Console("Vureziva")), 0700u);
}

// A package made on Windows carries no modes: a replaced file keeps its own
// (so the scoring process and the updater stay executable), a new program,
// library or script becomes executable, anything else 0644.
TEST_F(UnzipTest, APackageWithoutModesKeepsProgramsExecutable) {
  const std::string elf = std::string("\177ELF\2\1\1", 7) + std::string(64, '\0');
  auto windowsFile = [](std::string name, std::string data) {
    ZipEntry entry;  // unix_mode stays -1
    entry.name = std::move(name);
    entry.data = std::move(data);
    return entry;
  };
  struct Case {
    const char* name;
    int oldMode;  // -1: a new file
    std::string data;
    unsigned expected;
  } cases[] = {
      {"Davizevo", 0755, elf + "new scoring", 0755},
      {"Vidura", 0755, elf + "new updater", 0755},
      {"res/tool", 0750, "not a program any more", 0750},
      {"private.ini", 0600, "[a]", 0600},
      {"readme.txt", 0644, elf, 0644},  // a replaced file's mode is kept either way
      {"DavuveRo", -1, elf + "new installer", 0755},
      {"lib/libvoxem.so", -1, elf + "library", 0755},
      {"bin/start.sh", -1, "#!/bin/sh\nexit 0\n", 0755},
      {"res/xml/new.xml", -1, "<new/>", 0644},
      {"empty.txt", -1, "", 0644},
      {"short.bin", -1, "\177E", 0644},
  };
  std::vector<ZipEntry> entries;
  for (const Case& c : cases) {
    if (c.oldMode >= 0) {
      testsupport::WriteFile(Console(c.name), "old");
      fs::permissions(Console(c.name), fs::perms(c.oldMode));
    }
    entries.push_back(windowsFile(c.name, c.data));
  }
  ASSERT_TRUE(Unpack(entries));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadFile(Console(c.name)), c.data);
    EXPECT_EQ(PermissionsOf(Console(c.name)), c.expected);
  }
}

TEST_F(UnzipTest, ReplacesFilesAndAnEmptyArchiveChangesNothing) {
  testsupport::WriteFile(Console("data.txt"), "old");
  ASSERT_TRUE(Unpack({UnixFile("data.txt", "new")}));
  EXPECT_EQ(ReadFile(Console("data.txt")), "new");
  testsupport::WriteFile(Console("update/teacher.zip"), MakeZip({}));
  const auto before = Snapshot(console_.path());
  ASSERT_TRUE(vidura::UnzipToDir(Console("update/teacher.zip"), console_.path()));
  EXPECT_EQ(Snapshot(console_.path()), before);
}

// A package that fails at any point, early or late, leaves every file of the
// folder as it was - also those it would have replaced before the failure.
TEST_F(UnzipTest, AFailedPackageLeavesTheFolderAsItWas) {
  TempDir outside;
  ZipEntry badChecksum = UnixFile("zz.bin", "checked data");
  badChecksum.bad_checksum = true;
  ZipEntry link = UnixFile("link", "/etc/passwd");
  link.unix_mode = 0120777;
  ZipEntry badName;
  badName.name = "\xff\xfe.txt";
  badName.data = "x";
  struct Case {
    const char* what;
    std::vector<ZipEntry> last;  // after the good entries
    std::string logged;
  } cases[] = {
      {"parent level",
       {UnixFile("../" + fs::path(outside.path()).filename().string() + "/x", "x")},
       "路径超出更新目录"},
      {"absolute", {UnixFile(outside / "abs.txt", "x")}, "路径超出更新目录"},
      {"level up inside", {UnixFile("res/../../escape.txt", "x")}, "路径超出更新目录"},
      {"backslashes", {UnixFile("..\\escape.txt", "x")}, "路径超出更新目录"},
      {"drive", {UnixFile("C:/escape.txt", "x")}, "路径超出更新目录"},
      {"work folder", {UnixFile("update/.vidura-1-1/x", "x")}, "路径超出更新目录"},
      {"undecodable name", {badName}, "文件名无法识别"},
      {"checksum", {badChecksum}, "解压更新包出错 zip_fread"},
      {"link", {link}, "不是普通文件"},
      {"twice", {UnixFile("dup.txt", "1"), UnixFile("dup.txt", "2")}, "打开更新包失败"},
      {"file over a folder", {UnixFile("taken", "x")}, "更新文件移入失败，已还原 目标是目录"},
      {"file below a file", {UnixFile("plain.txt/x", "x")}, "更新文件移入失败，已还原 不是目录"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestartLog();
    testsupport::WriteFile(Console("Vureziva"), "old console");
    fs::permissions(Console("Vureziva"), fs::perms(0755));
    testsupport::WriteFile(Console("data.txt"), "old data");
    testsupport::WriteFile(Console("res/a.xml"), "<old/>");
    testsupport::WriteFile(Console("taken/inside.txt"), "kept");
    testsupport::WriteFile(Console("plain.txt"), "plain");
    testsupport::WriteFile(Console("update/teacher.zip"), "");
    const auto before = Snapshot(console_.path());
    std::vector<ZipEntry> entries = {UnixFile("Vureziva", "new console", 0755),
                                     UnixFile("data.txt", "new data"),
                                     Folder("res"),
                                     UnixFile("res/a.xml", "<new/>"),
                                     Folder("added"),
                                     UnixFile("added/new.txt", "new")};
    entries.insert(entries.end(), c.last.begin(), c.last.end());
    const std::string archive = MakeZip(entries);
    EXPECT_FALSE(UnpackBytes(archive));
    testsupport::WriteFile(Console("update/teacher.zip"), "");
    EXPECT_EQ(Snapshot(console_.path()), before);
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_EQ(LogLinesWith(c.logged).size(), 1u) << Log();
  }
  RestartLog();
  EXPECT_FALSE(UnpackBytes("not a zip archive"));
  EXPECT_EQ(LogLinesWith("打开更新包失败").size(), 1u);
}

// A journal a killed run left: its steps are undone, a last line cut short
// by a failed write counts as a step never taken, and a journal that cannot
// be read keeps the folder and its work folder as they are, and keeps any
// update from going over them.
TEST_F(UnzipTest, AJournalLeftBehindIsUndoneOrKeptWhole) {
  struct Case {
    const char* what;
    std::string journal;
    bool undone;
  } cases[] = {
      {"whole", "R backup/0 data.txt\nD - added\nA - added/new.txt\n", true},
      {"cut short", "R backup/0 data.txt\nD - added\nA - added/new.txt\nR backup/1 da", true},
      {"unreadable", "R backup/0 data.txt\nX - added\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestartLog();
    const std::string work = Console("update/.vidura-1-1");
    fs::remove_all(work);
    fs::remove_all(Console("added"));
    testsupport::WriteFile(Console("data.txt"), "new data");
    testsupport::WriteFile(Console("added/new.txt"), "new");
    testsupport::WriteFile(work + "/backup/0", "old data");
    testsupport::WriteFile(work + "/journal", c.journal);
    EXPECT_EQ(vidura::UndoUnfinishedMoves(console_.path()), c.undone);
    EXPECT_EQ(vidura::HasUnfinishedMove(console_.path()), !c.undone);
    if (c.undone) {
      EXPECT_EQ(ReadFile(Console("data.txt")), "old data");
      EXPECT_FALSE(fs::exists(Console("added")));
      EXPECT_FALSE(fs::exists(work));
      EXPECT_EQ(LogLinesWith("上次未完成的更新已还原").size(), 1u);
      continue;
    }
    testsupport::WriteFile(Console("update/teacher.zip"), "");
    const auto before = Snapshot(console_.path());
    EXPECT_FALSE(Unpack({UnixFile("data.txt", "newer data")}));
    testsupport::WriteFile(Console("update/teacher.zip"), "");
    EXPECT_EQ(Snapshot(console_.path()), before);
    EXPECT_EQ(LogLinesWith("上次未完成的更新未能还原").size(), 3u);  // once here, twice in the unpacking
  }
}

// A killed run's move is undone before the package is looked at: a package
// that is missing or cut short leaves the old console whole, not mixed.
TEST_F(UnzipTest, AKilledRunIsUndoneWhateverThePackage) {
  const std::string whole = MakeZip({UnixFile("data.txt", "newer data")});
  struct Case {
    const char* what;
    bool present;
    std::string package;
  } cases[] = {
      {"missing", false, ""},
      {"cut short", true, whole.substr(0, whole.size() / 2)},
      {"empty", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestartLog();
    const std::string work = Console("update/.vidura-1-1");
    fs::remove_all(work);
    fs::remove_all(Console("added"));
    fs::remove(Console("update/teacher.zip"));
    testsupport::WriteFile(Console("data.txt"), "new data");
    testsupport::WriteFile(Console("added/new.txt"), "new");
    testsupport::WriteFile(work + "/backup/0", "old data");
    testsupport::WriteFile(work + "/journal", "R backup/0 data.txt\nD - added\nA - added/new.txt\n");
    if (c.present) testsupport::WriteFile(Console("update/teacher.zip"), c.package);
    EXPECT_FALSE(vidura::UnzipToDir(Console("update/teacher.zip"), console_.path()));
    EXPECT_FALSE(vidura::HasUnfinishedMove(console_.path()));
    EXPECT_EQ(ReadFile(Console("data.txt")), "old data");
    EXPECT_FALSE(fs::exists(Console("added")));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(LogLinesWith("上次未完成的更新已还原").size(), 1u) << Log();
    EXPECT_EQ(LogLinesWith("打开更新包失败").size(), 1u);
  }
}

}  // namespace
