// A pulled cable in a classroom: the real console (headless) with its real
// scoring process and three real student clients, each on a machine of its
// own (a network namespace), played by the classroom driver. While the
// students answer, the second student's link goes down inside its machine
// for 25 s, so that the console's side of its connection stays open; the
// student must be taken back by its token and every package it made must
// reach the console.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "teacher/database/database.h"
#include "tests/Davizevo/scoring_peers.h"
#include "tests/Student/program/student_harness.h"
#include "tests/e2e/classroom_room.h"
#include "tests/e2e/student_networks.h"
#include "tests/support/descendants.h"
#include "tests/support/wait.h"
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

// The console SIGKILLed in the middle of a formal exam, while a package it
// received waits for the object storage (which holds its first upload for
// longer than the test), and started again. The students have handed in by
// then (the paper is short: a kill between a package and its student's
// hand-in is another matter). They reconnect at once and show their tokens;
// the teacher signs in and restores the exam only well after that. Nobody may be told to log in
// again meanwhile: every student is taken back by its token, the session
// ends normally, and every package, the held one too, reaches the storage.
// Occurrences of text in logs.
size_t CountOf(const std::string& logs, const std::string& text) {
  size_t n = 0;
  for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + text.size())) ++n;
  return n;
}

std::string Uid(int student) { return std::to_string(classroom::kFirstUid + student); }

class RestartedConsole : public classroom::Room {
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

  // How many students the console has seen hand in.
  int HandedIn() {
    CDatabase db;
    if (!db.Open(consoleFolder_->path())) return 0;
    int n = 0;
    for (const StudentData& s : db.GetStudentRecords(classroom::kFormalExamId, false)) n += s.stuSt == 5;
    db.Close();
    return n;
  }

  // How many tokens each student has shown to a connection that spoke for
  // nobody.
  std::vector<size_t> TokensShown() {
    const std::string logs = consoleFolder_->Logs();
    std::vector<size_t> shown;
    for (int i = 0; i < kStudents; ++i) shown.push_back(CountOf(logs, "pIoCtx->id=0, tm.uid=" + Uid(i) + ","));
    return shown;
  }

  // How often the console said, for each package of each student, that it
  // got a package again that it held as it is.
  std::map<std::string, size_t> HeldAndReceivedAgain() {
    const std::string logs = consoleFolder_->Logs();
    std::map<std::string, size_t> times;
    for (int i = 0; i < kStudents; ++i)
      for (const std::string& name : PackagesUnder(studentFolders_[static_cast<size_t>(i)]->File("stu_ans")))
        times[name] = CountOf(logs, "答案包已收到过, 不再保存和上传: uid=" + Uid(i) + ", name=" + name);
    return times;
  }

  // The restored console asked every student for every package again:
  // each one it held at the kill came again from its student's machine
  // (counted against the console's own log before the restart, since the
  // console keeps it as it was), and each one it did not hold is in its
  // upload folder now.
  void ExpectEveryPackageSentAgain(const std::map<std::string, size_t>& before,
                                   const std::set<std::string>& heldAtKill) {
    const std::map<std::string, size_t> after = HeldAndReceivedAgain();
    const std::set<std::string> received = PackagesUnder(consoleFolder_->path() + "/upload");
    for (const auto& [name, times] : after) {
      const auto was = before.find(name);
      if (!heldAtKill.count(name)) {
        EXPECT_TRUE(received.count(name)) << name << " (lost at the kill) never reached the restored console";
        continue;
      }
      EXPECT_GT(times, was == before.end() ? 0 : was->second) << name << " was not sent again to the restored console";
    }
  }

  std::string firstRun_;
};

TEST_F(RestartedConsole, EveryStudentIsTakenBackAfterALateRestoreAndEveryPackageIsStored) {
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));

  ASSERT_EQ(Drive("start", "", "formal"), 0) << "the exam did not start";
  firstRun_ = driverOutput_;
  // From now on the storage holds the first package it is sent.
  ASSERT_TRUE(console_test::Control(web_, R"({"fault":"delay","match":"oss","count":1,"ms":3600000})"));
  std::set<std::string> held;
  ASSERT_TRUE(student_test::WaitUntil([&] { return HandedIn() == kStudents; }, 10 * 60 * 1000))
      << "the students did not hand in";
  ASSERT_TRUE(student_test::WaitUntil([&] { return !(held = NotUploaded()).empty(); })) << "no package is held";
  console_.Kill();
  held = NotUploaded();
  ASSERT_FALSE(held.empty());
  const std::vector<size_t> shownBefore = TokensShown();
  const size_t heldBefore = CountOf(consoleFolder_->Logs(), "监考机异常重连");
  const std::map<std::string, size_t> againBefore = HeldAndReceivedAgain();
  const std::set<std::string> onConsoleDisk = PackagesUnder(consoleFolder_->path() + "/upload");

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
  // The teacher takes his time: the handed-in students ask again and again
  // whether they are back (each ask is held for the restore), and none of
  // them is answered by a logout.
  ASSERT_TRUE(student_test::WaitUntil(
      [&] { return CountOf(consoleFolder_->Logs(), "监考机异常重连") >= heldBefore + 2 * kStudents; }, 2 * 60 * 1000))
      << "the students' checks did not reach the restarted console";
  EXPECT_EQ(consoleFolder_->Logs().find("told to log in again"), std::string::npos);

  ASSERT_EQ(Drive("", "", "formal", {"--restore"}), 0) << "the restored session did not end normally";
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
  // Each of them had been confirmed to its student, and the restored
  // console got each one again all the same.
  ExpectEveryPackageSentAgain(againBefore, onConsoleDisk);
}

// The console killed after every student handed in and every package was
// confirmed; while it is down, the second student's client is killed and
// started again, so that only its answer folder knows what it sent; it
// finds the console by discovery once the console is back. The
// restored console asks each student for every package again: each one
// comes again, the restarted client's too, and the session ends normally.
TEST_F(RestartedConsole, AClientStartedAgainWhileTheConsoleIsDownSendsEveryPackageAgain) {
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));

  ASSERT_EQ(Drive("answer", "", "formal"), 0) << "not every student handed in";
  firstRun_ = driverOutput_;
  ASSERT_TRUE(student_test::WaitUntil([&] { return HandedIn() == kStudents; }, 10 * 60 * 1000))
      << "the students did not hand in";
  console_.Kill();
  const std::map<std::string, size_t> againBefore = HeldAndReceivedAgain();
  const std::set<std::string> onConsoleDisk = PackagesUnder(consoleFolder_->path() + "/upload");

  students_[kCutOff]->Kill();
  auto again = std::make_unique<student_test::Student>();
  ASSERT_TRUE(networks.StartIn(kCutOff, *again, *studentFolders_[kCutOff], StudentDisplay()));
  students_[kCutOff] = std::move(again);
  // Its first connect fails while the console is down: it says so and waits
  // for the student. Only then does the console start, and only once it
  // listens does the student answer, so that the discovery that follows
  // finds it.
  student_test::Student& restarted = *students_[kCutOff];
  ASSERT_TRUE(restarted.WaitSkin("pop_wnd.xml", true, 2 * 60 * 1000))
      << "the restarted client did not miss the console";
  const size_t listenedBefore = CountOf(consoleFolder_->Logs(), "TCP server 开始监听");
  ASSERT_TRUE(console_.Start(*consoleFolder_));
  ASSERT_TRUE(console_.WaitWindow("监考机"));
  // It answers discovery before its command server listens.
  ASSERT_TRUE(student_test::WaitUntil(
      [&] { return CountOf(consoleFolder_->Logs(), "TCP server 开始监听") > listenedBefore; }, 2 * 60 * 1000))
      << "the restarted console does not listen";
  EXPECT_EQ(restarted.AnswerPop(), "考试机未检测到当前机房默认可连接的监考机");
  ASSERT_EQ(Drive("", "", "formal", {"--restore"}), 0) << "the restored session did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  EXPECT_NE(studentFolders_[kCutOff]->Logs().find("重启后恢复登录"), std::string::npos);
  ExpectEveryPackageSentAgain(againBefore, onConsoleDisk);
}

// The console stopped while it stores a student's first package, so that
// the client sends it whole and hears nothing, then killed, started again
// and restored. The client cannot know from that silence whether the
// console keeps packages it does not confirm: the restored console asks
// every student for his packages again, and every package ends in the
// object storage with every student counted as he truly handed in.
TEST_F(RestartedConsole, AConsoleStoppedWhileStoringAFirstPackageLosesNoPackage) {
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));

  ASSERT_EQ(Drive("start", "", "formal"), 0) << "the exam did not start";
  firstRun_ = driverOutput_;
  // The first student's packages crawl to the console, so that it can be
  // stopped while it receives his first one.
  const std::string receiving = "接收答案包开始:" + Uid(0);
  if (!networks.SetSlow(0, true)) GTEST_SKIP() << "the first student's link can not be slowed (`tc` with tbf)";
  ASSERT_EQ(CountOf(consoleFolder_->Logs(), receiving), 0u) << "his first package went before the link was slowed";
  ASSERT_TRUE(testsupport::WaitUntil([&] { return CountOf(consoleFolder_->Logs(), receiving) > 0; },
                                     std::chrono::minutes(5), std::chrono::milliseconds(5)))
      << "the first student sent no package";
  ASSERT_EQ(::kill(console_.Pid(), SIGSTOP), 0);
  ASSERT_TRUE(networks.SetSlow(0, false));
  // The package went whole; the stopped console said nothing about it. Its
  // wait for the word ends, or the client's own reconnection (the console
  // silent on the command channel too) cuts it first and says so.
  EXPECT_TRUE(student_test::WaitUntil(
      [&] {
        const std::string log = studentFolders_[0]->Logs();
        return log.find("监考机没有确认答案包") != std::string::npos ||
               log.find("本机中断了答案包的传送(命令通道重新连接)") != std::string::npos;
      },
      3 * 60 * 1000))
      << "the first student's attempt did not end while the console was stopped";
  console_.Kill();
  const std::map<std::string, size_t> againBefore = HeldAndReceivedAgain();
  const std::set<std::string> onConsoleDisk = PackagesUnder(consoleFolder_->path() + "/upload");

  ASSERT_TRUE(console_.Start(*consoleFolder_));
  ASSERT_TRUE(console_.WaitWindow("监考机"));
  ASSERT_EQ(Drive("", "", "formal", {"--restore"}), 0) << "the restored session did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);

  const std::set<std::string> stored = PackagesUnder(web_.data_dir() + "/oss");
  for (int i = 0; i < kStudents; ++i) {
    const std::set<std::string> made = PackagesUnder(studentFolders_[static_cast<size_t>(i)]->File("stu_ans"));
    EXPECT_FALSE(made.empty()) << "student " << i << " made no package";
    for (const std::string& name : made) EXPECT_TRUE(stored.count(name)) << name << " is not in the object storage";
  }
  ExpectEveryPackageSentAgain(againBefore, onConsoleDisk);
}

// The console killed after every student handed in, while a package it
// received waits for the object storage; started again, its teacher
// declines the restore. Nothing the console received is lost: every package
// the students made, the held one too, ends in the object storage.
TEST_F(RestartedConsole, ADeclinedRestoreStillStoresEveryPackageTheConsoleReceived) {
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));

  ASSERT_EQ(Drive("start", "", "formal"), 0) << "the exam did not start";
  firstRun_ = driverOutput_;
  ASSERT_TRUE(console_test::Control(web_, R"({"fault":"delay","match":"oss","count":1,"ms":3600000})"));
  ASSERT_TRUE(student_test::WaitUntil([&] { return HandedIn() == kStudents; }, 10 * 60 * 1000))
      << "the students did not hand in";
  ASSERT_TRUE(student_test::WaitUntil([&] { return !NotUploaded().empty(); })) << "no package is held";
  console_.Kill();
  const std::set<std::string> held = NotUploaded();
  ASSERT_FALSE(held.empty());

  ASSERT_TRUE(console_.Start(*consoleFolder_));
  ASSERT_TRUE(console_.WaitWindow("监考机"));
  ASSERT_EQ(Drive("sign in", "", "formal", {"--restore"}), 0) << "the teacher did not sign in";
  const std::string offer = console_.WaitWindowWithSkin("excp_exam_wnd.xml");
  ASSERT_FALSE(offer.empty()) << "the interrupted exam was not offered";
  ASSERT_TRUE(console_.Click(offer, "cancelBtn"));

  std::set<std::string> made;
  for (int i = 0; i < kStudents; ++i) {
    const std::set<std::string> own = PackagesUnder(studentFolders_[static_cast<size_t>(i)]->File("stu_ans"));
    EXPECT_FALSE(own.empty()) << "student " << i << " made no package";
    made.insert(own.begin(), own.end());
  }
  const auto allStored = [&] {
    const std::set<std::string> stored = PackagesUnder(web_.data_dir() + "/oss");
    for (const std::string& name : made)
      if (!stored.count(name)) return false;
    return true;
  };
  EXPECT_TRUE(student_test::WaitUntil(allStored, 2 * 60 * 1000)) << "a received package is not stored";
  const std::set<std::string> stored = PackagesUnder(web_.data_dir() + "/oss");
  for (const std::string& name : held) EXPECT_TRUE(stored.count(name)) << name << " (held at the kill) is not stored";
  EXPECT_TRUE(student_test::WaitUntil([&] { return NotUploaded().empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Sessions, PulledCable,
                         ::testing::Values(CableCase{"Formal", "formal", classroom::kFormalExamId},
                                           CableCase{"Training", "training", classroom::kTrainingId}),
                         [](const ::testing::TestParamInfo<CableCase>& info) { return std::string(info.param.name); });

// The page process of a student's exam window killed after he handed in,
// in a formal exam: the console receives nothing more from him, no package
// of his is stored twice, and the session ends with his paper as it was.
class DeadExamPage : public classroom::Room {
 protected:
  std::string SeedSql() const override { return classroom::ExamRoomSql(kStudents, classroom::kFormalExamId); }

  void TearDown() override {
    if (HasFailure()) std::cerr << "---- the driver said:\n" << firstRun_ << driverOutput_ << "----\n";
    for (auto& s : students_) s->Kill();
    console_.Kill();
  }

  // The page processes under the student program that runs from folder.
  static std::vector<pid_t> PageProcessesOf(const std::string& folder) {
    std::vector<pid_t> pages;
    for (pid_t page : testsupport::DescendantsNamed("WebKitWebProces")) {
      for (pid_t up = ParentOf(page); up > 1; up = ParentOf(up)) {
        std::error_code ec;
        const std::string exe = fs::read_symlink("/proc/" + std::to_string(up) + "/exe", ec).string();
        if (!ec && exe.rfind(folder + "/", 0) == 0) {
          pages.push_back(page);
          break;
        }
      }
    }
    return pages;
  }

  static pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return 0;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
  }

  // How often the object storage took each package.
  std::map<std::string, int> StoredTimes() const {
    std::map<std::string, int> times;
    for (const std::string& line : web_.RecordLines()) {
      if (line.find("\"role\":\"oss\"") == std::string::npos || line.find("\"method\":\"PUT\"") == std::string::npos ||
          line.find("\"status\":200") == std::string::npos)
        continue;
      const size_t path = line.find("\"path\":\"");
      if (path == std::string::npos) continue;
      const size_t from = path + 8, to = line.find('"', from);
      const std::string key = line.substr(from, to - from);
      ++times[key.substr(key.rfind('/') + 1)];
    }
    return times;
  }

  std::string firstRun_;
};

TEST_F(DeadExamPage, APageKilledAfterTheHandInSendsNothingMore) {
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));
  ASSERT_EQ(Drive("answer", "", "formal"), 0) << "not every student handed in";
  firstRun_ = driverOutput_;

  const std::string received = "接收答案包开始:" + Uid(0);
  const size_t receivedBefore = CountOf(consoleFolder_->Logs(), received);
  const std::vector<pid_t> pages = PageProcessesOf(studentFolders_[0]->path());
  ASSERT_FALSE(pages.empty()) << "no page process of the first student";
  for (pid_t page : pages) ::kill(page, SIGKILL);
  EXPECT_TRUE(studentFolders_[0]->WaitLog("考试页面进程已结束，已交卷，不再加载考试页面"));

  ASSERT_EQ(Drive("", "", "formal", {"--from", "upload"}), 0) << "the session did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  EXPECT_EQ(CountOf(consoleFolder_->Logs(), received), receivedBefore) << "the console received more from him";
  const std::set<std::string> made = PackagesUnder(studentFolders_[0]->File("stu_ans"));
  EXPECT_FALSE(made.empty());
  const std::map<std::string, int> stored = StoredTimes();
  for (const std::string& name : made) {
    const auto it = stored.find(name);
    EXPECT_TRUE(it != stored.end() && it->second == 1)
        << name << " stored " << (it == stored.end() ? 0 : it->second) << " times";
  }
}

// The console's upload folder on a disk with room for one small package (a
// tmpfs of one page), made larger only after the students handed in. A package
// the console refused is no answer handed over: the students keep sending
// theirs, the teacher is told that the console cannot store them, and once
// there is room every package reaches the console and the object storage,
// and the session ends with every student handed in normally.
class SmallConsoleDisk : public classroom::Room {
 protected:
  std::string SeedSql() const override { return classroom::ExamRoomSql(kStudents, classroom::kFormalExamId); }

  void TearDown() override {
    if (HasFailure()) std::cerr << "---- the driver said:\n" << firstRun_ << driverOutput_ << "----\n";
    for (auto& s : students_) s->Kill();
    console_.Kill();
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
  }

  std::set<std::string> Received() {
    std::set<std::string> names;
    CDatabase db;
    if (!db.Open(consoleFolder_->path())) return names;
    for (const UploadData& u : db.GetUploadRecords(classroom::kFormalExamId, false)) names.insert(u.file_name);
    db.Close();
    return names;
  }

  std::string mounted_;
  std::string firstRun_;
};

TEST_F(SmallConsoleDisk, PackagesRefusedForWantOfRoomArriveOnceThereIsRoom) {
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  const std::string upload = consoleFolder_->path() + "/upload";
  fs::create_directories(upload);
  if (::mount("tmpfs", upload.c_str(), "tmpfs", 0, "size=4k") != 0)
    GTEST_SKIP() << "the console's upload folder needs a small disk of its own: " << std::strerror(errno);
  mounted_ = upload;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));

  ASSERT_EQ(Drive("answer", "", "formal"), 0) << "not every student handed in";
  firstRun_ = driverOutput_;
  ASSERT_TRUE(student_test::WaitUntil(
      [&] { return consoleFolder_->Logs().find("答案包无法保存到监考机") != std::string::npos; }))
      << "no package was refused";
  // The teacher was told, once.
  const std::string box = console_.WaitWindowWithSkin("pop_wnd.xml");
  ASSERT_FALSE(box.empty()) << "no box tells the teacher; the console's windows: "
                            << console_.Request("{\"op\":\"windows\"}");
  EXPECT_EQ(console_.Text(box, "msgText").rfind("监考机无法保存考生的答案包", 0), 0u);
  ASSERT_TRUE(console_.Click(box, "confirmBtn"));
  // The students go on sending, the console goes on refusing, and the
  // teacher is not told again.
  const size_t refusals = CountOf(consoleFolder_->Logs(), "接收文件流失败");
  ASSERT_TRUE(student_test::WaitUntil(
      [&] { return CountOf(consoleFolder_->Logs(), "接收文件流失败") > refusals; }, 2 * 60 * 1000));
  EXPECT_EQ(console_.WaitWindowWithSkin("pop_wnd.xml", 3000), "");

  // Handed in, but not every answer is on the console: nobody's package was
  // taken for sent.
  std::set<std::string> made;
  for (int i = 0; i < kStudents; ++i)
    for (const std::string& name : PackagesUnder(studentFolders_[static_cast<size_t>(i)]->File("stu_ans")))
      made.insert(name);
  ASSERT_FALSE(made.empty());
  EXPECT_LT(Received().size(), made.size());

  ASSERT_EQ(::mount("tmpfs", upload.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
  ASSERT_TRUE(student_test::WaitUntil(
      [&] {
        const std::set<std::string> got = Received();
        for (const std::string& name : made)
          if (!got.count(name)) return false;
        return true;
      },
      5 * 60 * 1000))
      << "not every refused package arrived once there was room";

  ASSERT_EQ(Drive("", "", "formal", {"--from", "upload"}), 0) << "the session did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  const std::set<std::string> stored = PackagesUnder(web_.data_dir() + "/oss");
  for (const std::string& name : made) EXPECT_TRUE(stored.count(name)) << name << " is not in the object storage";
}

}  // namespace
