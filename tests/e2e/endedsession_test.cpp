// A session that ends while a student still owes it something, and the next
// session on the same machines: the real console (headless) with its real
// scoring process and three real student clients, each on a machine of its
// own (a network namespace) whose firewall can hold what it sends, played by
// the classroom driver. What a login owed when the console logged it out
// belongs to that login: the next student who logs in on the machine must
// not hand in for it, nor be shown handed in before he has answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/Davizevo/scoring_peers.h"
#include "tests/Student/program/student_harness.h"
#include "tests/e2e/classroom_room.h"
#include "tests/e2e/student_networks.h"
#include "tests/teacher/program/console_harness.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using classroom::kStudents;
constexpr int kHeld = 1;  // the second student, s7002 at seat 2
const std::string kHeldUid = std::to_string(classroom::kFirstUid + kHeld);
constexpr const char* kHeldName = "张二";
// His spoken item's package is made large, and his link loses its
// segments (those of 1000 bytes or more to the console's file port); his
// written item's package goes in one small segment and arrives.
constexpr size_t kLargePackage = 1200 * 1024;
constexpr int kLargeSegment = 1000;
// From his hand-in to the teacher's 本场结束, and from his login in the
// next session to the lift of his link's drops.
constexpr auto kEndAfterHandIn = std::chrono::seconds(20);
constexpr auto kLiftAfterLogin = std::chrono::seconds(2);
constexpr int kLongWaitMs = 10 * 60 * 1000;

// Columns of the console's detail rows.
constexpr size_t kRowName = 1, kRowAccount = 5;

size_t CountOf(const std::string& logs, const std::string& text) {
  size_t n = 0;
  for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + text.size())) ++n;
  return n;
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

// The answer packages under a folder, by path, with their sizes.
std::map<std::string, uintmax_t> PackagesUnder(const std::string& folder) {
  std::map<std::string, uintmax_t> packages;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file() && e.path().extension() == ".zip") packages[e.path().string()] = e.file_size();
  return packages;
}

class EndedSession : public classroom::Room {
 protected:
  std::string SeedSql() const override { return classroom::ExamRoomSql(kStudents, classroom::kFormalExamId); }

  void TearDown() override {
    // The student programs end with the test: their namespaces go with them.
    for (auto& s : students_) s->Kill();
    console_.Kill();
    if (!HasFailure()) return;
    std::cerr << "---- the driver said:\n" << earlierRuns_ << driverOutput_ << "----\n";
    KeepFoldersOfFailedRun();
  }

  // The room on machines of its own whose links can lose segments; false
  // (with skipped_ saying why) when this host cannot build them.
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
  // Read while the driver plays his machine alone (DriveHisMachine).
  const std::string& HisFolder() const { return hisFolder_; }

  // The next session is his alone: the others handed the exam in and may
  // not take it again (已参加过该考试). The driver plays his machine only,
  // s7002 on it; the room's folders are as before once it is done.
  int DriveHisMachine(const std::string& through, const std::vector<std::string>& extra) {
    std::vector<std::unique_ptr<student_test::StudentFolder>> room = std::move(studentFolders_);
    studentFolders_.clear();
    studentFolders_.push_back(std::move(room[kHeld]));
    std::vector<std::string> args = {"--first-account", kHeldUid};
    args.insert(args.end(), extra.begin(), extra.end());
    const int driven = Drive(through, "", "formal", args);
    room[kHeld] = std::move(studentFolders_.front());
    studentFolders_ = std::move(room);
    return driven;
  }

  // The hand-ins (205, and 206 that says one again) the console read from
  // him so far.
  size_t HandInsReadFromHim() const {
    const std::string logs = consoleFolder_->Logs();
    size_t n = 0;
    for (const char* type : {"TcpSubmitAns", "TcpStuPreSubmitAns"}) {
      const std::regex line("TcpMsg\\.uid->" + kHeldUid + " socket->[0-9]+ TcpMsg\\.type->" + type + "\n");
      n += static_cast<size_t>(
          std::distance(std::sregex_iterator(logs.begin(), logs.end(), line), std::sregex_iterator()));
    }
    return n;
  }

  // The hand-ins the console read from him in the last session before his
  // first package of it arrived: from its allowing of logins to his first
  // package after its start. A page hands in a moment after its last
  // package.
  size_t HandInsReadBeforeHisFirstPackage() const {
    const std::string logs = consoleFolder_->Logs();
    const size_t from = logs.rfind("setExamStatus->2\n");
    if (from == std::string::npos) return 0;
    const size_t start = logs.find("setExamStatus->3\n", from);
    const size_t to = start == std::string::npos ? std::string::npos : logs.find("接收答案包开始:" + kHeldUid + "\n", start);
    const std::string before = logs.substr(from, to == std::string::npos ? std::string::npos : to - from);
    size_t n = 0;
    for (const char* type : {"TcpSubmitAns", "TcpStuPreSubmitAns"}) {
      const std::regex line("TcpMsg\\.uid->" + kHeldUid + " socket->[0-9]+ TcpMsg\\.type->" + type + "\n");
      n += static_cast<size_t>(
          std::distance(std::sregex_iterator(before.begin(), before.end(), line), std::sregex_iterator()));
    }
    return n;
  }

  // The account state of his row in the console's list ("" when not listed).
  std::string HisRow() {
    const std::string room = console_.WindowWithSkin("list_wnd.xml");
    for (const auto& row : console_.Rows(room, "detailList"))
      if (row.size() > kRowAccount && row[kRowName] == kHeldName) return row[kRowAccount];
    return "";
  }

  std::string StartNotice(const std::string& key) const {
    std::string value;
    for (const auto& call : console_test::CallRecords(web_, "noticeexam"))
      if (console_test::RecordParam(call, "type") == "start") value = console_test::RecordParam(call, key);
    return value;
  }

  // A package carries every file of its item's folder: a megabyte of noise
  // put there before the item is recorded makes his spoken item's package a
  // large one, as a long recording would. The folder is emptied as the exam
  // window opens, and the item is recorded seconds after that.
  std::string MakeHisSpokenItemLarge() {
    student_test::Student& held = *students_[kHeld];
    if (!student_test::WaitUntil([&] { return !held.WindowOfSkin("exam_wnd.xml").empty(); }, kLongWaitMs))
      return "his exam window never opened";
    const std::string item = HisFolder() + "/stu_ans/" + classroom::kFormalExamId + "/" + kHeldUid + "/12";
    std::error_code ec;
    fs::create_directories(item, ec);
    std::mt19937 noise(100);
    std::string bytes(kLargePackage, '\0');
    for (char& b : bytes) b = static_cast<char>(noise());
    std::ofstream(item + "/noise.bin", std::ios::binary) << bytes;
    return "";
  }

  std::string skipped_;
  std::string earlierRuns_;
  std::string hisFolder_;
};

// A formal exam whose second student hands in while his large package is
// held on his link, so that his hand-in is still due behind it; his client
// is killed and started again right after his hand-in and comes back to
// what it owes; the teacher ends the session twenty seconds after his
// hand-in and flags him in the abnormal list, and the console logs him out.
// The next session runs on the same machines, s7002 logging in on his, and
// his link is whole two seconds after that login: nothing the ended session
// owed may be said in it. Until he has answered in the new session the
// console reads no hand-in of his and never shows him 答卷完毕; the ended
// session's package stays on his machine or is filed under the ended
// session, never under the new one.
TEST_F(EndedSession, WhatALoggedOutStudentOwedIsNotSaidInTheNextSessionOnHisMachine) {
  classroom::StudentNetworks networks(kStudents);
  if (!BuildRoom(networks)) GTEST_SKIP() << skipped_;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));
  hisFolder_ = studentFolders_[kHeld]->path();
  ASSERT_TRUE(networks.DropSegmentsOfAtLeast(kHeld, CommandPort() + 1, kLargeSegment));

  // ---- the ended session ----
  std::string scenario;
  std::thread large([&] { scenario = MakeHisSpokenItemLarge(); });
  const int started = Drive("start", "", "formal");
  large.join();
  earlierRuns_ += driverOutput_;
  ASSERT_EQ(started, 0) << "the first session did not start";
  ASSERT_EQ(scenario, "");

  ASSERT_TRUE(student_test::WaitUntil(
      [&] { return DayLogsInOrder(HisFolder()).find("交卷后答案上传状态") != std::string::npos; }, kLongWaitMs))
      << "he never handed in";
  const Clock::time_point handedIn = Clock::now();
  students_[kHeld]->Kill();
  {
    auto again = std::make_unique<student_test::Student>();
    ASSERT_TRUE(networks.StartIn(kHeld, *again, *studentFolders_[kHeld], StudentDisplay()));
    students_[kHeld] = std::move(again);
  }
  std::string owed;
  ASSERT_TRUE(student_test::WaitUntil(
      [&] {
        const std::string logs = DayLogsInOrder(HisFolder());
        std::smatch said;
        if (!std::regex_search(logs, said, std::regex("重启后回到交卷后的上传，未上传的答案包：([0-9]+)"))) return false;
        owed = said[1].str();
        return true;
      },
      kLongWaitMs))
      << "his restarted client did not come back to what it owed";
  ASSERT_GE(std::stoi(owed), 1) << "his hand-in was not due behind a package";
  ASSERT_TRUE(student_test::WaitUntil(
      [&] {
        const std::string room = console_.WindowWithSkin("list_wnd.xml");
        size_t done = 0;
        for (const auto& row : console_.Rows(room, "detailList"))
          if (row.size() > kRowAccount && row[kRowName] != kHeldName && row[kRowAccount] == "答卷完毕") ++done;
        return done == static_cast<size_t>(kStudents - 1);
      },
      kLongWaitMs))
      << "the others did not hand in";

  std::this_thread::sleep_until(handedIn + kEndAfterHandIn);
  ASSERT_EQ(HandInsReadFromHim(), 0u) << "the console read his hand-in before the end: the case is not the one meant";
  const int ended = Drive("end", "", "formal", {"--from", "end", "--flag-abnormal", "s" + kHeldUid});
  earlierRuns_ += driverOutput_;
  ASSERT_EQ(ended, 0) << "the first session did not end with him flagged";
  EXPECT_NE(driverOutput_.find("正常提交考生2人，异常考生1人"), std::string::npos);
  const std::string endedNo = StartNotice("exam_no");
  ASSERT_FALSE(endedNo.empty());
  const std::string endedPackage =
      std::string(classroom::kFormalExamId) + "_" + endedNo + "_0_" + kHeldUid + "_12.zip";

  // ---- the next session ----
  // His machine's logins (only s7002 logs in on it); a login the
  // restarted client took up is none.
  const std::regex login("\\] 登录成功\r?\n");
  auto logins = [&] {
    const std::string logs = DayLogsInOrder(HisFolder());
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(logs.begin(), logs.end(), login), std::sregex_iterator()));
  };
  const size_t loginsBefore = logins();
  const size_t readBefore = HandInsReadFromHim();
  const size_t startsBefore = CountOf(consoleFolder_->Logs(), "setExamStatus->3\n");

  std::atomic<bool> driven{false};
  // Looks every half second until done holds (true) or the driver has
  // ended without it (false).
  auto untilDriven = [&](const std::function<bool()>& done) {
    for (const auto limit = Clock::now() + std::chrono::milliseconds(kLongWaitMs); Clock::now() < limit;
         std::this_thread::sleep_for(std::chrono::milliseconds(500))) {
      const bool over = driven;
      if (done()) return true;
      if (over) return false;
    }
    return false;
  };
  bool loggedIn = false, lifted = false, nextStarted = false;
  std::string shownDone;
  std::thread watch([&] {
    loggedIn = untilDriven([&] { return logins() > loginsBefore; });
    if (loggedIn) std::this_thread::sleep_for(kLiftAfterLogin);
    lifted = networks.LiftDrops(kHeld);
    if (!loggedIn) return;
    // Until the new session starts: his row is read before the console's
    // log, so that a row read as 答卷完毕 with no new start in the log was
    // so before the start.
    nextStarted = untilDriven([&] {
      const std::string row = HisRow();
      const bool afterStart = CountOf(consoleFolder_->Logs(), "setExamStatus->3\n") > startsBefore;
      if (row == "答卷完毕" && !afterStart) shownDone = row;
      return afterStart;
    });
  });
  const int next = DriveHisMachine("end", {"--from", "allow login"});
  driven = true;
  watch.join();

  ASSERT_TRUE(loggedIn) << "s7002 never logged in on his machine in the next session";
  ASSERT_TRUE(lifted);
  ASSERT_TRUE(nextStarted) << "the next session never started";
  EXPECT_EQ(shownDone, "") << "his row in the next session read 答卷完毕 before its start";
  EXPECT_EQ(HandInsReadBeforeHisFirstPackage(), 0u)
      << "the console read a hand-in of his in the next session before he answered";
  EXPECT_GT(HandInsReadFromHim(), readBefore) << "his hand-in of the next session was never read";
  ASSERT_EQ(next, 0) << "the next session did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生1人，异常考生0人"), std::string::npos);
  const std::string nextNo = StartNotice("exam_no");
  ASSERT_NE(nextNo, endedNo) << "the next session has the ended session's number";

  // The ended session's package: on his machine, or at the console under
  // the ended session; never under the new one.
  const std::string consoleUpload = consoleFolder_->path() + "/upload/" + classroom::kFormalExamId + "/";
  bool onHisMachine = false, filedUnderTheEnded = false;
  for (const auto& [path, size] : PackagesUnder(HisFolder() + "/stu_ans"))
    onHisMachine = onHisMachine || (fs::path(path).filename() == endedPackage && size >= kLargePackage);
  for (const auto& [path, size] : PackagesUnder(consoleUpload + endedNo))
    filedUnderTheEnded = filedUnderTheEnded || fs::path(path).filename() == endedPackage;
  EXPECT_TRUE(onHisMachine || filedUnderTheEnded) << endedPackage << " is neither on his machine nor at the console";
  for (const auto& [path, size] : PackagesUnder(consoleUpload + nextNo))
    EXPECT_EQ(fs::path(path).filename().string().find("_" + endedNo + "_"), std::string::npos)
        << path << " of the ended session is filed under the next one";
}

}  // namespace
