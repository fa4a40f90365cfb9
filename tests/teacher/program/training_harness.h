// A training of the real console with harness students: the teacher enters
// the training exam 9002 and allows login, students take their seats, log
// in, keep pinging and upload answer packages over the file channel.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/command.h"
#include "standins/harness/student.h"
#include "tests/support/repeating.h"
#include "tests/teacher/program/examroom_harness.h"
#include "tests/teacher/program/harness_machines.h"

namespace examroom_test {

inline constexpr int kWaitMs = 30000;

class TrainingRoom : public ExamRoom {
 protected:
  void TearDown() override {
    pinger_.Stop();
    ExamRoom::TearDown();
  }

  // Enters the training exam 9002 and allows login, which starts it.
  void StartTraining(const std::vector<std::string>& env = {}) {
    SignIn(env);
    WaitListShown();
    ASSERT_TRUE(console_.Click(list_, "examPracticeBtn"));
    ASSERT_TRUE(console_test::WaitUntil([&] { return ExamTitles() == std::vector<std::string>{"听说训练一"}; }));
    WaitListShown();
    ASSERT_TRUE(console_.Click(list_, "enterBtn"));
    ASSERT_TRUE(WaitDetailPage());
    port_ = std::stoi(folder_->Ini("history.ini", "config", "port"));
    ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setPracticeBtn"); }));
  }

  // A student machine that took its seat and logged in; examNo_ is the
  // session's exam number as the console tells its students.
  harness::Student& LogIn(const std::string& name, int seat, const std::string& account) {
    std::optional<harness::Received> info;
    harness::Student& s = SeatMachine(students_, name, seat, port_, kWaitMs, &info);
    if (info) {
      auto decoded = proto::ExamInfo::Decode(wire::Bytes(info->bytes.begin(), info->bytes.end()));
      if (decoded) examNo_ = decoded->exam_no;
    }
    EXPECT_TRUE(s.SendLogin(account, "123456"));
    EXPECT_TRUE(s.Receive(TcpStuLogin, kWaitMs));
    return s;
  }
  void StartPinging() { PingLoggedIn(pinger_, students_); }

  // Sends one answer package over the file channel and waits for its end.
  void Upload(harness::Student& s, const std::string& name, const std::string& bytes) {
    harness::UploadOptions wait;
    wait.timeout_ms = kWaitMs;
    EXPECT_TRUE(s.Upload("127.0.0.1", port_ + 1, name, bytes, wait).closed) << name;
  }

  // The result the student hears next.
  std::optional<proto::StuEvaluateResult> ResultOf(harness::Student& s, int timeoutMs = kWaitMs) {
    auto r = s.Receive(TcpStuEvaluteFinish, timeoutMs);
    if (!r) return std::nullopt;
    return proto::StuEvaluateResult::Decode(wire::Bytes(r->bytes.begin(), r->bytes.end()));
  }

  // The storage's record lines of PUTs of that package.
  std::vector<std::string> Puts(const std::string& name) {
    std::vector<std::string> puts;
    for (const std::string& line : web_.RecordLines()) {
      if (line.find("\"role\":\"oss\"") != std::string::npos && line.find(name) != std::string::npos) {
        puts.push_back(line);
      }
    }
    return puts;
  }
  // Waits until the student's row shows that account state; a failure
  // tells the row as it was last seen.
  ::testing::AssertionResult WaitAccount(const std::string& name, const std::string& state) {
    constexpr size_t kName = 1, kAccount = 5;
    std::string seen = "no row";
    const bool shown = console_test::WaitUntil([&] {
      for (const auto& row : console_.Rows(list_, "detailList")) {
        if (row.size() <= kAccount || row[kName] != name) continue;
        seen.clear();
        for (const std::string& cell : row) seen += (seen.empty() ? "" : " | ") + cell;
        return row[kAccount] == state;
      }
      return false;
    });
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << "'s row never read " << state << "; last seen: " << seen;
  }

  int port_ = 0;
  std::string examNo_;
  Machines students_;
  testsupport::Repeating pinger_;
};

}  // namespace examroom_test
