// A pulled cable in a classroom: the real console (headless) with its real
// scoring process and three real student clients, each on a machine of its
// own (a network namespace), played by the classroom driver. While the
// students answer, the second student's link goes down inside its machine
// for 25 s, so that the console's side of its connection stays open; the
// student must be taken back by its token and every package it made must
// reach the console.
#include <gtest/gtest.h>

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
#include "tests/e2e/classroom_room.h"
#include "tests/e2e/student_networks.h"
#include "tests/teacher/program/console_harness.h"

namespace {

namespace fs = std::filesystem;

using classroom::kStudents;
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

class PulledCable : public classroom::Room, public ::testing::WithParamInterface<CableCase> {
 protected:
  std::string SeedSql() const override {
    const CableCase& c = GetParam();
    return std::string(c.kind) == "training" ? classroom::ClassroomSql(kStudents)
                                             : classroom::ExamRoomSql(kStudents, c.examId);
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "---- the driver said:\n" << driverOutput_ << "----\n";
    // The student programs end with the test: their namespaces go with them.
    for (auto& s : students_) s->Kill();
    console_.Kill();
  }
};

TEST_P(PulledCable, AStudentCutOffWhileAnsweringIsTakenBackAndEveryPackageArrives) {
  const CableCase& c = GetParam();
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));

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
  const int driven = Drive("", marks, c.kind);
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

// A student client killed in the middle of a formal exam and started again
// on its machine: the console takes no more logins, so it must come back by
// the token it kept, answer on, and every package it made must reach the
// console and the object storage.
TEST_P(PulledCable, AStudentClientKilledWhileAnsweringIsStartedAgainAndEveryPackageArrives) {
  const CableCase& c = GetParam();
  if (std::string(c.kind) == "training") GTEST_SKIP() << "a training takes logins while it runs";
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));

  const std::string marks = sql_.path() + "/marks";
  std::string restart;
  std::thread killer([&] {
    if (!student_test::WaitUntil([&] { return scoringtest::ReadWhole(marks).find("start done") != std::string::npos; },
                                 10 * 60 * 1000)) {
      restart = "the driver never got past the start";
      return;
    }
    students_[kCutOff]->Kill();
    auto again = std::make_unique<student_test::Student>();
    if (!networks.StartIn(kCutOff, *again, *studentFolders_[kCutOff], StudentDisplay())) restart = "no new start";
    students_[kCutOff] = std::move(again);
  });
  const int driven = Drive("", marks, c.kind);
  killer.join();
  EXPECT_EQ(restart, "");
  ASSERT_EQ(driven, 0) << "the session did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);

  CDatabase db;
  ASSERT_TRUE(db.Open(consoleFolder_->path()));
  std::set<std::string> recorded;
  for (const UploadData& u : db.GetUploadRecords(c.examId, false)) recorded.insert(u.file_name);
  db.Close();
  const std::set<std::string> stored = PackagesUnder(web_.data_dir() + "/oss");
  const std::set<std::string> made = PackagesUnder(studentFolders_[kCutOff]->File("stu_ans"));
  EXPECT_FALSE(made.empty()) << "the restarted student made no package";
  for (const std::string& name : made) {
    EXPECT_TRUE(recorded.count(name)) << name << " never reached the console";
    EXPECT_TRUE(stored.count(name)) << name << " is not in the object storage";
  }
  EXPECT_NE(studentFolders_[kCutOff]->Logs().find("重启后恢复登录"), std::string::npos);
  EXPECT_NE(consoleFolder_->Logs().find("taken back by its token"), std::string::npos);
}

// The console SIGKILLed in the middle of a formal exam, just after a
// package arrived and before the object storage took it (the storage holds
// its first upload for longer than the test), and started again. The
// students reconnect at once and show their tokens; the teacher signs in and
// restores the exam only well after that. Nobody may be told to log in
// again meanwhile: every student is taken back by its token, the session
// ends normally, and every package, the held one too, reaches the storage.
struct RestartCase {
  const char* name;
  int late;  // a student logged in who takes his device test after the restore, or -1
};

void PrintTo(const RestartCase& c, std::ostream* out) { *out << c.name; }

// Occurrences of text in logs.
size_t CountOf(const std::string& logs, const std::string& text) {
  size_t n = 0;
  for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + text.size())) ++n;
  return n;
}

std::string Uid(int student) { return std::to_string(classroom::kFirstUid + student); }

class RestartedConsole : public classroom::Room, public ::testing::WithParamInterface<RestartCase> {
 protected:
  std::string SeedSql() const override { return classroom::ExamRoomSql(kStudents, classroom::kFormalExamId); }

  void TearDown() override {
    if (HasFailure()) std::cerr << "---- the driver said:\n" << firstRun_ << driverOutput_ << "----\n";
    for (auto& s : students_) s->Kill();
    console_.Kill();
  }

  // The session's packages the console received and has not uploaded.
  std::set<std::string> NotUploaded() {
    std::set<std::string> names;
    CDatabase db;
    if (!db.Open(consoleFolder_->path())) return names;
    for (const UploadData& u : db.GetUploadRecords(classroom::kFormalExamId, true)) names.insert(u.file_name);
    db.Close();
    return names;
  }

  // How many tokens each student has shown to a connection that spoke for
  // nobody.
  std::vector<size_t> TokensShown() {
    const std::string logs = consoleFolder_->Logs();
    std::vector<size_t> shown;
    for (int i = 0; i < kStudents; ++i) shown.push_back(CountOf(logs, "pIoCtx->id=0, tm.uid=" + Uid(i) + ","));
    return shown;
  }

  std::string firstRun_;
};

TEST_P(RestartedConsole, EveryStudentIsTakenBackAfterALateRestoreAndEveryPackageIsStored) {
  const RestartCase& c = GetParam();
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));

  std::vector<std::string> late;
  if (c.late >= 0) late = {"--late", std::to_string(c.late)};
  ASSERT_EQ(Drive("start", "", "formal", late), 0) << "the exam did not start";
  firstRun_ = driverOutput_;
  // From now on the storage holds the first package it is sent.
  ASSERT_TRUE(console_test::Control(web_, R"({"fault":"delay","match":"oss","count":1,"ms":3600000})"));
  std::set<std::string> held;
  ASSERT_TRUE(student_test::WaitUntil([&] { return !(held = NotUploaded()).empty(); }, 10 * 60 * 1000))
      << "no package arrived";
  console_.Kill();
  held = NotUploaded();
  ASSERT_FALSE(held.empty());
  const std::vector<size_t> shownBefore = TokensShown();

  ASSERT_TRUE(console_.Start(*consoleFolder_));
  ASSERT_TRUE(console_.WaitWindow("监考机"));
  // Every student reconnects and shows its token long before the teacher
  // restores; the tokens wait for him.
  ASSERT_TRUE(student_test::WaitUntil(
      [&] {
        const std::vector<size_t> shown = TokensShown();
        for (int i = 0; i < kStudents; ++i)
          if (shown[static_cast<size_t>(i)] <= shownBefore[static_cast<size_t>(i)]) return false;
        return true;
      },
      2 * 60 * 1000))
      << "not every student showed its token to the restarted console";
  // The teacher takes his time; whatever the console answers meanwhile
  // would be answered by now.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  EXPECT_EQ(consoleFolder_->Logs().find("told to log in again"), std::string::npos);

  std::vector<std::string> restore = {"--restore"};
  restore.insert(restore.end(), late.begin(), late.end());
  ASSERT_EQ(Drive("", "", "formal", restore), 0) << "the restored session did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);

  // Nobody was sent to his login: each one came back by its token.
  const std::string logs = consoleFolder_->Logs();
  EXPECT_EQ(logs.find("told to log in again"), std::string::npos);
  for (int i = 0; i < kStudents; ++i) {
    EXPECT_NE(logs.find("uid " + Uid(i) + " taken back by its token"), std::string::npos) << Uid(i);
    EXPECT_EQ(studentFolders_[static_cast<size_t>(i)]->Logs().find("Got Tcp Msg ->TcpLogoutStu"), std::string::npos)
        << Uid(i) << " was logged out";
  }

  // Every package was uploaded, the one held when the console died too.
  EXPECT_TRUE(NotUploaded().empty());
  const std::set<std::string> stored = PackagesUnder(web_.data_dir() + "/oss");
  for (const std::string& name : held) EXPECT_TRUE(stored.count(name)) << name << " (held at the kill) is not stored";
  for (int i = 0; i < kStudents; ++i) {
    const std::set<std::string> made = PackagesUnder(studentFolders_[static_cast<size_t>(i)]->File("stu_ans"));
    EXPECT_FALSE(made.empty()) << "student " << i << " made no package";
    for (const std::string& name : made) EXPECT_TRUE(stored.count(name)) << name << " is not in the object storage";
  }
}

INSTANTIATE_TEST_SUITE_P(Restarts, RestartedConsole,
                         ::testing::Values(RestartCase{"WhileEveryoneAnswers", -1},
                                           RestartCase{"WithAStudentLoggedInNotStarted", 2}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Sessions, PulledCable,
                         ::testing::Values(CableCase{"Formal", "formal", classroom::kFormalExamId},
                                           CableCase{"Training", "training", classroom::kTrainingId}),
                         [](const ::testing::TestParamInfo<CableCase>& info) { return std::string(info.param.name); });

}  // namespace
