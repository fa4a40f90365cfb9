#include "pcclient/common/processlog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pcclient/common/helpers.h"
#include "tests/pcclient/common/tempdir.h"

namespace fs = std::filesystem;
using namespace smallprog;

namespace {

const std::regex kLine(R"(([IE]) \[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] ([^\r\n]*)\r\n)");

// Splits a log into its lines, failing on any byte that is not part of a
// well-formed line.
std::vector<std::pair<char, std::string>> ParseLog(const std::string& text) {
  std::vector<std::pair<char, std::string>> lines;
  auto begin = text.cbegin();
  std::smatch m;
  while (begin != text.cend()) {
    if (!std::regex_search(begin, text.cend(), m, kLine, std::regex_constants::match_continuous)) {
      ADD_FAILURE() << "malformed log from: " << std::string(begin, text.cend());
      break;
    }
    lines.emplace_back(m[1].str()[0], m[2].str());
    begin = m[0].second;
  }
  return lines;
}

class ProcessLogTest : public ::testing::Test {
 protected:
  void TearDown() override { CloseProcessLog(); }
  TempDir dir;
};

TEST_F(ProcessLogTest, DayLogIsNamedByTheDateAndHoldsWholeLines) {
  const std::string folder = dir / "evaluateLogs";
  ASSERT_TRUE(OpenDayLog(folder));
  LogInfo("评分进程启动");
  LogError("something failed");
  CloseProcessLog();
  const std::string file = folder + "/" + FormatTime(0, "%Y%m%d") + ".log";
  ASSERT_TRUE(fs::exists(file));
  const auto lines = ParseLog(ReadFile(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair('I', std::string("评分进程启动")));
  EXPECT_EQ(lines[1], std::make_pair('E', std::string("something failed")));
}

TEST_F(ProcessLogTest, LineTextIsExact) {
  EXPECT_EQ(FormatLogLine('I', "text", 1555481270), "I [" + FormatTime(1555481270, "%Y-%m-%d %H:%M:%S") + "] text");
}

TEST_F(ProcessLogTest, EachLineIsOnDiskWhenTheCallReturns) {
  ASSERT_TRUE(OpenDayLog(dir / "autorun_logs"));
  LogInfo("first");
  const std::string file = dir / ("autorun_logs/" + FormatTime(0, "%Y%m%d") + ".log");
  EXPECT_EQ(ParseLog(ReadFile(file)).size(), 1u);
}

TEST_F(ProcessLogTest, ASecondRunOfTheDayAppends) {
  ASSERT_TRUE(OpenDayLog(dir / "autorun_logs"));
  LogInfo("run one");
  CloseProcessLog();
  ASSERT_TRUE(OpenDayLog(dir / "autorun_logs"));
  LogInfo("run two");
  CloseProcessLog();
  const auto lines = ParseLog(ReadFile(dir / ("autorun_logs/" + FormatTime(0, "%Y%m%d") + ".log")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].second, "run two");
}

TEST_F(ProcessLogTest, LinesFromManyThreadsNeverMix) {
  const std::string path = dir / "many.log";
  ASSERT_TRUE(OpenProcessLog(path, true));
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        LogInfo("thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(100, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  CloseProcessLog();
  EXPECT_EQ(ParseLog(ReadFile(path)).size(), 1200u);
}

TEST_F(ProcessLogTest, UnflushedLogReachesTheFileWhenClosed) {
  const std::string path = dir / "logs/update.teacher.log";
  ASSERT_TRUE(CreateMultiDir(dir / "logs"));
  ASSERT_TRUE(OpenProcessLog(path, false));
  LogInfo("buffered");
  EXPECT_EQ(ReadFile(path), "");
  CloseProcessLog();
  EXPECT_EQ(ParseLog(ReadFile(path)).size(), 1u);
}

TEST_F(ProcessLogTest, NothingIsWrittenWithoutAnOpenLog) {
  LogInfo("dropped before open");
  EXPECT_FALSE(OpenProcessLog(dir / "missing/folder/x.log", true));
  LogInfo("dropped after a failed open");
  const std::string path = dir / "after.log";
  ASSERT_TRUE(OpenProcessLog(path, true));
  CloseProcessLog();
  LogInfo("dropped after close");
  EXPECT_EQ(ReadFile(path), "");
}

}  // namespace
