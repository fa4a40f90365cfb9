#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/process.h"
#include "platform/win/profile.h"
#include "temp_dir.h"

namespace {

// One file with most of what the reader must cope with.
const char kFixture[] =
    "\xEF\xBB\xBF"
    "orphan=before any section\r\n"
    "[Config]\r\n"
    "Port = 7000 \r\n"
    "empty=\r\n"
    "; port=1\r\n"
    "this line is malformed\r\n"
    "=no key\r\n"
    "[broken\r\n"
    "quoted=\"  spaced  \"\r\n"
    "path=C:\\a=b\r\n"
    "name=中文名\r\n"
    "\r\n"
    "[config]\r\n"
    "port=9999\r\n"
    "late=only in the second copy\r\n";

TEST(WinProfile, ReadsWithWindowsRules) {
  TempDir dir;
  std::string file = dir.Write("history.ini", kFixture);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"config", "port", "7000"},  // names ignore case; first section wins; blanks dropped
      {"CONFIG", "PORT", "7000"},
      {"Config", "empty", ""},             // stored empty stays empty (not the default)
      {"Config", "quoted", "  spaced  "},  // quotes removed, inner blanks kept
      {"Config", "path", "C:\\a=b"},       // the first "=" splits
      {"Config", "name", "中文名"},
      {"Config", "this line is malformed", "DEF"},  // skipped
      {"Config", "", "DEF"},
      {"Config", "; port", "DEF"},  // comment
      {"Config", "late", "DEF"},    // only in the second [config]
      {"Config", "orphan", "DEF"},
      {"missing", "port", "DEF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadProfileString(file, c.section, c.key, "DEF"), c.expected) << c.section << "/" << c.key;
  }
  EXPECT_EQ(ReadProfileString(dir.File("absent.ini"), "Config", "port", "DEF"), "DEF");
  EXPECT_EQ(ReadProfileKeys(file, "config"), (std::vector<std::string>{"Port", "empty", "quoted", "path", "name"}));
}

TEST(WinProfile, WindowsShapedCallsCutAndList) {
  TempDir dir;
  std::string file = dir.Write("v.ini", "[a]\nlong=0123456789\nn=42\nbad=x1\n[b]\n");
  char buf[8];
  EXPECT_EQ(GetPrivateProfileString("a", "long", "", buf, sizeof buf, file.c_str()), 7u);
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(GetPrivateProfileString("a", "none", "dflt", buf, sizeof buf, file.c_str()), 4u);
  EXPECT_STREQ(buf, "dflt");
  char list[64];
  DWORD n = GetPrivateProfileString("a", nullptr, "", list, sizeof list, file.c_str());
  EXPECT_EQ(std::string(list, n), std::string("long\0n\0bad\0", 11));
  n = GetPrivateProfileString(nullptr, nullptr, "", list, sizeof list, file.c_str());
  EXPECT_EQ(std::string(list, n), std::string("a\0b\0", 4));
  EXPECT_EQ(GetPrivateProfileInt("a", "n", 5, file.c_str()), 42u);
  EXPECT_EQ(GetPrivateProfileInt("a", "bad", 5, file.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileInt("a", "none", 5, file.c_str()), 5u);
}

// A list that does not fit is cut: the last item that starts is cut short,
// two NULs end the buffer and the result is size - 2. Nothing is written
// past the buffer, also when an item ends right before its last byte.
TEST(WinProfile, ListsCutToTheBufferWithTwoNuls) {
  TempDir dir;
  std::string file = dir.Write("cut.ini", "[]\na2c=\nx=\n");
  struct Case {
    DWORD size;
    std::string expected;
    DWORD result;
  } cases[] = {
      {1, std::string("\0", 1), 0},        {2, std::string("\0\0", 2), 0},       {3, std::string("a\0\0", 3), 1},
      {4, std::string("a2\0\0", 4), 2},    {5, std::string("a2c\0\0", 5), 3},     // "a2c" ends at size - 1
      {6, std::string("a2c\0\0\0", 6), 4}, {7, std::string("a2c\0x\0\0", 7), 6},  // fits
  };
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, 0x7F, sizeof buf);
    EXPECT_EQ(GetPrivateProfileString("", nullptr, "", buf, c.size, file.c_str()), c.result) << c.size;
    EXPECT_EQ(std::string(buf, c.size), c.expected) << c.size;
    EXPECT_EQ(std::string(buf + c.size, sizeof buf - c.size), std::string(sizeof buf - c.size, '\x7F'))
        << "written past a buffer of " << c.size;
  }
}

TEST(WinProfile, WritesKeepEverythingElseByteForByte) {
  TempDir dir;
  std::string file = dir.Write("h.ini",
                               "; kept comment\r\n"
                               "[Config]\r\n"
                               "Port=1\r\n"
                               "junk line\r\n"
                               "ip=1.2.3.4\r\n"
                               "\r\n"
                               "[other]\r\n"
                               "x=1\r\n");
  EXPECT_TRUE(WriteProfileString(file, "config", "PORT", "7001"));  // stored spelling kept
  EXPECT_TRUE(WriteProfileString(file, "CONFIG", "upload", "1"));   // after the last key
  EXPECT_TRUE(WriteProfileString(file, "new", "k", " v "));         // new section at the end
  EXPECT_EQ(dir.Read("h.ini"),
            "; kept comment\r\n"
            "[Config]\r\n"
            "Port=7001\r\n"
            "junk line\r\n"
            "ip=1.2.3.4\r\n"
            "upload=1\r\n"
            "\r\n"
            "[other]\r\n"
            "x=1\r\n"
            "[new]\r\n"
            "k= v \r\n");
  EXPECT_EQ(ReadProfileString(file, "new", "k"), "v");
  EXPECT_TRUE(WritePrivateProfileString("config", "ip", nullptr, file.c_str()));
  EXPECT_TRUE(WritePrivateProfileString("other", nullptr, nullptr, file.c_str()));
  EXPECT_EQ(dir.Read("h.ini"),
            "; kept comment\r\n"
            "[Config]\r\n"
            "Port=7001\r\n"
            "junk line\r\n"
            "upload=1\r\n"
            "\r\n"
            "[new]\r\n"
            "k= v \r\n");
}

// Blanks around names are dropped on the way in, by readers and writers
// alike: a key reads back under the very names it was written with.
TEST(WinProfile, KeyReadsBackUnderTheNamesItWasWrittenWith) {
  TempDir dir;
  std::string file = dir.File("names.ini");
  ASSERT_TRUE(WriteProfileString(file, " Config\t", "\tPort ", "7001"));
  EXPECT_EQ(dir.Read("names.ini"), "[Config]\nPort=7001\n");
  EXPECT_EQ(ReadProfileString(file, " Config\t", "\tPort ", "DEF"), "7001");
  EXPECT_EQ(ReadProfileKeys(file, " Config\t"), std::vector<std::string>{"Port"});
  char buf[16];
  EXPECT_EQ(GetPrivateProfileString(" config ", " port ", "", buf, sizeof buf, file.c_str()), 4u);
  EXPECT_STREQ(buf, "7001");
  EXPECT_EQ(GetPrivateProfileInt(" config ", " port ", 5, file.c_str()), 7001u);
}

TEST(WinProfile, CreatesTheFileButRefusesTextThatWouldBreakIt) {
  TempDir dir;
  std::string file = dir.File("new.ini");
  EXPECT_TRUE(DeleteProfileKey(file, "a", "b"));  // nothing to delete: no file made
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(WriteProfileString(file, "s", "k", "v"));
  EXPECT_EQ(dir.Read("new.ini"), "[s]\nk=v\n");
  EXPECT_FALSE(WriteProfileString(file, "s", "k", "two\nlines"));
  EXPECT_FALSE(WriteProfileString(file, "s", "a=b", "v"));
  EXPECT_FALSE(WriteProfileString(file, "s]", "k", "v"));
  EXPECT_FALSE(WriteProfileString(file, "s", "", "v"));
  EXPECT_FALSE(WriteProfileString(dir.File("no/such/folder.ini"), "s", "k", "v"));
  EXPECT_EQ(dir.Read("new.ini"), "[s]\nk=v\n");
}

// A file that cannot be read (here a folder of that name) reads as the
// defaults and refuses writes, as the Windows calls do: never an exception.
TEST(WinProfile, AnUnreadableFileGivesTheDefaultsAndRefusesWrites) {
  TempDir dir;
  const std::string folder = dir.File("upload.ini");
  std::filesystem::create_directories(folder);
  std::vector<std::string> keys{"x"};
  EXPECT_NO_THROW(keys = ReadProfileKeys(folder, "upload"));
  EXPECT_TRUE(keys.empty());
  std::string value;
  EXPECT_NO_THROW(value = ReadProfileString(folder, "upload", "finish", "dflt"));
  EXPECT_EQ(value, "dflt");
  char buf[16] = "garbage";
  DWORD n = 99;
  EXPECT_NO_THROW(n = GetPrivateProfileString("upload", "finish", "d", buf, sizeof buf, folder.c_str()));
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(buf, "d");
  UINT number = 0;
  EXPECT_NO_THROW(number = GetPrivateProfileInt("upload", "total", 7, folder.c_str()));
  EXPECT_EQ(number, 7u);
  BOOL written = TRUE;
  EXPECT_NO_THROW(written = WritePrivateProfileString("upload", "finish", "0", folder.c_str()));
  EXPECT_EQ(written, FALSE);
  EXPECT_NO_THROW(written = WritePrivateProfileString("upload", "finish", nullptr, folder.c_str()));
  EXPECT_EQ(written, FALSE);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(WinProfile, ConcurrentWritersFromTwoProcessesAndThreadsLoseNoKey) {
  TempDir dir;
  std::string file = dir.Write("shared.ini", "[shared]\nseed=1\n");
  constexpr int kEach = 150;
  ProcessId a = SpawnProcess(INI_WRITER_PATH, {file, "a", std::to_string(kEach)});
  ProcessId b = SpawnProcess(INI_WRITER_PATH, {file, "b", std::to_string(kEach)});
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  std::thread local([&] {
    for (int i = 0; i < kEach; ++i) ASSERT_TRUE(WriteProfileString(file, "shared", "t" + std::to_string(i), "v"));
  });
  for (int i = 0; i < kEach; ++i) ASSERT_TRUE(WriteProfileString(file, "shared", "m" + std::to_string(i), "v"));
  local.join();
  int code_a = -1, code_b = -1;
  ASSERT_TRUE(WaitProcess(a, 60000, &code_a));
  ASSERT_TRUE(WaitProcess(b, 60000, &code_b));
  EXPECT_EQ(code_a, 0);
  EXPECT_EQ(code_b, 0);
  std::vector<std::string> keys = ReadProfileKeys(file, "shared");
  EXPECT_EQ(keys.size(), 1u + 4 * kEach);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kEach; ++i) {
      ASSERT_EQ(ReadProfileString(file, "shared", prefix + std::to_string(i)), "v" + std::to_string(i)) << prefix << i;
    }
  }
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
