// A pulled cable in a classroom: the real console (headless) with its real
// scoring process and three real student clients, each on a machine of its
// own (a network namespace), played by the classroom driver. While the
// students answer, the second student's link goes down inside its machine
// for 25 s, so that the console's side of its connection stays open; the
// student must be taken back by its token and every package it made must
// reach the console.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "teacher/database/database.h"
#include "tests/Davizevo/scoring_peers.h"
#include "tests/Student/program/student_harness.h"
#include "tests/e2e/classroom_setup.h"
#include "tests/e2e/student_networks.h"
#include "tests/teacher/program/console_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using console_test::Console;
using console_test::ConsoleFolder;
using student_test::Student;
using student_test::StudentFolder;

constexpr int kStudents = 3;
constexpr int kCutOff = 1;  // the second student
constexpr auto kCableOut = std::chrono::seconds(25);

struct CableCase {
  const char* name;
  const char* kind;  // the driver's --exam
  const char* examId;
};

void PrintTo(const CableCase& c, std::ostream* out) { *out << c.name; }

// The names of the answer packages under a folder.
std::set<std::string> PackagesUnder(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file() && e.path().extension() == ".zip") names.insert(e.path().filename().string());
  return names;
}

class PulledCable : public ::testing::TestWithParam<CableCase> {
 protected:
  void SetUp() override {
    const CableCase& c = GetParam();
    const std::string seed = sql_.path() + "/classroom.sql";
    std::ofstream(seed) << (std::string(c.kind) == "training" ? classroom::ClassroomSql(kStudents)
                                                              : classroom::ExamRoomSql(kStudents, c.examId));
    ASSERT_TRUE(web_.Start({"--seed-sql", seed}, true, false));
    firstPort_ = console_test::FreePortRange();
    ASSERT_NE(firstPort_, 0);
    consoleFolder_ = std::make_unique<ConsoleFolder>(web_, firstPort_);
    classroom::AddScoringProcess(*consoleFolder_, cloud_.port());
    consoleFolder_->SetIni("version.ini", "current", "vevidaz", "2.2.0");
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "---- the driver said:\n" << driverOutput_ << "----\n";
    // The student programs end with the test: their namespaces go with them.
    for (auto& s : students_) s->Kill();
    console_.Kill();
  }

  static std::vector<std::string> StudentDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return {};
    return {"UI_BACKEND=gtk", std::string("DISPLAY=") + display};
  }

  void StartRoom(classroom::StudentNetworks& networks) {
    ASSERT_TRUE(console_.Start(*consoleFolder_));
    ASSERT_TRUE(console_.WaitWindow("监考机"));
    ASSERT_TRUE(console_test::WaitIni(*consoleFolder_, "history.ini", "config", "port"));
    for (int i = 0; i < kStudents; ++i) {
      studentFolders_.push_back(std::make_unique<StudentFolder>(std::map<std::string, std::string>{
          {"discovery_first_port", std::to_string(firstPort_)}, {"updater_wait_seconds", "5"}}));
      studentFolders_.back()->SetIni("history.ini", "config", "ip", networks.ConsoleIp());
      studentFolders_.back()->SetMicrophone(16000);
      students_.push_back(std::make_unique<Student>());
      ASSERT_TRUE(networks.StartIn(i, *students_.back(), *studentFolders_.back(), StudentDisplay())) << i;
    }
  }

  // Runs the driver through the whole session; its exit code.
  int Drive(const std::string& marks) {
    const std::string out = sql_.path() + "/driver.out";
    std::vector<std::string> args = {CLASSROOM_DRIVER_PATH,
                                     "--console",
                                     consoleFolder_->path(),
                                     "--patience",
                                     "120",
                                     "--answer-patience",
                                     "600",
                                     "--exam",
                                     GetParam().kind,
                                     "--marks",
                                     marks,
                                     "--web-record",
                                     web_.record_path()};
    for (const auto& f : studentFolders_) {
      args.push_back("--student");
      args.push_back(f->path());
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    driverOutput_ = scoringtest::ReadWhole(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::TempDir sql_;
  standin_test::WebStandin web_;
  scoringtest::CloudStandin cloud_;
  int firstPort_ = 0;
  std::unique_ptr<ConsoleFolder> consoleFolder_;
  Console console_;
  std::vector<std::unique_ptr<StudentFolder>> studentFolders_;
  std::vector<std::unique_ptr<Student>> students_;
  std::string driverOutput_;
};

TEST_P(PulledCable, AStudentCutOffWhileAnsweringIsTakenBackAndEveryPackageArrives) {
  const CableCase& c = GetParam();
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(networks));

  // Once the exam windows are open, the cable is out for 25 s.
  const std::string marks = sql_.path() + "/marks";
  std::string cable;
  std::thread puller([&] {
    if (!student_test::WaitUntil([&] { return scoringtest::ReadWhole(marks).find("start done") != std::string::npos; },
                                 10 * 60 * 1000)) {
      cable = "the driver never got past the start";
      return;
    }
    if (!networks.SetLink(kCutOff, false)) {
      cable = "the link does not go down";
      return;
    }
    std::this_thread::sleep_for(kCableOut);
    if (!networks.SetLink(kCutOff, true)) cable = "the link does not come back";
  });
  const int driven = Drive(marks);
  puller.join();
  EXPECT_EQ(cable, "");
  ASSERT_EQ(driven, 0) << "the session did not end normally";
  if (std::string(c.kind) != "training") {
    EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  }

  // Every package each student made was received and recorded by the
  // console, the cut-off student's among them.
  CDatabase db;
  ASSERT_TRUE(db.Open(consoleFolder_->path()));
  std::set<std::string> recorded;
  for (const UploadData& u : db.GetUploadRecords(c.examId, false)) recorded.insert(u.file_name);
  db.Close();
  // In an exam each of them is in the object storage too (a training's
  // scored packages stay at the console).
  const bool exam = std::string(c.kind) != "training";
  const std::set<std::string> stored = PackagesUnder(web_.data_dir() + "/oss");
  for (int i = 0; i < kStudents; ++i) {
    const std::set<std::string> made = PackagesUnder(studentFolders_[static_cast<size_t>(i)]->File("stu_ans"));
    EXPECT_FALSE(made.empty()) << "student " << i << " made no package";
    for (const std::string& name : made) {
      EXPECT_TRUE(recorded.count(name)) << name << " never reached the console";
      if (exam) {
        EXPECT_TRUE(stored.count(name)) << name << " is not in the object storage";
      }
    }
  }

  // The cut-off student lost its connection and came back by its token.
  EXPECT_NE(studentFolders_[kCutOff]->Logs().find("send token success"), std::string::npos);
  EXPECT_NE(consoleFolder_->Logs().find("taken back by its token"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sessions, PulledCable,
                         ::testing::Values(CableCase{"Formal", "formal", classroom::kFormalExamId},
                                           CableCase{"Training", "training", classroom::kTrainingId}),
                         [](const ::testing::TestParamInfo<CableCase>& info) { return std::string(info.param.name); });

}  // namespace
