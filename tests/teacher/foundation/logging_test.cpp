/*
 * Runs InitLogging against temporary folders and looks at what reaches the disk. The tests log
 * through glog and read back the files in the logs folder under the given program path, finding
 * them by name prefix because the rest of a name varies by run. glog's flags and state belong to
 * the whole process, so a test starts with InitLogging, turns FLAGS_alsologtostderr off only after
 * that call has turned it on, and ends with ShutdownGoogleLogging.
 */
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "teacher/foundation/logging.h"
#include "tests/teacher/foundation/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Paths come in whatever order the directory gives them, so a caller that needs an order sorts.
// With the error code passed in, a missing folder gives an empty list instead of an exception, and
// the size checks then report it.
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(entry.path().string());
  }
  return found;
}

TEST(InitLogging, InfoAndErrorFilesInTheLogsFolderWrittenAtOnce) {
  TempDir dir;
  const std::string program = dir / "app";  // the logs folder's parent does not exist yet
  InitLogging(program);
  EXPECT_TRUE(FLAGS_alsologtostderr);
  EXPECT_FALSE(FLAGS_logtostderr);
  EXPECT_EQ(FLAGS_minloglevel, 0);
  EXPECT_EQ(FLAGS_logbufsecs, 0);
  EXPECT_EQ(FLAGS_max_log_size, 10u);
  EXPECT_TRUE(FLAGS_stop_logging_if_full_disk);

  testing::internal::CaptureStderr();
  LOG(INFO) << "an info line 添加压缩包文件";
  LOG(ERROR) << "an error line";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("an info line"), std::string::npos);
  EXPECT_NE(err.find("logging_test.cpp:"), std::string::npos);  // source file and line

  // Read without flushing first: lines are not held back in a buffer.
  const std::string logs = program + "/logs";
  auto info = FilesStartingWith(logs, "info.");
  auto error = FilesStartingWith(logs, "error.");
  ASSERT_EQ(info.size(), 1u);
  ASSERT_EQ(error.size(), 1u);
  const std::string infoText = ReadFile(info[0]);
  const std::string errorText = ReadFile(error[0]);
  EXPECT_NE(infoText.find("an info line 添加压缩包文件"), std::string::npos);
  EXPECT_NE(infoText.find("an error line"), std::string::npos);
  // glog writes a line to the file of its own level and to those of the levels below, so the error
  // line is in both files and the info line in one.
  EXPECT_EQ(errorText.find("an info line"), std::string::npos);
  EXPECT_NE(errorText.find("an error line"), std::string::npos);
  ShutdownGoogleLogging();
}

// glog's own folder for a level without a destination is the temporary
// folder; the console's warnings must not leave files there.
TEST(InitLogging, WarningsGoToTheInfoFileAndNoFileLeavesTheLogsFolder) {
  TempDir dir;
  const std::string elsewhere = dir / "tmp";
  fs::create_directories(elsewhere);
  const char* tmpdir = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv; later tmpdir is only
  // compared with null.
  const std::string oldTmpdir = tmpdir != nullptr ? tmpdir : "";
  ::setenv("TMPDIR", elsewhere.c_str(), 1);
  FLAGS_log_dir = elsewhere;
  const std::string program = dir / "app";
  InitLogging(program);
  FLAGS_alsologtostderr = false;
  LOG(WARNING) << "a warning line";
  LOG(ERROR) << "an error line";
  google::FlushLogFiles(google::GLOG_INFO);

  // The path after the stream is evaluated only when the check fails, that is, when there is an
  // entry to point at.
  EXPECT_TRUE(fs::is_empty(elsewhere)) << fs::directory_iterator(elsewhere)->path();
  const auto info = FilesStartingWith(program + "/logs", "info.");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(ReadFile(info[0]).find("a warning line"), std::string::npos);
  ShutdownGoogleLogging();
  FLAGS_log_dir = "";
  if (tmpdir != nullptr) {
    ::setenv("TMPDIR", oldTmpdir.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// The time is set last, since writing the file would reset it to now.
void WriteAged(const std::string& path, std::chrono::hours age) {
  WriteFile(path, "an old line\n");
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(InitLogging, OldAndSurplusLogFilesGoAtStartAndAsTheLogGrows) {
  TempDir dir;
  const std::string program = dir / "app";
  const std::string logs = program + "/logs";
  fs::create_directories(logs);
  const auto day = std::chrono::hours(24);
  // Names rise while the files get older: i = 0 gives 000010 at one hour old, i = 1 gives 000011
  // at two hours. A clean-up going by name instead of modification time would keep the wrong end.
  for (int i = 0; i < static_cast<int>(kKeptLogFiles) + 2; ++i) {
    WriteAged(logs + "/info.20261201-0000" + std::to_string(10 + i) + ".100", std::chrono::hours(i + 1));
  }
  WriteAged(logs + "/error.20261201-000010.100", std::chrono::hours(1));
  WriteAged(logs + "/error.20261101-000010.100", day * (kKeptLogDays + 1));
  WriteAged(logs + "/notes.txt", day * (kKeptLogDays + 100));

  InitLogging(program);
  auto info = FilesStartingWith(logs, "info.");
  std::sort(info.begin(), info.end());
  ASSERT_EQ(info.size(), kKeptLogFiles);
  EXPECT_EQ(fs::path(info.front()).filename(), "info.20261201-000010.100");  // the newest
  EXPECT_EQ(FilesStartingWith(logs, "error."), std::vector<std::string>{logs + "/error.20261201-000010.100"});
  EXPECT_TRUE(fs::exists(logs + "/notes.txt"));

  // Files that come or age while the console runs go once the log has
  // written another part of a file.
  WriteAged(logs + "/info.20261102-000000.99", day * (kKeptLogDays + 1));
  FLAGS_alsologtostderr = false;
  const std::string line(1000, 'x');
  // With the limit of 10 set by InitLogging this is 10 * 1048576 / 5 = 2097152 bytes, so 2098
  // lines of 1000 characters.
  for (size_t written = 0; written < (static_cast<size_t>(FLAGS_max_log_size) << 20) / 5; written += line.size()) {
    LOG(INFO) << line;
  }
  EXPECT_FALSE(fs::exists(logs + "/info.20261102-000000.99"));
  // The file now being written counts too, so an older one had to make room for it.
  EXPECT_EQ(FilesStartingWith(logs, "info.").size(), kKeptLogFiles);
  ShutdownGoogleLogging();
}

}  // namespace
