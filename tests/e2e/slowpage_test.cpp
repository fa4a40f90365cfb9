// A student machine too slow to start its pages in time: the real console
// (headless) with its real scoring process and three real student clients,
// each on a machine of its own, played by the classroom driver through a
// formal exam. Each page process of the second student answers nothing for
// 12 s after it started (at most six of them), longer than the watch on a
// hung page gives a page that answered once. His page must not be taken for
// a hung one and given up: every package he makes reaches the console, and
// the exam ends with nobody abnormal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "teacher/database/database.h"
#include "tests/e2e/classroom_room.h"
#include "tests/e2e/student_networks.h"

namespace {

namespace fs = std::filesystem;

using classroom::kStudents;
constexpr int kSlow = 1;  // the second student
constexpr int kHeldStarts = 6;
constexpr int kHeldSeconds = 12;

std::set<std::string> PackagesUnder(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file() && e.path().extension() == ".zip") names.insert(e.path().filename().string());
  return names;
}

size_t LinesIn(const std::string& path) {
  std::ifstream in(path);
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

class SlowPageStarts : public classroom::Room {
 protected:
  std::string SeedSql() const override { return classroom::ExamRoomSql(kStudents, classroom::kFormalExamId); }

  std::vector<std::string> StudentEnv(int i) const override {
    std::vector<std::string> env = StudentDisplay();
    if (i != kSlow) return env;
    env.push_back("LD_PRELOAD=" PAGE_HELD_AT_START_PATH);
    env.push_back("VUDAZE_TEST_PAGE_HOLD=" + held_ + ":" + std::to_string(kHeldStarts) + ":" +
                  std::to_string(kHeldSeconds));
    return env;
  }

  void SetUp() override {
    Room::SetUp();
    std::ofstream(held_).close();
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "---- the driver said:\n" << driverOutput_ << "----\n";
    for (auto& s : students_) s->Kill();
    console_.Kill();
  }

  const std::string held_ = sql_.path() + "/held_page_starts";
};

TEST_F(SlowPageStarts, AStudentWhosePagesStartSlowlyAnswersToTheEndAndEveryPackageArrives) {
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));

  const int driven = Drive("", "", "formal");
  ASSERT_EQ(driven, 0) << "the session did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  // The slow starts did happen: the exam page's process was held.
  EXPECT_GE(LinesIn(held_), 1u) << "no page process of the second student was held at its start";

  const std::string logs = studentFolders_[kSlow]->Logs();
  EXPECT_EQ(logs.find("考试页面进程多次结束"), std::string::npos) << "the page was given up";
  EXPECT_EQ(logs.find("考试页面进程结束后未能重新加载"), std::string::npos) << "the page was given up";
  // The browser's log among them: no page process was ended for silence.
  EXPECT_EQ(logs.find("web process ended: not answering"), std::string::npos);

  CDatabase db;
  ASSERT_TRUE(db.Open(consoleFolder_->path()));
  std::set<std::string> recorded;
  for (const UploadData& u : db.GetUploadRecords(classroom::kFormalExamId, false)) recorded.insert(u.file_name);
  db.Close();
  const std::set<std::string> made = PackagesUnder(studentFolders_[kSlow]->File("stu_ans"));
  EXPECT_FALSE(made.empty()) << "the slow student made no package";
  for (const std::string& name : made) EXPECT_TRUE(recorded.count(name)) << name << " never reached the console";
}

}  // namespace
