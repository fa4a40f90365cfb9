// The answer-package uploader stand-in, run from a kit as the console runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/win/window.h"
#include "tests/standins/web/client.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace standin_test {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) { return testsupport::ReadFile(path); }

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Value of key in [section] of an INI text, read line by line.
std::string IniValue(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 1 && line.front() == '[') {
      current = line.substr(1, line.size() - 2);
    } else if (current == section && line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return "<missing>";
}

class StandinUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.path() + "/kit/data";
    fs::create_directories(data_ + "/upload");
    fs::copy_file(UPLOAD_STANDIN_PATH, data_ + "/Upload");
    history_ = dir_.path() + "/console/history.ini";
    fs::create_directories(dir_.path() + "/console");
    WriteAll(history_, "[login]\nschool_id=1001\n[upload]\nexam_id=\nupload_flag=0\n");
    WriteAll(data_ + "/upload/9001_20261213_8801_7001_12.zip", "PK package one");
    WriteAll(data_ + "/upload/9001_20261213_8801_7002_12.zip", "PK package two");
    // As the upload-records window writes it.
    WriteAll(data_ + "/upload/upload.ini",
             "[upload]\nfinish=0\ntotal=2\nexam_id=9001\nexam_num=2\nexam_name=期中口语考试\n"
             "exam_no=2026121308000012345\nupload_inipath=" +
                 history_ +
                 "\n"
                 "[list]\n0=9001_20261213_8801_7001_12\n1=9001_20261213_8801_7002_12\n");
    window_ = CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    ASSERT_NE(window_, 0u);
  }
  void TearDown() override { DestroyWindow(window_); }

  int Run(const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = env;
    all.push_back("STANDIN_UPLOAD_RECORD=" + record());
    return RunProgram({data_ + "/Upload", std::to_string(window_)}, all);
  }
  // wParams of the 2048 messages that reached the window, waiting a little for
  // the first one when expected.
  std::vector<WPARAM> Reports(bool expect_one) {
    std::vector<WPARAM> got;
    auto until =
        std::chrono::steady_clock::now() + (expect_one ? testsupport::kPatience : std::chrono::milliseconds(0));
    do {
      MSG msg;
      while (PeekMessage(&msg, window_, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_USER + 1024) got.push_back(msg.wParam);
      }
      if (!got.empty() || !expect_one) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return got;
  }
  std::string record() const { return dir_.path() + "/upload-record.jsonl"; }
  std::string ini() const { return ReadAll(data_ + "/upload/upload.ini"); }

  TempDir dir_;
  std::string data_;
  std::string history_;
  HWND window_ = 0;
};

TEST_F(StandinUploaderTest, SuccessMarksTheKitAndTheConsoleHistoryAndReportsOne) {
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Reports(true), std::vector<WPARAM>{1});
  EXPECT_EQ(IniValue(ini(), "upload", "finish"), "1");
  std::string history = ReadAll(history_);
  EXPECT_EQ(IniValue(history, "upload", "exam_id"), "9001");
  EXPECT_EQ(IniValue(history, "upload", "exam_num"), "2");
  EXPECT_EQ(IniValue(history, "upload", "exam_no"), "2026121308000012345");
  EXPECT_EQ(IniValue(history, "upload", "upload_flag"), "1");
  EXPECT_EQ(IniValue(history, "login", "school_id"), "1001");  // other keys stay

  auto doc = Parse(ReadAll(record()));
  ASSERT_TRUE(doc.IsObject());
  EXPECT_TRUE(doc["ok"].GetBool());
  EXPECT_TRUE(doc["posted"].GetBool());
  EXPECT_EQ(doc["hwnd"].GetUint64(), window_);
  EXPECT_EQ(doc["packages"].Size(), 2u);
  EXPECT_STREQ(doc["total"].GetString(), "2");
}

struct FailureCase {
  const char* name;
  std::vector<std::string> env;
  const char* remove;  // package removed before the run, or ""
};

TEST_F(StandinUploaderTest, FailureReportsZeroAndWritesNothing) {
  const FailureCase cases[] = {
      {"told to fail", {"STANDIN_UPLOAD_FAIL=1"}, ""},
      {"package missing", {}, "9001_20261213_8801_7002_12.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.remove).size()) fs::remove(data_ + "/upload/" + c.remove);
    std::string before = ReadAll(history_);
    EXPECT_EQ(Run(c.env), 1);
    EXPECT_EQ(Reports(true), std::vector<WPARAM>{0});
    EXPECT_EQ(IniValue(ini(), "upload", "finish"), "0");
    EXPECT_EQ(ReadAll(history_), before);
  }
}

TEST_F(StandinUploaderTest, OptionsAfterTheHandleActLikeTheEnvironment) {
  std::string other_record = dir_.path() + "/by-option.jsonl";
  EXPECT_EQ(RunProgram({data_ + "/Upload", std::to_string(window_), "--fail", "--record", other_record}), 1);
  EXPECT_EQ(Reports(true), std::vector<WPARAM>{0});
  auto doc = Parse(ReadAll(other_record));
  ASSERT_TRUE(doc.IsObject());
  EXPECT_STREQ(doc["error"].GetString(), "told to fail");
}

TEST_F(StandinUploaderTest, KitWithoutConsoleHistoryOnlyMarksItself) {
  // The exam-room window's kit names no history.ini in its upload.ini.
  WriteAll(data_ + "/upload/upload.ini",
           "[upload]\nfinish=0\ntotal=1\nexam_id=9001\nexam_name=x\n[list]\n0=9001_20261213_8801_7001_12\n");
  std::string before = ReadAll(history_);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Reports(true), std::vector<WPARAM>{1});
  EXPECT_EQ(IniValue(ini(), "upload", "finish"), "1");
  EXPECT_EQ(ReadAll(history_), before);
}

TEST_F(StandinUploaderTest, BadCommandLinesAndUnreachableWindows) {
  for (std::vector<std::string> argv : {std::vector<std::string>{data_ + "/Upload"},
                                        {data_ + "/Upload", "12ab"},
                                        {data_ + "/Upload", "1", "2"},
                                        {data_ + "/Upload", "1", "--record"}}) {
    EXPECT_EQ(RunProgram(argv), 2) << argv.size();
  }
  EXPECT_TRUE(Reports(false).empty());
  // A handle whose process does not exist: the work is done, the report is lost.
  HWND gone = (static_cast<HWND>(0x7ffffff0) << 32) | 1;
  EXPECT_EQ(RunProgram({data_ + "/Upload", std::to_string(gone)}, {"STANDIN_UPLOAD_RECORD=" + record()}), 3);
  auto doc = Parse(ReadAll(record()));
  ASSERT_TRUE(doc.IsObject());
  EXPECT_TRUE(doc["ok"].GetBool());
  EXPECT_FALSE(doc["posted"].GetBool());
}

}  // namespace
}  // namespace standin_test
