// Installing: `cmake --install` of this build into a fresh prefix puts one
// folder per machine role there, each complete with its skins and images,
// with programs that find their libraries beside them; and the installed
// console runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/tempdir.h"
#include "tests/teacher/program/console_harness.h"

namespace {

namespace fs = std::filesystem;

// Every file below a folder, by path relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
  return files;
}

// The run-time search path an ELF file carries ("" when none).
std::string RunPath(const std::string& file) {
  std::string out;
  if (FILE* p = popen(("readelf -d '" + file + "' 2>/dev/null").c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, p)) {
      std::string text = line;
      size_t at = text.find("Library runpath: [");
      if (at != std::string::npos) out = text.substr(at + 18, text.find(']', at) - at - 18);
    }
    pclose(p);
  }
  return out;
}

TEST(ConsoleInstall, PutsTheMachineFoldersUnderThePrefixAndTheConsoleRuns) {
  testsupport::TempDir prefix;
  ASSERT_EQ(standin_test::RunProgram({CMAKE_COMMAND_PATH, "--install", VUDAZE_BUILD_DIR, "--prefix", prefix.path()}),
            0);

  // One folder per machine role, and nothing else: no stand-ins, no tests.
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(prefix.path())) top.insert(e.path().filename().string());
  EXPECT_EQ(top, (std::set<std::string>{"console", "student"}));

  const std::set<std::string> skins = FilesBelow(VUDAZE_SOURCE_RES);
  ASSERT_FALSE(skins.empty());
  for (const char* role : {"console", "student"}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(FilesBelow(prefix.File(role) + "/res"), skins);
  }

  // The console's programs and libraries, each finding its libraries beside it.
  struct Installed {
    const char* file;
    bool program;
  };
  for (const Installed& i : {Installed{"Vureziva", true}, Installed{"libvoxem.so", false}}) {
    SCOPED_TRACE(i.file);
    const std::string file = prefix.File("console/") + i.file;
    ASSERT_TRUE(fs::is_regular_file(file));
    if (i.program) {
      EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none);
    }
    EXPECT_EQ(RunPath(file), "$ORIGIN");
  }

  // A machine's copy of the installed console folder starts, shows its login
  // window, starts the classroom network and ends cleanly.
  standin_test::WebStandin web;
  ASSERT_TRUE(web.Start({}, true, false));
  console_test::ConsoleFolder machine(web, console_test::FreePortRange(), prefix.File("console"));
  console_test::Console console;
  ASSERT_TRUE(console.Start(machine));
  ASSERT_TRUE(console.WaitWindow("监考机"));
  ASSERT_TRUE(console_test::WaitIni(machine, "history.ini", "config", "port"));
  ASSERT_TRUE(console.Click("监考机", "closeBtn"));
  EXPECT_EQ(console.Wait(), 0);
  EXPECT_EQ(machine.Ini("version.ini", "running", "main"), "0");
}

}  // namespace
