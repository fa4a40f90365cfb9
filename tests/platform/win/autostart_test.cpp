#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/win/autostart.h"
#include "tests/support/tempdir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

TEST(AutostartEntry, ExecValueKeepsEveryPathWhole) {
  struct Case {
    std::vector<std::string> command;
    std::string exec;
  } cases[] = {
      {{"/opt/student/Wakerly", "-auto"}, R"("/opt/student/Wakerly" -auto)"},
      {{"/opt/my folder/Wakerly", "-auto"}, R"("/opt/my folder/Wakerly" -auto)"},
      {{"/p/W", "two words", ""}, R"("/p/W" "two words" "")"},
      // Inside quotes ", `, $ and \ take a backslash; the file's own string
      // escapes then double every backslash; % is doubled for the launcher.
      {{"/a\"b$c`d\\e%f"}, R"("/a\\"b\\$c\\`d\\\\e%%f")"},
      {{"/a\nb"}, R"("/a\nb")"},
  };
  for (const Case& c : cases) EXPECT_EQ(DesktopExecValue(c.command), c.exec) << c.exec;
}

class AutostartFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  void TearDown() override {
    const char* names[] = {"XDG_CONFIG_HOME", "HOME"};
    for (size_t i = 0; i < 2; ++i) {
      if (saved_[i])
        setenv(names[i], saved_[i]->c_str(), 1);
      else
        unsetenv(names[i]);
    }
  }
  TempDir dir_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(AutostartFolder, EntryGoesToTheUsersConfigurationFolder) {
  const std::string text =
      "[Desktop Entry]\nType=Application\nName=AppName\nExec=\"/x/Wakerly\" -auto\n"
      "NoDisplay=true\nTerminal=false\n";
  setenv("HOME", dir_.File("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
  EXPECT_EQ(WriteAutostartEntry("AppName", {"/x/Wakerly", "-auto"}), AutostartResult::kWritten);
  EXPECT_EQ(ReadFile(dir_.File("config/autostart/AppName.desktop")), text);

  // A relative XDG_CONFIG_HOME does not count; the home folder's .config does.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(AutostartEntryPath("AppName"), dir_.File("home/.config/autostart/AppName.desktop"));
  EXPECT_EQ(WriteAutostartEntry("AppName", {"/x/Wakerly", "-auto"}), AutostartResult::kWritten);
  EXPECT_EQ(ReadFile(dir_.File("home/.config/autostart/AppName.desktop")), text);

  // Nowhere to put it.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  EXPECT_EQ(AutostartEntryPath("AppName"), "");
  EXPECT_EQ(WriteAutostartEntry("AppName", {"/x/Wakerly"}), AutostartResult::kNoFolder);
  // A file where the folder should be.
  dir_.Write("blocked", "");
  setenv("XDG_CONFIG_HOME", dir_.File("blocked").c_str(), 1);
  EXPECT_EQ(WriteAutostartEntry("AppName", {"/x/Wakerly"}), AutostartResult::kNoFolder);
}

}  // namespace
