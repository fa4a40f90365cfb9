// A student whose link loses some of what his machine sends, for a while:
// the real console (headless) with its real scoring process and three real
// student clients, each on a machine of its own (a network namespace) whose
// firewall drops the second student's segments that matter, played by the
// classroom driver. TCP sends a lost segment again and again, and nothing
// behind it on that connection reaches the console, until the drops are
// lifted: the client must find out for itself what the console never read
// and say it again, and the session must end as if nothing had been lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/command.h"
#include "tests/Davizevo/scoring_peers.h"
#include "tests/Student/program/student_harness.h"
#include "tests/e2e/classroom_room.h"
#include "tests/e2e/student_networks.h"
#include "tests/teacher/program/console_harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using classroom::kStudents;
constexpr int kLossy = 1;  // the second student
const int32_t kLossyUid = classroom::kFirstUid + kLossy;
const std::string kLossyUidText = std::to_string(kLossyUid);

size_t CountOf(const std::string& logs, const std::string& text) {
  size_t n = 0;
  for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + text.size())) ++n;
  return n;
}

size_t CountOf(const std::string& logs, const std::regex& line) {
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(logs.begin(), logs.end(), line), std::sregex_iterator()));
}

// A program's day logs in the order they were written (one file a day,
// named by the day).
std::string DayLogsInOrder(const std::string& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder + "/logs", ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const fs::path& file : files) all += scoringtest::ReadWhole(file.string());
  return all;
}

// The answer packages under a folder, by name, with their bytes.
std::map<std::string, std::string> PackagesUnder(const std::string& folder) {
  std::map<std::string, std::string> packages;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file() && e.path().extension() == ".zip")
      packages[e.path().filename().string()] = scoringtest::ReadWhole(e.path().string());
  return packages;
}

class LossyLink : public classroom::Room {
 protected:
  void TearDown() override {
    // The student programs end with the test: their namespaces go with them.
    for (auto& s : students_) s->Kill();
    console_.Kill();
    if (!HasFailure()) return;
    std::cerr << "---- the driver said:\n" << firstRun_ << driverOutput_ << "----\n";
    KeepFoldersOfFailedRun();
  }

  // The room on machines of its own, whose links can lose segments; false
  // (with the test skipped) when this host cannot build them.
  bool BuildRoom(classroom::StudentNetworks& networks) {
    std::string failure;
    if (!networks.Build(&failure)) {
      skipped_ = "the students need machines of their own (root and `ip netns`): " + failure;
      return false;
    }
    if (!networks.CanDrop(&failure)) {
      skipped_ = "the students' links lose segments by the firewall of their machines (`iptables`): " + failure;
      return false;
    }
    return true;
  }

  int CommandPort() const { return std::stoi(consoleFolder_->Ini("history.ini", "config", "port")); }

  // How many messages of that type (the console's name of it) the console
  // read from the lossy student.
  size_t ReadFromHim(const std::string& typeName) const {
    return CountOf(consoleFolder_->Logs(),
                   std::regex("TcpMsg\\.uid->" + kLossyUidText + " socket->[0-9]+ TcpMsg\\.type->" + typeName + "\n"));
  }

  // A member of the web stand-in's last "noticeexam" of that type.
  std::string NoticeParam(const std::string& type, const std::string& key) const {
    std::string value;
    for (const auto& call : console_test::CallRecords(web_, "noticeexam"))
      if (console_test::RecordParam(call, "type") == type) value = console_test::RecordParam(call, key);
    return value;
  }

  // How often the scoring process posted the lossy student's scored
  // answers to the web service.
  size_t PostedForHim() const {
    size_t n = 0;
    for (const auto& call : console_test::CallRecords(web_, "substuanswer"))
      n += console_test::RecordParam(call, "stu_id") == kLossyUidText;
    return n;
  }

  std::string skipped_;
  std::string firstRun_;
};

// ---- a training's word lost over the collect ----------------------------------

// The student answers the round's "是否重新训练？" and his link loses what
// that makes his client say (his hand-in, or the new round) from his click
// to a minute after it; the teacher collects the training a while after his
// click. The hold outlasts the collect and the client's reconnections, each
// of which says it again into the same loss.
struct LostWordCase {
  const char* name;
  const char* button;                                 // of the round's question
  std::vector<std::pair<int32_t, const char*>> lost;  // the types lost, by the console's name of each
  // From his click to the teacher's. A new round collected at once hands
  // in from its window before his client missed the console: that hand-in
  // goes out behind the lost word, on the same connection.
  std::chrono::seconds collectAfter;
};

void PrintTo(const LostWordCase& c, std::ostream* out) { *out << c.name; }

constexpr auto kWordHeld = std::chrono::seconds(60);

class TrainingWordLost : public LossyLink, public ::testing::WithParamInterface<LostWordCase> {};

TEST_P(TrainingWordLost, TheCollectCountsHimScoredAndPostsHisAnswers) {
  const LostWordCase& c = GetParam();
  classroom::StudentNetworks networks(kStudents);
  if (!BuildRoom(networks)) GTEST_SKIP() << skipped_;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));
  ASSERT_EQ(Drive("answer"), 0) << "the students did not answer";
  firstRun_ = driverOutput_;

  student_test::Student& lossy = *students_[kLossy];
  ASSERT_TRUE(lossy.WaitSkin("answer_pop_wnd.xml"));
  const std::string box = lossy.WindowOfSkin("answer_pop_wnd.xml");
  ASSERT_EQ(lossy.Text(box, "msgText"), "是否重新训练？");
  for (const auto& [type, name] : c.lost)
    ASSERT_TRUE(networks.DropSegmentsHolding(kLossy, CommandPort(), proto::HeaderOnly(type, kLossyUid))) << name;
  const std::string& folder = studentFolders_[kLossy]->path();
  const size_t tokensBefore = CountOf(DayLogsInOrder(folder), "send token success");
  std::map<std::string, size_t> readBefore;
  for (const auto& [type, name] : c.lost) readBefore[name] = ReadFromHim(name);
  ASSERT_EQ(PostedForHim(), 0u) << "his answers were posted before he handed them in";
  ASSERT_TRUE(lossy.Click(box, c.button));
  const Clock::time_point clicked = Clock::now();

  // The link is whole again a minute after his click, whatever the
  // driver is doing then. What the hold did is read as it ends.
  bool lifted = false, reconnected = false;
  std::vector<std::string> readDuringHold;
  std::thread link([&] {
    std::this_thread::sleep_until(clicked + kWordHeld);
    reconnected = CountOf(DayLogsInOrder(folder), "send token success") > tokensBefore;
    for (const auto& [type, name] : c.lost)
      if (ReadFromHim(name) > readBefore[name]) readDuringHold.push_back(name);
    lifted = networks.LiftDrops(kLossy);
  });
  std::this_thread::sleep_until(clicked + c.collectAfter);
  const int driven = Drive("", "", "training", {"--from", "collect"});
  link.join();

  ASSERT_TRUE(lifted);
  EXPECT_TRUE(reconnected) << "the client did not reconnect while the link lost its words";
  EXPECT_TRUE(readDuringHold.empty()) << "the console read " << readDuringHold.front()
                                      << " while the link lost it: the drop did not hold";
  ASSERT_EQ(driven, 0) << "the training did not end normally";
  // The collect counted him handed in, the scoring summary counted all
  // three scored, and the end lists nobody abnormal.
  EXPECT_NE(driverOutput_.find("3人评分完成，0人评分异常"), std::string::npos);
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  EXPECT_EQ(NoticeParam("end", "data"),
            "{\"exam_uid\":[],\"submit_uid\":[7001,7002,7003],\"reback_uid\":[],\"cancel_uid\":[]}");
  // His scored answers were posted to the web service.
  EXPECT_TRUE(student_test::WaitUntil([&] { return PostedForHim() > 0; })) << "his answers were never posted";
}

INSTANTIATE_TEST_SUITE_P(
    Rounds, TrainingWordLost,
    ::testing::Values(LostWordCase{"HandInOfADeclinedRound",
                                   "cancelBtn",
                                   {{TcpSubmitAns, "TcpSubmitAns"}, {TcpStuPreSubmitAns, "TcpStuPreSubmitAns"}},
                                   std::chrono::seconds(16)},
                      LostWordCase{"NewRoundJustBeforeTheCollect",
                                   "confirmBtn",
                                   {{TcpStuRetrain, "Tcp Unknown type: 203"}},
                                   std::chrono::seconds(0)}),
    [](const ::testing::TestParamInfo<LostWordCase>& info) { return std::string(info.param.name); });

// ---- the console's word on his packages lost ---------------------------------

// A training whose second student's link loses the console's word on each
// of his packages after the first (and everything behind it on that
// connection) until the session ends. He declines a new round, and the
// teacher collects eight seconds later: his hand-in names the packages
// whose word he never heard, the console has them (stored, scored, posted,
// taken out of its folder meanwhile), and the client, which never heard the
// console read the hand-in either, says it again. Nothing of his may count
// missing, none of his items be posted twice, and the training end with
// nobody abnormal.
TEST_F(LossyLink, TheConsolesWordOnHisPackagesLostTheCollectCountsHimScoredAndNothingMissing) {
  classroom::StudentNetworks networks(kStudents);
  if (!BuildRoom(networks)) GTEST_SKIP() << skipped_;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));
  const std::string stored = "学生上传答案完毕, uid->" + kLossyUidText;
  // The console's word names nobody (its uid is 0): it is told apart by
  // its type on the student's own link.
  ASSERT_TRUE(networks.DropSegmentsFromConsoleHoldingAfterTheFirst(kLossy, CommandPort(),
                                                                   proto::HeaderOnly(TcpStuAnsCheckSuccess, 0)));
  ASSERT_EQ(Drive("answer"), 0) << "the students did not answer";
  firstRun_ = driverOutput_;

  student_test::Student& lossy = *students_[kLossy];
  ASSERT_TRUE(lossy.WaitSkin("answer_pop_wnd.xml"));
  const std::string box = lossy.WindowOfSkin("answer_pop_wnd.xml");
  ASSERT_TRUE(lossy.Click(box, "cancelBtn"));
  std::this_thread::sleep_for(std::chrono::seconds(8));
  const int driven = Drive("", "", "training", {"--from", "collect"});
  ASSERT_TRUE(networks.LiftDrops(kLossy));

  ASSERT_EQ(driven, 0) << "the training did not end normally";
  EXPECT_NE(driverOutput_.find("3人评分完成，0人评分异常"), std::string::npos);
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  const std::string logs = consoleFolder_->Logs();
  EXPECT_GE(CountOf(logs, stored), 2u) << "his packages did not reach the console";
  EXPECT_NE(logs.find("考试机告知未送达的答案包"), std::string::npos)
      << "his hand-in named no package: the console's word reached him";
  EXPECT_EQ(CountOf(logs, std::regex("缺少的答案[^\n]*_" + kLossyUidText + "_")), 0u)
      << "the console counted a package of his missing";
  // His items were posted as often as those of a student whose link lost
  // nothing: once each.
  size_t postedForFirst = 0;
  for (const auto& call : console_test::CallRecords(web_, "substuanswer"))
    postedForFirst += console_test::RecordParam(call, "stu_id") == std::to_string(classroom::kFirstUid);
  EXPECT_TRUE(student_test::WaitUntil([&] { return PostedForHim() > 0; })) << "his answers were never posted";
  EXPECT_EQ(PostedForHim(), postedForFirst) << "his items were not posted once each";
}

// ---- a training's hand-in lost and its client killed ---------------------------

// The student declines a new round and his link loses his hand-in (205,
// 206) from his click to a minute after the collect, sixteen seconds after
// his click; his client is killed while the console has not read the
// hand-in, and started again ten seconds later. The restarted client must
// take its phase from the console and say the hand-in again: the collect
// counts him handed in and scored, and nobody is abnormal.
struct KilledCase {
  const char* name;
  std::chrono::seconds killAfter;  // from his click
};

void PrintTo(const KilledCase& c, std::ostream* out) { *out << c.name; }

constexpr auto kCollectAfterClick = std::chrono::seconds(16);
constexpr auto kRestartAfterKill = std::chrono::seconds(10);

class TrainingHandInLostClientKilled : public LossyLink, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(TrainingHandInLostClientKilled, TheRestartedClientSaysItAgainAndNobodyIsAbnormal) {
  const KilledCase& c = GetParam();
  classroom::StudentNetworks networks(kStudents);
  if (!BuildRoom(networks)) GTEST_SKIP() << skipped_;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));
  ASSERT_EQ(Drive("answer"), 0) << "the students did not answer";
  firstRun_ = driverOutput_;

  student_test::Student& lossy = *students_[kLossy];
  ASSERT_TRUE(lossy.WaitSkin("answer_pop_wnd.xml"));
  const std::string box = lossy.WindowOfSkin("answer_pop_wnd.xml");
  for (int32_t type : {TcpSubmitAns, TcpStuPreSubmitAns})
    ASSERT_TRUE(networks.DropSegmentsHolding(kLossy, CommandPort(), proto::HeaderOnly(type, kLossyUid)));
  ASSERT_TRUE(lossy.Click(box, "cancelBtn"));
  const Clock::time_point clicked = Clock::now();

  std::string restart;
  bool lifted = false;
  std::thread killer([&] {
    std::this_thread::sleep_until(clicked + c.killAfter);
    students_[kLossy]->Kill();
    if (!networks.DestroyConnections(kLossy)) restart = "his connections could not be destroyed";
    std::this_thread::sleep_for(kRestartAfterKill);
    auto again = std::make_unique<student_test::Student>();
    if (!networks.StartIn(kLossy, *again, *studentFolders_[kLossy], StudentDisplay())) restart = "no new start";
    students_[kLossy] = std::move(again);
  });
  std::thread link([&] {
    std::this_thread::sleep_until(clicked + kCollectAfterClick + kWordHeld);
    lifted = networks.LiftDrops(kLossy);
  });
  std::this_thread::sleep_until(clicked + kCollectAfterClick);
  const int driven = Drive("", "", "training", {"--from", "collect"});
  killer.join();
  link.join();

  EXPECT_EQ(restart, "");
  ASSERT_TRUE(lifted);
  ASSERT_EQ(driven, 0) << "the training did not end normally";
  EXPECT_NE(driverOutput_.find("3人评分完成，0人评分异常"), std::string::npos);
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  EXPECT_EQ(NoticeParam("end", "data"),
            "{\"exam_uid\":[],\"submit_uid\":[7001,7002,7003],\"reback_uid\":[],\"cancel_uid\":[]}");
  EXPECT_TRUE(student_test::WaitUntil([&] { return PostedForHim() > 0; })) << "his answers were never posted";
  // The restarted client never went back to the device test.
  const std::string logs = DayLogsInOrder(studentFolders_[kLossy]->path());
  EXPECT_EQ(logs.find("重启后回到设备检测"), std::string::npos) << "the restarted client went back to the device test";
}

INSTANTIATE_TEST_SUITE_P(
    Kills, TrainingHandInLostClientKilled,
    ::testing::Values(KilledCase{"AfterTheCollect", kCollectAfterClick + std::chrono::seconds(25)},
                      KilledCase{"BeforeTheCollect", std::chrono::seconds(5)}),
    [](const ::testing::TestParamInfo<KilledCase>& info) { return std::string(info.param.name); });

// A formal exam whose second student's link loses his hand-in from before he
// hands in until a minute after his client, killed after the hand-in, came
// back and was killed again: the kept login must outlive both restarts
// while the hand-in is owed, the console read it once the link is whole,
// and the exam end with nobody abnormal.
class FormalHandInLostClientKilledTwice : public LossyLink {
 protected:
  std::string SeedSql() const override { return classroom::ExamRoomSql(kStudents, classroom::kFormalExamId); }
};

TEST_F(FormalHandInLostClientKilledTwice, TheKeptLoginBringsTheHandInBackAndNobodyIsAbnormal) {
  classroom::StudentNetworks networks(kStudents);
  if (!BuildRoom(networks)) GTEST_SKIP() << skipped_;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));
  for (int32_t type : {TcpSubmitAns, TcpStuPreSubmitAns})
    ASSERT_TRUE(networks.DropSegmentsHolding(kLossy, CommandPort(), proto::HeaderOnly(type, kLossyUid)));
  const std::string& folder = studentFolders_[kLossy]->path();
  std::string restart;
  bool lifted = false;
  auto startAgain = [&] {
    students_[kLossy]->Kill();
    if (!networks.DestroyConnections(kLossy)) restart = "his connections could not be destroyed";
    std::this_thread::sleep_for(kRestartAfterKill);
    auto again = std::make_unique<student_test::Student>();
    if (!networks.StartIn(kLossy, *again, *studentFolders_[kLossy], StudentDisplay())) restart = "no new start";
    students_[kLossy] = std::move(again);
  };
  std::thread killer([&] {
    if (!student_test::WaitUntil([&] { return DayLogsInOrder(folder).find("SendSubmitAns ok =") != std::string::npos; },
                                 15 * 60 * 1000)) {
      restart = "he never handed in";
      networks.LiftDrops(kLossy);
      return;
    }
    const Clock::time_point firstKill = Clock::now();
    startAgain();
    if (restart.empty() && !student_test::WaitUntil(
                               [&] { return CountOf(DayLogsInOrder(folder), "重启后恢复登录") >= 1; }, 5 * 60 * 1000))
      restart = "the first restart did not take up the kept login";
    if (restart.empty()) startAgain();
    std::this_thread::sleep_until(firstKill + kWordHeld);
    lifted = networks.LiftDrops(kLossy);
  });
  // Through the end, not what the screens show after it: a client that is
  // reconnecting as the session ends hears of the end only by the console's
  // logout, and shows the wait for logins.
  const int driven = Drive("end", "", "formal");
  killer.join();

  ASSERT_EQ(restart, "");
  ASSERT_TRUE(lifted);
  ASSERT_EQ(driven, 0) << "the exam did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  const std::string logs = DayLogsInOrder(folder);
  EXPECT_GE(CountOf(logs, "重启后恢复登录"), 2u) << "the second restart did not take up the kept login";
  EXPECT_EQ(logs.find("考试已经开始，不能登录"), std::string::npos) << "the login form refused him";
}

// ---- a formal exam's large package stalled ------------------------------------

// A formal exam in which the second student's spoken item makes a package
// of more than a megabyte, and his link loses every large segment it sends
// to the console's file port for seven minutes from his first package: no
// try of it moves past the socket's buffers, the console gives each one up
// at its own stall window and says so. With the shipped bounds each try must end
// within the client's stall bound of its start (the console's refusal ends
// it sooner), the hand-in must go after three misses naming the package the
// console lacks, and once the link is whole the package must arrive, once,
// with his bytes, and the exam end with nobody abnormal.
constexpr auto kPackageHeld = std::chrono::minutes(7);
// The client's answer_stall_ms as shipped; a try may end a little after
// it (a log line's second, the pass that notices).
constexpr auto kClientStallBound = std::chrono::seconds(120);
constexpr auto kTryEndsLate = std::chrono::seconds(10);
constexpr size_t kLargePackage = 1200 * 1024;
// Every segment of more than a few hundred bytes is lost: the large package
// and the written item's package, a few hundred bytes that go in one segment
// with the transfer's header, both stall, and take turns. The hand-in waits
// for three misses in a row, whichever package each carried, not for three
// of each.
constexpr int kDroppedSegment = 300;

// The time of a day-log line ("I [2026-12-18 04:23:43] ...").
std::time_t LineTime(const std::string& line) {
  std::tm t{};
  std::istringstream in(line.substr(3, 19));
  in >> std::get_time(&t, "%Y-%m-%d %H:%M:%S");
  t.tm_isdst = -1;
  return in.fail() ? 0 : std::mktime(&t);
}

struct Try {
  std::time_t began = 0, ended = 0;
};

// Each try of the package that missed, as the client's log tells it: a try
// begins with the first bytes sent and ends with its miss; the client sends
// one package at a time.
std::vector<Try> MissedTries(const std::string& logs, const std::string& package) {
  std::vector<Try> tries;
  std::time_t began = 0;
  std::istringstream in(logs);
  for (std::string line; std::getline(in, line);) {
    if (line.find("考试机开始发送答案包") != std::string::npos) began = LineTime(line);
    if (line.find("答案包未送达(") != std::string::npos && line.find(package) != std::string::npos)
      tries.push_back(Try{began, LineTime(line)});
  }
  return tries;
}

class StalledPackage : public LossyLink {
 protected:
  std::string SeedSql() const override { return classroom::ExamRoomSql(kStudents, classroom::kFormalExamId); }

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

  // A package carries every file of its item's folder: a megabyte of noise
  // put there before the item is recorded makes his spoken item's package a
  // large one, as a long recording would. The folder is emptied as the exam
  // window opens, and the item is recorded seconds after that.
  std::string MakeHisSpokenItemLarge() {
    student_test::Student& lossy = *students_[kLossy];
    if (!student_test::WaitUntil([&] { return !lossy.WindowOfSkin("exam_wnd.xml").empty(); }, 10 * 60 * 1000))
      return "his exam window never opened";
    const std::string item =
        studentFolders_[kLossy]->File("stu_ans/" + std::string(classroom::kFormalExamId) + "/" + kLossyUidText + "/12");
    std::error_code ec;
    fs::create_directories(item, ec);
    std::mt19937 noise(97);
    std::string bytes(kLargePackage, '\0');
    for (char& b : bytes) b = static_cast<char>(noise());
    std::ofstream(item + "/noise.bin", std::ios::binary) << bytes;
    return "";
  }
};

TEST_F(StalledPackage, EachTryEndsInTimeTheHandInNamesItAndItArrivesOnceTheLinkIsWhole) {
  classroom::StudentNetworks networks(kStudents);
  if (!BuildRoom(networks)) GTEST_SKIP() << skipped_;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));
  const int filePort = CommandPort() + 1;
  ASSERT_TRUE(networks.DropSegmentsOfAtLeast(kLossy, filePort, kDroppedSegment));

  // The package is made large, and the link loses its segments from before
  // its first try to seven minutes after it.
  const std::string& folder = studentFolders_[kLossy]->path();
  std::string scenario;
  bool lifted = false, namedAtTheLift = false;
  size_t storedAtTheLift = 0;
  std::thread link([&] {
    scenario = MakeHisSpokenItemLarge();
    if (!scenario.empty()) {
      networks.LiftDrops(kLossy);
      return;
    }
    const bool tried = student_test::WaitUntil(
        [&] { return consoleFolder_->Logs().find("接收答案包开始:" + kLossyUidText) != std::string::npos; },
        10 * 60 * 1000);
    if (!tried) scenario = "he never tried to send a package";
    if (tried) std::this_thread::sleep_for(kPackageHeld);
    const std::string logs = consoleFolder_->Logs();
    namedAtTheLift = logs.find("考试机上有监考机没有的答案, uid=" + kLossyUidText) != std::string::npos;
    storedAtTheLift = CountOf(logs, "学生上传答案完毕, uid->" + kLossyUidText);
    lifted = networks.LiftDrops(kLossy);
  });
  const int driven = Drive("", "", "formal", {"--answer-patience", "1200"});
  link.join();
  ASSERT_EQ(scenario, "");
  ASSERT_TRUE(lifted);

  const std::string examNo = NoticeParam("start", "exam_no");
  ASSERT_FALSE(examNo.empty());
  const std::string prefix = std::string(classroom::kFormalExamId) + "_" + examNo + "_0_" + kLossyUidText + "_";
  const std::string large = prefix + "12.zip", written = prefix + "13.zip";
  const std::map<std::string, std::string> made = PackagesUnder(studentFolders_[kLossy]->File("stu_ans"));
  ASSERT_TRUE(made.count(large) && made.count(written)) << "his packages are not those of his two items";
  ASSERT_GE(made.at(large).size(), kLargePackage) << "his spoken item's package is not the large one";

  // Each try that missed ended within the client's stall bound of its
  // start; three missed before the hand-in, which named both packages the
  // console lacked, all while the link lost them.
  const std::string logs = DayLogsInOrder(folder);
  std::vector<Try> tries = MissedTries(logs, large);
  const std::vector<Try> writtenTries = MissedTries(logs, written);
  tries.insert(tries.end(), writtenTries.begin(), writtenTries.end());
  EXPECT_GE(tries.size(), 3u) << "fewer than three tries missed while the link lost the packages";
  for (size_t k = 0; k < tries.size(); ++k) {
    EXPECT_GT(tries[k].began, 0) << "try " << k + 1 << " has no start";
    EXPECT_LE(tries[k].ended - tries[k].began, (kClientStallBound + kTryEndsLate).count())
        << "try " << k + 1 << " went on " << tries[k].ended - tries[k].began << " s";
  }
  EXPECT_NE(logs.find("交卷时仍有2个答案包未送达，告知监考机"), std::string::npos)
      << "his hand-in did not name both packages";
  EXPECT_TRUE(namedAtTheLift) << "the console had not heard of the package his hand-in named when the link was whole";
  EXPECT_EQ(storedAtTheLift, 0u) << "a package reached the console while the link lost it";

  ASSERT_EQ(driven, 0) << "the exam did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);

  // Both his packages arrived once, his bytes, at the console and in the
  // object storage.
  EXPECT_EQ(CountOf(consoleFolder_->Logs(), "学生上传答案完毕, uid->" + kLossyUidText), 2u);
  const std::map<std::string, std::string> received = PackagesUnder(consoleFolder_->path() + "/upload");
  const std::map<std::string, int> stored = StoredTimes();
  const std::string oss =
      web_.data_dir() + "/oss/vudaze-answers/answer/" + classroom::kFormalExamId + "/" + examNo + "/";
  for (const std::string& name : {large, written}) {
    ASSERT_TRUE(received.count(name)) << name << " never reached the console";
    EXPECT_TRUE(received.at(name) == made.at(name)) << name << " reached the console with other bytes";
    const auto times = stored.find(name);
    EXPECT_TRUE(times != stored.end() && times->second == 1)
        << name << " stored " << (times == stored.end() ? 0 : times->second) << " times";
    EXPECT_TRUE(scoringtest::ReadWhole(oss + name) == made.at(name)) << name << " is stored with other bytes";
  }
}

}  // namespace
