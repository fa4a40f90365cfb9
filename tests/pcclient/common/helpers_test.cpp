#include "pcclient/common/helpers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pcclient/common/tempdir.h"

namespace fs = std::filesystem;
using namespace smallprog;

namespace {

TEST(SmallSplitString, TokensTable) {
  struct Case {
    std::string text, delimiters;
    std::vector<std::string> tokens;
  } cases[] = {
      {"/opt/a//b/", "/", {"opt", "a", "b"}}, {"", "/", {}},         {"////", "/", {}},
      {"1_2 3", "_ ", {"1", "2", "3"}},       {"one", ",", {"one"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitString(c.text, c.delimiters), c.tokens) << c.text;
}

TEST(SmallCreateMultiDir, CreatesEveryLevelAndReportsTheEnd) {
  TempDir dir;
  EXPECT_TRUE(CreateMultiDir(dir / "x/y/autorun_logs"));
  EXPECT_TRUE(fs::is_directory(dir / "x/y/autorun_logs"));
  EXPECT_TRUE(CreateMultiDir(dir / "x/y/autorun_logs"));  // existing levels are no failure
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(CreateMultiDir(dir / "file/below"));
  EXPECT_FALSE(CreateMultiDir(""));
  EXPECT_FALSE(CreateMultiDir("///"));
}

TEST(SmallFormatTime, LocalTimeByStrftime) {
  const int64_t t = 1555481270;
  const time_t when = static_cast<time_t>(t);
  std::tm local{};
  localtime_r(&when, &local);
  char expected[32];
  std::strftime(expected, sizeof expected, "%Y%m%d", &local);
  EXPECT_EQ(FormatTime(t, "%Y%m%d"), expected);
  EXPECT_EQ(FormatTime(0, "%Y").size(), 4u);
  EXPECT_EQ(FormatTime(t, std::string(100, 'x')), "");
}

TEST(SmallModuleDir, IsTheFolderOfThisExecutable) {
  EXPECT_EQ(GetModuleDir(), fs::read_symlink("/proc/self/exe").parent_path().string());
}

}  // namespace
