#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>

#include "platform/win/netinfo.h"
#include "platform/win/paths.h"
#include "platform/win/site.h"
#include "temp_dir.h"
#include "tests/support/wait.h"

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

TEST(WinSite, EnvironmentOverridesTheFileWhichOverridesTheDefault) {
  TempDir dir;
  std::string ini = dir.Write("site.ini", "[Site]\r\nweb_host = files.example\r\nempty=\r\n[other]\r\nca_file=x\r\n");
  ScopedEnv clear1("SITE_WEB_HOST", nullptr);
  ScopedEnv clear2("SITE_CA_FILE", nullptr);
  EXPECT_EQ(SiteSettingFrom(ini, "web_host", "d"), "files.example");
  EXPECT_EQ(SiteSettingFrom(ini, "WEB_HOST", "d"), "files.example");
  EXPECT_EQ(SiteSettingFrom(ini, "empty", "d"), "");     // stored empty is a value
  EXPECT_EQ(SiteSettingFrom(ini, "ca_file", "d"), "d");  // other sections do not count
  EXPECT_EQ(SiteSettingFrom(dir.File("missing.ini"), "web_host", "d"), "d");
  {
    ScopedEnv env("SITE_WEB_HOST", "127.0.0.1:8443");
    EXPECT_EQ(SiteSettingFrom(ini, "web_host", "d"), "127.0.0.1:8443");
    EXPECT_EQ(SiteSetting("web_host", "d"), "127.0.0.1:8443");
  }
  {
    ScopedEnv env("SITE_WEB_HOST", "");
    EXPECT_EQ(SiteSettingFrom(ini, "web_host", "d"), "");
  }
  ScopedEnv port("SITE_PORT_BASE", "7000");
  EXPECT_EQ(SiteSettingInt("port_base", 1), 7000);
  ScopedEnv bad("SITE_PORT_BASE", "70x");
  EXPECT_EQ(SiteSettingInt("port_base", 1), 1);
}

TEST(WinPaths, DesktopFollowsTheUserDirsFile) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  ScopedEnv config("XDG_CONFIG_HOME", dir.File("cfg").c_str());
  EXPECT_EQ(GetDesktopDir(), dir.path() + "/Desktop");
  std::filesystem::create_directories(dir.File("cfg"));
  dir.Write("cfg/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_DESKTOP_DIR=\"$HOME/桌面/\"\n");
  EXPECT_EQ(GetDesktopDir(), dir.path() + "/桌面");
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(GetDesktopDir(), "");
}

TEST(WinPaths, ProgramFolderFreeSpaceAndRuntimeFolder) {
  EXPECT_EQ(GetProgramDir() + "/" + GetProgramFileName(), GetProgramPath());
  EXPECT_TRUE(std::filesystem::is_directory(GetProgramDir()));
  TempDir dir;
  EXPECT_GT(GetFreeDiskBytes(dir.path()), 0);
  EXPECT_EQ(GetFreeDiskBytes(dir.File("missing")), -1);
  EXPECT_GE(GetFreeDiskGB(), 0);

  ScopedEnv run("VUDAZE_RUNTIME_DIR", dir.File("run").c_str());
  EXPECT_EQ(RuntimeDir(), dir.File("run"));
  struct stat st;
  ASSERT_EQ(stat(dir.File("run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Without a folder of its own the locks are the user's: the same folder for
// every program folder, in the user's private runtime folder.
TEST(WinPaths, RuntimeFolderIsTheUsersWhenNoneIsGiven) {
  TempDir dir;
  ScopedEnv none("VUDAZE_RUNTIME_DIR", nullptr);
  const std::string xdg = dir.File("xdg");
  ASSERT_TRUE(std::filesystem::create_directory(xdg));
  ASSERT_EQ(chmod(xdg.c_str(), 0700), 0);
  {
    ScopedEnv run("XDG_RUNTIME_DIR", (xdg + "/").c_str());
    EXPECT_EQ(RuntimeDir(), xdg + "/vudaze");
    EXPECT_TRUE(std::filesystem::is_directory(xdg + "/vudaze"));
  }
  // A runtime folder that others may enter is not used for locks.
  ASSERT_EQ(chmod(xdg.c_str(), 0755), 0);
  const std::string base = UserRuntimeBase();
  ASSERT_FALSE(base.empty());
  for (const char* value : {xdg.c_str(), static_cast<const char*>(nullptr), "", "/nonexistent"}) {
    ScopedEnv run("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(RuntimeDir(), base + "/vudaze") << (value ? value : "(unset)");
  }
}

size_t ThreadsOfThisProcess() {
  using std::filesystem::directory_iterator;
  return static_cast<size_t>(std::distance(directory_iterator("/proc/self/task"), directory_iterator()));
}

// The opener (a stand-in here that notes its argument and lingers) gets the
// target untouched, and the call leaves no thread behind to wait for it.
TEST(WinPaths, ShellOpenHandsTheTargetOnAndLeavesNoThreadBehind) {
  TempDir dir;
  const std::string opener =
      dir.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.part\" && mv \"$0.part\" \"$0.got\"\nsleep 3\n");
  ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
  const std::string path = dir.File("bin") + ":" + std::getenv("PATH");
  ScopedEnv withOpener("PATH", path.c_str());

  const size_t before = ThreadsOfThisProcess();
  const std::string target = "https://example.test/a b?x=\"1\"&y='2'";
  EXPECT_TRUE(ShellOpen(target));
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(opener + ".got"); }));
  EXPECT_EQ(dir.Read("bin/xdg-open.got"), target);

  EXPECT_FALSE(ShellOpen(""));
  ScopedEnv noOpener("PATH", "/nonexistent");
  EXPECT_FALSE(ShellOpen(target));
}

TEST(WinNetInfo, MacTextAndAdaptersWithoutLoopback) {
  const unsigned char mac[] = {0x00, 0x1a, 0x2B, 0xc3, 0xD4, 0xff};
  EXPECT_EQ(FormatMac(mac, 6), "00-1A-2B-C3-D4-FF");
  EXPECT_EQ(FormatMac(mac, 2, ':'), "00:1A");
  const std::regex mac_text("([0-9A-F]{2}-){5}[0-9A-F]{2}");
  for (const NetAdapter& a : GetNetAdapters()) {
    EXPECT_NE(a.name, "lo");
    EXPECT_TRUE(a.mac.empty() || std::regex_match(a.mac, mac_text)) << a.mac;
    if (a.ips.empty())
      EXPECT_EQ(a.ip, "0.0.0.0");
    else
      EXPECT_EQ(a.ip, a.ips.front());
  }
  for (const std::string& ip : GetLocalIpv4Addresses()) EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
}

}  // namespace
