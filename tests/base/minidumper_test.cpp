/*
 * Crashes child processes on purpose and checks from the parent how they end and which dump they
 * leave. Each test reads the clock before and after the death test and tries the dump path of
 * every second in between, because the parent cannot know in which second the child crashed. Dumps
 * found this way are removed again.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include "base/minidumper.h"
#include "platform/win/paths.h"

namespace fs = std::filesystem;

namespace {

TEST(CMiniDumperDeathTest, CrashWritesTheDumpBesideTheProgramAndEndsTheProcess) {
  // The threadsafe style starts the test program anew for the child, which runs this test up to
  // EXPECT_EXIT; the lines after it run in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const long before = static_cast<long>(std::time(nullptr));
  EXPECT_EXIT(
      {
        CMiniDumper dumper(false);
        if (!dumper.installed()) std::_Exit(3);
        std::raise(SIGSEGV);
      },
      testing::ExitedWithCode(0), "");  // a crash ends the process as a finished one
  const long after = static_cast<long>(std::time(nullptr));
  bool found = false;
  for (long t = before; t <= after; ++t) {
    const std::string path = CMiniDumper::DumpPath(t);
    if (fs::exists(path)) {
      found = true;
      EXPECT_EQ(fs::path(path).parent_path().string(), GetProgramDir());
      EXPECT_EQ(fs::path(path).filename().string(),
                fs::path(GetProgramPath()).filename().string() + "." + std::to_string(t) + ".dmp");
      fs::remove(path);
    }
  }
  EXPECT_TRUE(found);
}

TEST(CMiniDumperDeathTest, ASecondInstanceIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const long before = static_cast<long>(std::time(nullptr));
  // The abort is itself a crash that the first writer dumps and ends.
  EXPECT_EXIT(
      {
        CMiniDumper first(false);
        CMiniDumper second(false);
      },
      testing::ExitedWithCode(0), "!s_pMiniDumper");
  const long after = static_cast<long>(std::time(nullptr));
  for (long t = before; t <= after; ++t) fs::remove(CMiniDumper::DumpPath(t));
}

}  // namespace
