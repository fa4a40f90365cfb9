// The log file under every program's log: how it starts, that lines from
// many threads stay whole, that lines without a file are dropped, and where
// today's file lies.
#include "base/daylog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempdir.h"

namespace {

TEST(DayLogFile, AppendKeepsWhatTheFileHeldAndEmptyStartsAfresh) {
  struct Case {
    DayLogFile::Start start;
    const char* expected;
  } cases[] = {{DayLogFile::Start::Append, "earlier\nnow\n"}, {DayLogFile::Start::Empty, "now\n"}};
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const std::string path = dir.Write("log.txt", "earlier\n");
    DayLogFile log;
    ASSERT_TRUE(log.Open(path, c.start));
    log.Write("now\n");
    EXPECT_EQ(dir.Read("log.txt"), c.expected);  // each line reaches the file as written
  }
}

TEST(DayLogFile, LinesWithoutAnOpenFileAreDroppedAndAFailedOpenSaysSo) {
  testsupport::TempDir dir;
  DayLogFile log;
  log.Write("before\n");
  EXPECT_FALSE(log.Open(dir.path() + "/missing/folder/log.txt"));
  EXPECT_FALSE(log.IsOpen());
  log.Write("after a failed open\n");
  ASSERT_TRUE(log.Open(dir.File("log.txt")));
  log.Write("kept\n");
  log.Close();
  log.Write("after closing\n");
  EXPECT_EQ(dir.Read("log.txt"), "kept\n");
}

TEST(DayLogFile, LinesFromManyThreadsStayWhole) {
  testsupport::TempDir dir;
  constexpr int kThreads = 6;
  constexpr int kLines = 300;
  {
    DayLogFile log;
    ASSERT_TRUE(log.Open(dir.File("log.txt"), DayLogFile::Start::Append, false));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        // Long enough that an unguarded write would be cut by another.
        const std::string line = std::string(2000, static_cast<char>('a' + t)) + "\r\n";
        for (int i = 0; i < kLines; ++i) log.Write(line);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::istringstream in(dir.Read("log.txt"));
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    ASSERT_EQ(line.size(), 2001u) << lines;
    EXPECT_EQ(line.find_first_not_of(line[0]), 2000u) << lines;  // one writer's letter, then CR
  }
  EXPECT_EQ(lines, kThreads * kLines);
}

TEST(DayLogFile, TodaysFileIsNamedByTheDateInAFolderMadeForIt) {
  testsupport::TempDir dir;
  const std::string folder = dir.path() + "/a/b/logs";
  const std::string path = TodaysLogFileIn(folder);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(std::filesystem::path(path).parent_path().string(), folder);
  EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(), std::regex(R"(\d{8}\.log)")));
  EXPECT_EQ(TimedLogLine('E', "2024-05-06 08:01:02", "text"), "E [2024-05-06 08:01:02] text");
}

// A file stops at its bound with one closing line, ended as the program's
// lines are; reopened past the bound it takes nothing more, and a file with
// room left counts what it held before.
TEST(DayLogFile, AFileStopsAtItsBoundWithOneClosingLine) {
  const std::regex closing(R"(E \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] log file reached its bound of 40 bytes: later lines are dropped)");
  for (const std::string ending : {"\n", "\r\n"}) {
    SCOPED_TRACE(ending.size());
    testsupport::TempDir dir;
    const std::string held = "0123456789" + ending;  // held before the open
    dir.Write("log.txt", held);
    const std::string line = "abcdefghij" + ending;
    DayLogFile log;
    ASSERT_TRUE(log.Open(dir.File("log.txt"), DayLogFile::Start::Append, true, 40));
    for (int i = 0; i < 100; ++i) log.Write(line);
    std::string text = dir.Read("log.txt");
    const std::string kept = held + line + line;  // a third line would pass 40 bytes
    ASSERT_EQ(text.substr(0, kept.size()), kept);
    const std::string rest = text.substr(kept.size());
    ASSERT_GE(rest.size(), ending.size());
    EXPECT_EQ(rest.substr(rest.size() - ending.size()), ending);
    EXPECT_TRUE(std::regex_match(rest.substr(0, rest.size() - ending.size()), closing)) << rest;

    log.Close();
    ASSERT_TRUE(log.Open(dir.File("log.txt"), DayLogFile::Start::Append, true, 40));
    log.Write(line);
    EXPECT_EQ(dir.Read("log.txt"), text);
  }
}

}  // namespace
