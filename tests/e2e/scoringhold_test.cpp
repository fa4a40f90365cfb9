// Leaving the exam room while scoring runs, end to end: the real console
// starts the scoring stand-in as its scoring process and harness students
// answer. A training ended before its answer is scored holds every way out
// until the result is in and the failed package is in object storage; a
// training left before its scoring ended holds no later exam; a restore
// offered after a sign-out belongs to the teacher who ran the training; the
// answers a stopped scoring process held are scored by the one that
// replaces it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/zip.h"
#include "protocol/command.h"
#include "standins/harness/student.h"
#include "standins/scoring/control_client.h"
#include "tests/teacher/program/scoring_room.h"

namespace {

namespace fs = std::filesystem;
using examroom_test::kListSkin;
using examroom_test::kLogin;
using examroom_test::kPopSkin;
using examroom_test::kWaitMs;
using examroom_test::ReadAll;

constexpr const char* kScoringHeld = "正在评分中，不能退出监考机";
// Class 302 takes the training with s7005 (李五) and s7006 (李六) alone;
// the formal exam 9001 of class 301 is the only exam listed.
constexpr const char* kRoomSql =
    "UPDATE students SET class_id = 301 WHERE uid IN (7101, 7102);"
    "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;";

class ScoringHold : public examroom_test::ScoringRoom {
 protected:
  // The room's training with the scoring stand-in, whose control socket
  // the test holds.
  void StartScoredTraining() {
    StartWeb(kRoomSql);
    UseScoringStandin();
    ASSERT_NO_FATAL_FAILURE(StartTraining(ScoringEnv()));
    ASSERT_TRUE(ConnectScoring());
  }

  // Collects the training and asks to end the session: the question whether
  // to end it is open.
  void CollectAndAskToEnd() {
    ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
    ASSERT_TRUE(AnswerBox(true));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
    ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  }

  // Says yes to ending the session and closes its summary; login may be
  // allowed again.
  void EndSession() {
    ASSERT_TRUE(AnswerBox(true));
    ASSERT_TRUE(console_test::WaitUntil([&] {
      const std::string box = console_.WindowWithSkin(kPopSkin);
      return !box.empty() && console_.Text(box, "msgText").find("本场考试参与总人数") == 0;
    }));
    ASSERT_TRUE(AnswerBox(true));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  }

  // One way out of the room: a button of the window or an item of the
  // system menu.
  struct Way {
    const char* name;
    bool menu;
    const char* question;  // asked when leaving is allowed
  };
  static std::vector<Way> WaysOut() {
    return {{"closeBtn", false, "是否确定退出监考机"},
            {"exitLoginBtn", false, "是否确定退出登录"},
            {"menu_exit", true, "是否确定退出监考机"},
            {"menu_reLogin", true, "是否确定退出登录"}};
  }
  // Takes that way and answers what it says: a question with cancel, so
  // that nobody goes, a warning with its one button.
  std::string TryToLeave(const Way& way) {
    if (way.menu) {
      if (!console_.Click(list_, "sysConfBtn")) return "<no menu button>";
      const std::string menu = console_.WaitWindowWithSkin("menu_sys_conf.xml");
      if (menu.empty() || !console_test::WaitUntil([&] { return console_.Click(menu, way.name); }))
        return "<no menu item>";
    } else if (!console_.Click(list_, way.name)) {
      return "<no button>";
    }
    const std::string box = console_.WaitWindowWithSkin(kPopSkin);
    if (box.empty()) return "";
    const std::string text = console_.Text(box, "msgText");
    const bool question = console_.Visible(box, "cancelBtn");
    EXPECT_TRUE(console_.Click(box, question ? "cancelBtn" : "confirmBtn")) << way.name;
    EXPECT_TRUE(console_.WaitClosed(box)) << way.name;
    return text;
  }

  // Whether the console's scoring wait logged that it still holds, after
  // the end of the session (state 4 or later), with that many students'
  // answers unscored: its next look, a second later, sees the same.
  bool WaitHeldAfterTheEnd(int unscored) {
    const std::regex held("waitEvaluateEnd 等待评分, examNo=" + examNo_ +
                          ", n=\\d+, N=\\d+, 未评分=" + std::to_string(unscored) + ", es=([4-9]), open=1");
    return std::regex_search(folder_->Logs(), held);
  }

  // The running processes of the console's scoring program.
  std::vector<pid_t> ScoringProcesses() {
    const fs::path program = fs::weakly_canonical(folder_->File("Davizevo"));
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
      if (!ec && exe == program) pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
  }

  std::string DetailCell(const std::string& name, size_t cell) {
    for (const auto& row : console_.Rows(list_, "detailList")) {
      if (row.size() > cell && row[1] == name) return row[cell];
    }
    return "";
  }
};

// The training is collected and ended while its one answer is still being
// scored. The end empties the room's list; the scoring goes on, and every
// way out says so until the result is in. The result is a failure: its
// package goes to object storage, and only then does the scoring end.
TEST_F(ScoringHold, ATrainingEndedBeforeItsAnswerIsScoredHoldsTheRoomUntilTheResultIsIn) {
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student& a = LogIn("a", 1, "s7005");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  const std::string package = Package(7005);
  Upload(a, PackageName(7005), package);
  const std::string job = Scoring("wait 103 " + std::to_string(kWaitMs));
  ASSERT_EQ(job.rfind("ok ", 0), 0u) << job;
  ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitAccount("李五", "答卷完毕"));

  ASSERT_NO_FATAL_FAILURE(CollectAndAskToEnd());
  EXPECT_EQ(BoxText(), "是否结束本场");
  ASSERT_NO_FATAL_FAILURE(EndSession());
  EXPECT_TRUE(console_.Rows(list_, "detailList").empty());

  // The end did not end the scoring: the wait looked at the ended session
  // with its answer unscored and went on. A 115 from that look would be on
  // its way by now: the short wait for it is a bounded absence check.
  ASSERT_TRUE(console_test::WaitUntil([&] { return WaitHeldAfterTheEnd(1); }, kWaitMs));
  EXPECT_EQ(Scoring("wait 115 300").rfind("fail", 0), 0u);
  for (const Way& way : WaysOut()) EXPECT_EQ(TryToLeave(way), kScoringHeld) << way.name;
  // Nor does the exam list take the teacher: its package would lose its exam.
  ASSERT_TRUE(console_.Click(list_, "returnListBtn"));
  EXPECT_EQ(BoxText(), "正在评分中，不能返回列表");
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_EQ(Tab(), 1);
  // The wait looked again many times meanwhile: still no 115 (bounded).
  EXPECT_EQ(Scoring("wait 115 300").rfind("fail", 0), 0u);
  EXPECT_TRUE(console_.Running());

  // The failure comes: the package reaches object storage, the scoring
  // process hears that scoring ended, and the teacher may go.
  ASSERT_EQ(Scoring("status 7005 fail exam " + examNo_ + " file " + PackageName(7005)), "ok {\"via\":\"socket\"}");
  ASSERT_TRUE(console_test::WaitUntil([&] { return !Puts(PackageName(7005)).empty(); }, kWaitMs));
  EXPECT_EQ(ReadAll(web_.data_dir() + "/oss/vudaze-answers/answer/9002/" + examNo_ + "/" + PackageName(7005)), package);
  const std::string end = Scoring("wait 115 " + std::to_string(kWaitMs));
  ASSERT_EQ(end.rfind("ok ", 0), 0u) << end;
  EXPECT_NE(end.find(examNo_), std::string::npos) << end;
  // The upload counts as done a moment after storage recorded it.
  ASSERT_TRUE(console_test::WaitUntil([&] {
    const std::string text = TryToLeave(WaysOut()[0]);
    EXPECT_NE(text, kScoringHeld);
    return text == "是否确定退出监考机";
  }));
  for (const Way& way : WaysOut()) EXPECT_EQ(TryToLeave(way), way.question) << way.name;
}

// The next session starts while the last one's answers are still being
// scored: a's item failed already, b's answer is unscored. The failed
// package waits with the last session's scoring and reaches object storage
// once b's result is in.
TEST_F(ScoringHold, ANewSessionKeepsTheFailedPackagesOfTheOneStillBeingScored) {
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  harness::Student& a = LogIn("a", 1, "s7005");
  harness::Student& b = LogIn("b", 2, "s7006");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  for (auto [student, uid] : {std::pair<harness::Student*, int>{&a, 7005}, {&b, 7006}}) {
    Upload(*student, PackageName(uid), Package(uid));
    const std::string job = Scoring("wait 103 " + std::to_string(kWaitMs));
    ASSERT_EQ(job.rfind("ok ", 0), 0u) << job;
    ASSERT_TRUE(student->SendHeader(TcpSubmitAns));
  }
  ASSERT_TRUE(WaitAccount("李五", "答卷完毕"));
  ASSERT_TRUE(WaitAccount("李六", "答卷完毕"));
  ASSERT_NO_FATAL_FAILURE(CollectAndAskToEnd());
  ASSERT_NO_FATAL_FAILURE(EndSession());
  pinger_.Stop();

  ASSERT_EQ(Scoring("status 7005 fail model 12 exam " + examNo_ + " file " + PackageName(7005)),
            "ok {\"via\":\"socket\"}");
  // The wait saw a's failure with b still unscored and went on; a 115 from
  // that look would be on its way by now (a bounded absence check).
  ASSERT_TRUE(console_test::WaitUntil([&] { return WaitHeldAfterTheEnd(1); }, kWaitMs));
  EXPECT_EQ(Scoring("wait 115 300").rfind("fail", 0), 0u);
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setPracticeBtn"); }));
  EXPECT_TRUE(Puts(PackageName(7005)).empty());

  ASSERT_EQ(Scoring("status 7006 ok model 12 exam " + examNo_ + " msg 很好"), "ok {\"via\":\"socket\"}");
  ASSERT_TRUE(console_test::WaitUntil([&] { return !Puts(PackageName(7005)).empty(); }, kWaitMs));
  EXPECT_TRUE(Puts(PackageName(7006)).empty());
}

// A training left for the exam list before its scoring ended, with nothing
// scored: a formal exam entered afterwards, whose student logged in and out
// again, lets the teacher go by every way out.
TEST_F(ScoringHold, ATrainingLeftBeforeItsScoringEndedHoldsNoLaterExam) {
  ASSERT_NO_FATAL_FAILURE(StartScoredTraining());
  ASSERT_TRUE(console_.Click(list_, "returnListBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return Tab() == 0; }));
  // Its record still says started: the list offers to restore it, which
  // the teacher declines.
  const std::string offer = console_.WaitWindowWithSkin("excp_exam_wnd.xml");
  ASSERT_FALSE(offer.empty());
  ASSERT_TRUE(console_.Click(offer, "cancelBtn"));
  WaitListShown();

  ASSERT_TRUE(console_.Click(list_, "examNormalBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return ExamTitles() == std::vector<std::string>{"期中口语考试"}; }));
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  harness::Student& c = LogIn("c", 3, "s7001");
  ASSERT_TRUE(WaitAccount("张一", "登录"));
  ASSERT_TRUE(c.SendHeader(TcpStuLogout));
  ASSERT_TRUE(WaitAccount("张一", "未登录"));
  c.Close();
  ASSERT_TRUE(console_test::WaitUntil([&] { return DetailCell("张一", 4) == "未连接"; }));

  for (const Way& way : WaysOut()) EXPECT_EQ(TryToLeave(way), way.question) << way.name;
}

// The scoring process stops (SIGSTOP) holding both students' answers and
// their ends of answering. Silent past the link's bound, it is ended and
// another takes its place, which gets both answers and both ends again:
// each student's result comes once, nothing goes to object storage, and
// the summary counts both students as scored.
TEST_F(ScoringHold, TheAnswersAStoppedScoringProcessHeldAreScoredByTheNext) {
  StartWeb(kRoomSql);
  UseScoringStandin();
  std::vector<std::string> env = ScoringEnv();
  env.push_back("SCORING_STANDIN_HEARTBEAT_MS=500");
  env.push_back("SITE_SCORING_LINK_LOST_MS=10000");
  ASSERT_NO_FATAL_FAILURE(StartTraining(env));
  ASSERT_TRUE(ConnectScoring());
  harness::Student& a = LogIn("a", 1, "s7005");
  harness::Student& b = LogIn("b", 2, "s7006");
  ASSERT_FALSE(examNo_.empty());
  StartPinging();
  const std::vector<std::pair<harness::Student*, int>> students = {{&a, 7005}, {&b, 7006}};
  for (auto [student, uid] : students) {
    Upload(*student, PackageName(uid), Package(uid));
    ASSERT_TRUE(student->SendHeader(TcpStuPreSubmitAns));
    ASSERT_TRUE(student->SendHeader(TcpSubmitAns));
  }
  for (int type : {103, 103, 118, 118}) {
    const std::string got = Scoring("wait " + std::to_string(type) + " " + std::to_string(kWaitMs));
    ASSERT_EQ(got.rfind("ok ", 0), 0u) << type << ": " << got;
  }
  const std::vector<pid_t> first = ScoringProcesses();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(kill(first[0], SIGSTOP), 0);

  ASSERT_TRUE(console_test::WaitUntil(
      [&] {
        const std::vector<pid_t> now = ScoringProcesses();
        return now.size() == 1 && now[0] != first[0];
      },
      3 * kWaitMs))
      << "the stopped scoring process was not replaced";
  ASSERT_TRUE(ConnectScoring());
  // Both answers come first, then both ends of answering.
  for (int type : {103, 103, 118, 118}) {
    const std::string got = Scoring("wait " + std::to_string(type) + " " + std::to_string(kWaitMs));
    ASSERT_EQ(got.rfind("ok ", 0), 0u) << type << ": " << got;
  }
  EXPECT_EQ(Scoring("wait 103 300").rfind("fail", 0), 0u) << "an answer went twice";
  EXPECT_EQ(Scoring("wait 118 300").rfind("fail", 0), 0u) << "an end of answering went twice";
  for (auto [student, uid] : students) {
    const std::string id = std::to_string(uid);
    ASSERT_EQ(Scoring("status " + id + " ok model 12 report 3 exam " + examNo_), "ok {\"via\":\"socket\"}");
    ASSERT_EQ(Scoring("status " + id + " ok exam " + examNo_), "ok {\"via\":\"socket\"}");
    auto result = ResultOf(*student);
    ASSERT_TRUE(result) << id;
    EXPECT_EQ(result->success, 1) << id;
  }

  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const std::string end = Scoring("wait 115 " + std::to_string(kWaitMs));
  ASSERT_EQ(end.rfind("ok ", 0), 0u) << end;
  ASSERT_EQ(Scoring("examinfo " + examNo_).rfind("ok", 0), 0u);
  const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml");
  ASSERT_FALSE(summary.empty());
  EXPECT_NE(console_.Text(summary, "content0").find("2人评分完成，0人评分异常"), std::string::npos)
      << console_.Text(summary, "content0");
  for (auto [student, uid] : students) EXPECT_TRUE(Puts(PackageName(uid)).empty()) << uid;
  const std::string log = folder_->Logs();
  EXPECT_EQ(log.find("其未评完的答案交给答案包上传"), std::string::npos);
  for (auto [student, uid] : students) {
    EXPECT_NE(log.find("其未评完的答案交给新的评分进程, examNo=" + examNo_ + ", uid=" + std::to_string(uid)),
              std::string::npos)
        << uid;
  }
}

// Teacher2 signed in last before the console started. Teacher1 signs in,
// allows login on the training and signs out before anyone logs in;
// teacher2 signs in on the same console. The restore he is offered is
// teacher1's, and he cannot take it.
TEST_F(ScoringHold, ARestoreAfterASignOutBelongsToTheTeacherWhoRanTheTraining) {
  StartWeb(kRoomSql);
  folder_->SetIni("history.ini", "login", "teacher_id", "5002");
  folder_->SetIni("history.ini", "login", "teacher_name", "teacher2");
  UseScoringStandin();
  ASSERT_NO_FATAL_FAILURE(StartTraining(ScoringEnv()));
  ASSERT_TRUE(console_test::SignOutOfExamRoom(console_));
  const size_t contents = CallCount("getExamContent");

  ASSERT_TRUE(console_.WaitWindow(kLogin, true));
  ASSERT_TRUE(console_.WaitText(kLogin, "loginBtn", "登录"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Type(kLogin, "nameEdit", "teacher2"); }));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Type(kLogin, "pwdEdit", "123456"); }));
  ASSERT_TRUE(console_.Click(kLogin, "loginBtn"));
  list_ = console_.WaitWindowWithSkin(kListSkin);
  ASSERT_FALSE(list_.empty());
  // The interrupted training is offered at sign-in, whichever list shows.
  const std::string offer = console_.WaitWindowWithSkin("excp_exam_wnd.xml");
  ASSERT_FALSE(offer.empty());
  EXPECT_EQ(console_.Text(offer, "teacher_name"), "teacher1");
  ASSERT_TRUE(console_.Click(offer, "confirmBtn"));
  EXPECT_EQ(BoxText(),
            "当前监考老师账号并非teacher1老师，无法恢复异常考试，是否重新登录？取消将失去所有异常考生考试包");
  ASSERT_TRUE(AnswerBox(false));
  EXPECT_TRUE(console_.WaitClosed(offer, false));
  EXPECT_EQ(CallCount("getExamContent"), contents);
  EXPECT_EQ(Tab(), 0);
}

}  // namespace
