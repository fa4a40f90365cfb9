#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/crash/crash.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "../win/temp_dir.h"
#include "tests/support/wait.h"

namespace {

const std::string kChild = CRASH_CHILD_PATH;
const std::string kChildName = std::filesystem::path(kChild).filename().string();

struct ChildRun {
  int code = -1;
  long before = 0, after = 0;
  std::vector<std::string> dumps;  // file names of *.dmp in the folder
  std::string stderr_text;
};

ChildRun RunChild(const std::string& mode, const TempDir& dir) {
  ChildRun run;
  run.before = static_cast<long>(std::time(nullptr));
  ProcessId pid = SpawnProcess(kChild, {mode, dir.path()});
  EXPECT_NE(pid, 0u);
  EXPECT_TRUE(WaitProcess(pid, testsupport::kPatienceMs, &run.code));
  run.after = static_cast<long>(std::time(nullptr));
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().extension() == ".dmp") run.dumps.push_back(e.path().filename().string());
  run.stderr_text = dir.Read("stderr.txt");
  return run;
}

TEST(CrashHandler, FatalSignalsLeaveANamedDumpAndANonZeroExit) {
  struct Case {
    const char* mode;
    int signal;
  } cases[] = {
      {"segv", SIGSEGV}, {"abort", SIGABRT}, {"fpe", SIGFPE}, {"thread", SIGSEGV}, {"overflow", SIGSEGV},
  };
  const std::regex name(std::regex_replace(kChildName, std::regex(R"([.])"), R"(\.)") + R"(\.(\d+)\.dmp)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    ChildRun run = RunChild(c.mode, dir);
    EXPECT_EQ(run.code, 128 + c.signal);
    ASSERT_EQ(run.dumps.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.dumps[0], m, name)) << run.dumps[0];
    long t = std::stol(m[1].str());
    EXPECT_GE(t, run.before);
    EXPECT_LE(t, run.after);
    std::string dump = dir.Read(run.dumps[0]);
    EXPECT_NE(dump.find("signal " + std::to_string(c.signal) + " ("), std::string::npos) << dump.substr(0, 200);
    EXPECT_NE(dump.find("maps:"), std::string::npos);
    EXPECT_TRUE(run.stderr_text.empty()) << run.stderr_text;  // no message asked for
  }
}

TEST(CrashHandler, MessageIsShownAndAFailedDumpIsReported) {
  {
    TempDir dir;
    ChildRun run = RunChild("message", dir);
    EXPECT_EQ(run.code, 128 + SIGSEGV);
    EXPECT_EQ(run.dumps.size(), 1u);
    EXPECT_EQ(run.stderr_text, "监考机出现异常，请联系技术人员或重新启动！\n");
  }
  {
    TempDir dir;
    ChildRun run = RunChild("nofolder", dir);
    EXPECT_EQ(run.code, 128 + SIGSEGV);  // still a failure without a dump
    EXPECT_TRUE(run.dumps.empty());
    EXPECT_EQ(run.stderr_text.rfind("Failed to create the mini-dump file '" + dir.path() + "/missing/" + kChildName + ".", 0),
              0u)
        << run.stderr_text;
    EXPECT_NE(run.stderr_text.find(".dmp' (error 2)"), std::string::npos) << run.stderr_text;
  }
  {
    TempDir dir;
    ChildRun run = RunChild("fsize", dir);  // the dump file is made but cannot be written whole
    EXPECT_EQ(run.code, 128 + SIGSEGV);
    ASSERT_EQ(run.dumps.size(), 1u);
    EXPECT_EQ(run.stderr_text, "Failed to save the mini-dump file to '" + dir.path() + "/" + run.dumps[0] +
                                   "' (error " + std::to_string(EFBIG) + ")\n");
  }
  {
    TempDir dir;
    ChildRun run = RunChild("exit", dir);  // no crash, no dump
    EXPECT_EQ(run.code, 0);
    EXPECT_TRUE(run.dumps.empty());
  }
}

TEST(CrashHandler, DumpPathIsProgramFolderAndNameWithTheTime) {
  EXPECT_EQ(CrashDumpPath(1575993600), GetProgramDir() + "/" + GetProgramFileName() + ".1575993600.dmp");
}

}  // namespace
