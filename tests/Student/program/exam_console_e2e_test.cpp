// A whole exam between the real console and the real student program under
// Xvfb: the teacher allows login and starts exam 9001, the student takes a
// seat, logs in and answers the web stand-in's exam page (a WAV file is the
// microphone); the console receives the answer packages, shows the progress
// labels, queues the spoken item with the scoring stand-in, and the scoring
// result reaches the page. Trainings: two rounds, and a student client
// killed during a training and started again.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "platform/win/netinfo.h"
#include "standins/scoring/control_client.h"
#include "tests/Student/program/exam_checks.h"
#include "tests/Student/program/student_harness.h"
#include "tests/teacher/program/examroom_harness.h"

namespace {

namespace fs = std::filesystem;
using examroom_test::ExamRoom;
using student_test::Student;
using student_test::StudentFolder;
using namespace exam_test;

constexpr int kWaitMs = 60000;
constexpr const char* kExamAlone = "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;";
// Texts of a detail row, in the order of the row's skin.
constexpr size_t kName = 1, kAccount = 5, kProgress = 8;

std::string LocalIp() {
  std::vector<std::string> ips = GetLocalIpv4Addresses();
  return ips.empty() ? "127.0.0.1" : ips.front();
}

// The files under a folder by name, as bytes.
std::map<std::string, std::string> FilesUnder(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".zip") {
      out[it->path().filename().string()] = ReadFile(it->path().string());
    }
  }
  return out;
}

class ExamWithConsole : public ExamRoom {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "the exam page needs a display (run under xvfb-run)";
    display_ = display;
  }
  void TearDown() override {
    if (consoleStopped_) ResumeConsole();
    if (scoring_) scoring_->Command("quit");
    ExamRoom::TearDown();
  }

  // The console with the scoring stand-in as its scoring process, in exam
  // 9001 with logins allowed.
  void OpenLogins(bool training = false) {
    StartWeb(training ? "" : kExamAlone, true);
    // The student runs the version the console offers: no update.
    folder_->SetIni("version.ini", "current", "vevidaz", "2.2.0");
    fs::copy_file(SCORING_STANDIN_PATH, folder_->File("Davizevo"), fs::copy_options::overwrite_existing);
    fs::permissions(folder_->File("Davizevo"), fs::perms::owner_all);
    control_ = folder_->File("scoring.sock");
    SignIn({"SCORING_STANDIN_CONTROL=" + control_});
    WaitListShown();
    if (training) {
      ASSERT_TRUE(console_.Click(list_, "examPracticeBtn"));
      ASSERT_TRUE(console_test::WaitUntil([&] { return ExamTitles() == std::vector<std::string>{"听说训练一"}; }));
      WaitListShown();
    }
    ASSERT_TRUE(console_.Click(list_, "enterBtn"));
    ASSERT_TRUE(WaitDetailPage());
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
    ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
    ASSERT_TRUE(
        console_test::WaitUntil([&] { return console_.Enabled(list_, training ? "setPracticeBtn" : "setStartBtn"); }));
  }

  // The student machine with this room's console in its history and a WAV
  // file as its microphone, started on the test's display.
  void StartStudent(Student& student, StudentFolder& folder) {
    folder.SetIni("history.ini", "config", "ip", LocalIp());
    folder.SetIni("history.ini", "config", "port", folder_->Ini("history.ini", "config", "port"));
    folder.SetMicrophone(kMicrophonePeak, kMicrophoneSeconds);
    ASSERT_TRUE(student.Start(folder, "ui.sock", {"UI_BACKEND=gtk", "DISPLAY=" + display_}));
  }

  // The login form, filled and sent, the account confirmed and the device
  // test passed.
  void LogIn(Student& student, const std::string& account) {
    ASSERT_TRUE(student_test::WaitUntil([&] { return student.Visible(student.MainWindow(), "login_submit"); }))
        << "center_text: " << student.Main("center_text");
    ASSERT_TRUE(student.Type(student.MainWindow(), "edit_username", account));
    ASSERT_TRUE(student.Type(student.MainWindow(), "edit_password", "123456"));
    ASSERT_TRUE(student.Click(student.MainWindow(), "login_submit"));
    ASSERT_TRUE(student_test::WaitUntil([&] { return student.Visible(student.MainWindow(), "confirm_meg"); }));
    ASSERT_TRUE(student.Click(student.MainWindow(), "confirm_meg"));
    ASSERT_TRUE(student_test::PassDeviceTest(student));
  }

  // A new student machine: a seat, the login and the device test.
  void SeatAndLogIn(Student& student, StudentFolder& folder, const std::string& account) {
    ASSERT_NO_FATAL_FAILURE(StartStudent(student, folder));
    ASSERT_TRUE(student_test::WaitUntil([&] { return student.Visible(student.MainWindow(), "seatWnd"); }));
    ASSERT_TRUE(student.Type(student.MainWindow(), "seatEdit", "1"));
    ASSERT_TRUE(student.Click(student.MainWindow(), "seat_okBtn"));
    ASSERT_NO_FATAL_FAILURE(LogIn(student, account));
  }

  // The packages the console holds for that item suffix ("_12.zip"), by name.
  static std::string NameEndingIn(const std::map<std::string, std::string>& packages, const std::string& tail) {
    for (const auto& [name, bytes] : packages) {
      if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) return name;
    }
    return "";
  }
  bool WaitPackages(const std::string& examId, std::map<std::string, std::string>* packages) {
    return console_test::WaitUntil(
        [&] {
          *packages = FilesUnder(folder_->File("upload"));
          return !NameEndingIn(*packages, "_12.zip").empty() && !NameEndingIn(*packages, "_13.zip").empty() &&
                 NameEndingIn(*packages, "_12.zip").rfind(examId + "_", 0) == 0;
        },
        kWaitMs);
  }

  // The packages of a training's student as its machine keeps them.
  static std::map<std::string, std::string> SavedPackages(const StudentFolder& folder, const std::string& uid) {
    return FilesUnder(folder.File("stu_ans/9002/" + uid));
  }
  // The packages of a round once both items' packages are written (the
  // round's end can show before the last one is); with `before`, once both
  // are new.
  static std::map<std::string, std::string> WaitSavedRound(const StudentFolder& folder, const std::string& uid,
                                                           const std::map<std::string, std::string>& before = {}) {
    std::map<std::string, std::string> saved;
    console_test::WaitUntil(
        [&] {
          saved = SavedPackages(folder, uid);
          for (const char* tail : {"_12.zip", "_13.zip"}) {
            const std::string name = NameEndingIn(saved, tail);
            if (name.empty()) return false;
            auto earlier = before.find(name);
            if (earlier != before.end() && earlier->second == saved.at(name)) return false;
          }
          return true;
        },
        kWaitMs);
    return saved;
  }
  // Waits until the console holds each of the packages, byte for byte.
  bool WaitConsoleHolds(const std::map<std::string, std::string>& packages) {
    return console_test::WaitUntil(
        [&] {
          const auto held = FilesUnder(folder_->File("upload"));
          for (const auto& [name, bytes] : packages) {
            if (!held.contains(name) || held.at(name) != bytes) return false;
          }
          return true;
        },
        kWaitMs);
  }

  // The scoring stand-in the console started, under the test's control.
  void ConnectScoring() {
    scoring_ = std::make_unique<scoring::ControlClient>();
    ASSERT_TRUE(scoring_->Connect(control_, kWaitMs));
  }
  // The next message of that type the console sent the scoring process.
  std::string ScoringMessage(int type) {
    return scoring_->Command("wait " + std::to_string(type) + " " + std::to_string(kWaitMs));
  }
  // The console queued the spoken item of that student for scoring.
  void ExpectSpokenItemScored(const std::string& uid) {
    const std::string job = ScoringMessage(103);
    ASSERT_EQ(job.rfind("ok ", 0), 0u) << job;
    EXPECT_NE(job.find("\"uid\":" + uid), std::string::npos) << job;
    EXPECT_NE(job.find("\"model_id\":12"), std::string::npos) << job;
  }

  // The console process stops as a machine that has dropped off the network
  // would: nothing reaches it, nothing answers.
  void StopConsole() {
    ASSERT_EQ(kill(console_.Pid(), SIGSTOP), 0);
    consoleStopped_ = true;
  }
  void ResumeConsole() {
    kill(console_.Pid(), SIGCONT);
    consoleStopped_ = false;
  }

  std::vector<std::string> Row(const std::string& name) {
    for (const auto& row : console_.Rows(list_, "detailList")) {
      if (row.size() > kName && row[kName] == name) return row;
    }
    return {};
  }
  bool WaitCell(const std::string& name, size_t cell, const std::string& text) {
    return console_test::WaitUntil(
        [&] {
          const auto row = Row(name);
          return row.size() > cell && row[cell] == text;
        },
        kWaitMs);
  }

  // The next message box's text; the warning that a student dropped off,
  // which comes when the console's liveness check runs, is answered first.
  std::string BoxTextAfterLossWarnings() {
    for (;;) {
      const std::string box = console_.WaitWindowWithSkin(examroom_test::kPopSkin);
      const std::string text = box.empty() ? "" : console_.Text(box, "msgText");
      if (text.rfind("当前有", 0) != 0) return text;
      // Another box may wait under it.
      if (!console_.Click(box, "confirmBtn") ||
          !console_test::WaitUntil([&] { return console_.WindowWithSkin(examroom_test::kPopSkin) != box; })) {
        return text;
      }
    }
  }

  // Marks every student of the open abnormal list and ends the session.
  void FlagEveryoneAndEnd(const std::string& abnormal) {
    ASSERT_TRUE(console_.Click(abnormal, "all_chosen"));
    ASSERT_TRUE(console_.Click(abnormal, "muti_set"));
    const std::string flag = console_.WaitWindowWithSkin("student_flag_wnd.xml");
    ASSERT_FALSE(flag.empty());
    constexpr int kVkDown = 0x28;
    for (const char* combo : {"stuFlagCb", "handleStCb"}) {
      ASSERT_TRUE(console_.Click(flag, combo) && console_.Key(flag, kVkDown)) << combo;
    }
    ASSERT_TRUE(console_.Click(flag, "okBtn"));
    ASSERT_TRUE(console_.WaitClosed(flag));
    ASSERT_TRUE(console_.Click(abnormal, "ensure"));
    ASSERT_NE(BoxText().find("本场考试参与总人数"), std::string::npos);
    ASSERT_TRUE(AnswerBox(true));
  }

  std::string display_;
  std::string control_;
  std::unique_ptr<scoring::ControlClient> scoring_;
  bool consoleStopped_ = false;
};

TEST_F(ExamWithConsole, AStudentsExamReachesTheConsole) {
  ASSERT_NO_FATAL_FAILURE(OpenLogins());
  StudentFolder folder;
  Student student;
  ASSERT_NO_FATAL_FAILURE(SeatAndLogIn(student, folder, "s7001"));
  ASSERT_TRUE(student.WaitMainText("center_text", "等待考试开始...", kWaitMs));
  ASSERT_TRUE(WaitCell("张一", kAccount, "声音测试完毕"));

  // The teacher starts the exam; the page runs to its submit.
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  // The one student who logged in is the session, ready.
  ASSERT_EQ(BoxText(), "全部同学已准备就绪，是否确定开始考试");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", true, kWaitMs));
  // The progress label, sent in GBK, shows while the student answers.
  EXPECT_TRUE(WaitCell("张一", kProgress, "口语 1"));
  ASSERT_TRUE(WaitCall(web_, "exam", "page:testRecordEndBack"));
  ScreenPng(student, display_, "exam_wnd.xml", "exam_with_console");
  ASSERT_TRUE(WaitCall(web_, "exam", "page:submitSuccess"));

  // The console holds both packages and took the submit (205, 206).
  std::map<std::string, std::string> packages;
  ASSERT_TRUE(WaitPackages("9001", &packages));
  const std::string name12 = NameEndingIn(packages, "_12.zip");
  EXPECT_NE(name12.find("_7001_12.zip"), std::string::npos) << name12;
  ExpectPackages(packages, name12, NameEndingIn(packages, "_13.zip"));
  EXPECT_TRUE(WaitCell("张一", kAccount, "答卷完毕"));

  // The page's relayed request went out from the console with the
  // student's token, and its answer came back to the page's callback.
  ASSERT_TRUE(WaitCall(web_, "exam", "page:relayAnswer"));
  const auto relayed = console_test::CallRecords(web_, "getmodelconfig");
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(console_test::RecordParam(relayed[0], "exam_id"), "9001");
  EXPECT_FALSE(console_test::RecordParam(relayed[0], "_token").empty());
  for (const Trace& t : PageTrace(web_, "exam")) {
    if (t.call == "page:relayAnswer") {
      EXPECT_NE(t.args.find("\"status\""), std::string::npos) << t.args;
    }
  }
}

// A student machine that cannot write the spoken item's answer (its folder
// cannot be made, as on a full disk): the student is told, and although he
// handed in, his row says that his answers did not reach the console and the
// end lists him among the abnormal students.
TEST_F(ExamWithConsole, AStudentWhoseAnswersCannotBeWrittenShowsAbnormal) {
  ASSERT_NO_FATAL_FAILURE(OpenLogins());
  StudentFolder folder;
  Student student;
  ASSERT_NO_FATAL_FAILURE(SeatAndLogIn(student, folder, "s7001"));
  ASSERT_TRUE(WaitCell("张一", kAccount, "声音测试完毕"));
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  ASSERT_EQ(BoxText(), "全部同学已准备就绪，是否确定开始考试");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", true, kWaitMs));
  std::ofstream(folder.File("stu_ans/9001/7001/12")) << "in the way";
  std::multiset<std::string> told{student.AnswerPop(kWaitMs), student.AnswerPop(kWaitMs)};
  EXPECT_EQ(told, (std::multiset<std::string>{"本题录音未能保存到本机，请举手告知监考老师。",
                                              "本题答案未能保存到本机，请举手告知监考老师。"}));
  EXPECT_TRUE(console_test::WaitUntil([&] {
    const auto row = Row("张一");
    return !row.empty() && row.back() == "答案上传失败";
  })) << testing::PrintToString(Row("张一"));

  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  ASSERT_EQ(BoxTextAfterLossWarnings(), "是否结束本场");
  ASSERT_TRUE(AnswerBox(true));
  const std::string abnormal = console_.WaitWindowWithSkin("exception_list.xml");
  ASSERT_FALSE(abnormal.empty()) << "the end took the student for handed in";
  const auto listed = console_.Rows(abnormal, "stu_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(std::find(listed[0].begin(), listed[0].end(), "答案上传失败"), listed[0].end())
      << testing::PrintToString(listed[0]);
  ASSERT_NO_FATAL_FAILURE(FlagEveryoneAndEnd(abnormal));
}

// A student machine that cannot write the spoken item's recording (a folder
// stands where it goes) still sends the item's package, with its text only.
// That package and every other one of his leave him abnormal to the end:
// only a package that carries the recording would settle what is missing.
TEST_F(ExamWithConsole, AStudentWhoseRecordingCannotBeWrittenStaysAbnormalThroughHisPackages) {
  ASSERT_NO_FATAL_FAILURE(OpenLogins());
  StudentFolder folder;
  Student student;
  ASSERT_NO_FATAL_FAILURE(SeatAndLogIn(student, folder, "s7001"));
  ASSERT_TRUE(WaitCell("张一", kAccount, "声音测试完毕"));
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  ASSERT_EQ(BoxText(), "全部同学已准备就绪，是否确定开始考试");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", true, kWaitMs));
  std::filesystem::create_directories(folder.File("stu_ans/9001/7001/12/12_1.wav"));
  EXPECT_EQ(student.AnswerPop(kWaitMs), "本题录音未能保存到本机，请举手告知监考老师。");
  std::map<std::string, std::string> packages;
  ASSERT_TRUE(WaitPackages("9001", &packages));
  ASSERT_TRUE(WaitCell("张一", kAccount, "答卷完毕"));
  EXPECT_TRUE(console_test::WaitUntil([&] {
    const auto row = Row("张一");
    return !row.empty() && row.back() == "答案上传失败";
  })) << testing::PrintToString(Row("张一"));

  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  ASSERT_EQ(BoxTextAfterLossWarnings(), "是否结束本场");
  ASSERT_TRUE(AnswerBox(true));
  const std::string abnormal = console_.WaitWindowWithSkin("exception_list.xml");
  ASSERT_FALSE(abnormal.empty()) << "the end took the student for handed in";
  ASSERT_EQ(console_.Rows(abnormal, "stu_list").size(), 1u);
  ASSERT_NO_FATAL_FAILURE(FlagEveryoneAndEnd(abnormal));
}

// A training scores as it runs: the spoken item goes to the scoring
// stand-in, and what it reports reaches the page.
TEST_F(ExamWithConsole, ATrainingsScoreReachesThePage) {
  ASSERT_NO_FATAL_FAILURE(OpenLogins(true));
  StudentFolder folder;
  Student student;
  ASSERT_NO_FATAL_FAILURE(SeatAndLogIn(student, folder, "s7005"));
  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", true, kWaitMs));
  ASSERT_TRUE(WaitCall(web_, "train", "page:testRecordEndBack"));
  std::map<std::string, std::string> packages;
  ASSERT_TRUE(WaitPackages("9002", &packages));
  ExpectPackages(packages, NameEndingIn(packages, "_12.zip"), NameEndingIn(packages, "_13.zip"));

  ASSERT_NO_FATAL_FAILURE(ConnectScoring());
  ASSERT_NO_FATAL_FAILURE(ExpectSpokenItemScored("7005"));
  ASSERT_EQ(scoring_->Command("status 7005 ok model 12 msg 很好"), "ok {\"via\":\"socket\"}");
  ASSERT_TRUE(WaitCall(web_, "train", "page:scoreFinish"));
  EXPECT_EQ(PageTrace(web_, "train").back().args, "0");
  // A failed scoring (a silent recording) gives the failure with its text.
  ASSERT_EQ(scoring_->Command("status 7005 fail model 12 msg 录音无声"), "ok {\"via\":\"socket\"}");
  ASSERT_TRUE(WaitCall(web_, "train", "page:scoreFinish", 2));
  EXPECT_NE(PageTrace(web_, "train").back().args.find("录音无声"), std::string::npos);
}

// A training round ends with the question whether to train again; again,
// the page clears the round before and runs a second one, whose answers
// reach the console as the first round's did, and are scored again.
TEST_F(ExamWithConsole, ATrainingRunsARoundAndASecondOneAfterTrainAgain) {
  ASSERT_NO_FATAL_FAILURE(OpenLogins(true));
  StudentFolder folder;
  Student student;
  ASSERT_NO_FATAL_FAILURE(SeatAndLogIn(student, folder, "s7005"));
  ASSERT_NO_FATAL_FAILURE(ConnectScoring());

  ASSERT_TRUE(student.WaitSkin("answer_pop_wnd.xml", true, kWaitMs));
  std::string box = student.WindowOfSkin("answer_pop_wnd.xml");
  EXPECT_EQ(student.Text(box, "msgText"), "是否重新训练？");
  const auto first = WaitSavedRound(folder, "7005");
  ASSERT_NO_FATAL_FAILURE(ExpectPackages(first, NameEndingIn(first, "_12.zip"), NameEndingIn(first, "_13.zip")));
  EXPECT_TRUE(WaitConsoleHolds(first));
  ASSERT_NO_FATAL_FAILURE(ExpectSpokenItemScored("7005"));

  // Again: the console tells the scoring process to drop the round's results.
  ASSERT_TRUE(student.Click(box, "confirmBtn"));
  ASSERT_TRUE(student.WaitClosed(box, kWaitMs));
  ASSERT_TRUE(WaitCall(web_, "train", "bridge:trainAgain"));
  const std::string retrain = ScoringMessage(119);
  ASSERT_EQ(retrain.rfind("ok ", 0), 0u) << retrain;
  EXPECT_NE(retrain.find("\"uid\":7005"), std::string::npos) << retrain;

  ASSERT_TRUE(student.WaitSkin("answer_pop_wnd.xml", true, kWaitMs));
  box = student.WindowOfSkin("answer_pop_wnd.xml");
  EXPECT_EQ(student.Text(box, "msgText"), "是否重新训练？");
  const auto second = WaitSavedRound(folder, "7005", first);
  ASSERT_NO_FATAL_FAILURE(ExpectPackages(second, NameEndingIn(second, "_12.zip"), NameEndingIn(second, "_13.zip")));
  for (const auto& [name, bytes] : second) EXPECT_NE(bytes, first.at(name)) << name << " is the first round's";
  EXPECT_TRUE(WaitConsoleHolds(second));
  ASSERT_NO_FATAL_FAILURE(ExpectSpokenItemScored("7005"));

  // Declined: the training window closes.
  ASSERT_TRUE(student.Click(box, "cancelBtn"));
  EXPECT_TRUE(student.WaitSkin("exam_wnd.xml", false, kWaitMs));
}

// A student machine that answers while the console cannot be reached keeps
// its answer packages; killed then and started again, it logs in again, and
// every package it had saved reaches the console and is scored.
TEST_F(ExamWithConsole, AStudentRestartedDuringATrainingLogsInAgainAndSendsTheAnswersItHadSaved) {
  ASSERT_NO_FATAL_FAILURE(OpenLogins(true));
  StudentFolder folder;
  std::map<std::string, std::string> saved;
  {
    Student student;
    ASSERT_NO_FATAL_FAILURE(SeatAndLogIn(student, folder, "s7005"));
    ASSERT_TRUE(WaitCall(web_, "train", "bridge:loadEnd"));
    ASSERT_NO_FATAL_FAILURE(StopConsole());
    ASSERT_TRUE(student_test::WaitUntil([&] { return SavedPackages(folder, "7005").size() == 2; }, kWaitMs));
    ASSERT_TRUE(student.WaitSkin("answer_pop_wnd.xml", true, kWaitMs));
    saved = SavedPackages(folder, "7005");
    student.Kill();
  }
  ResumeConsole();
  const auto held = FilesUnder(folder_->File("upload"));
  for (const auto& [name, bytes] : saved) ASSERT_FALSE(held.contains(name)) << name << " reached the console early";

  // Started again on the training under way: the login form, not a wait.
  Student again;
  ASSERT_NO_FATAL_FAILURE(StartStudent(again, folder));
  ASSERT_NO_FATAL_FAILURE(LogIn(again, "s7005"));
  ASSERT_TRUE(again.WaitSkin("exam_wnd.xml", true, kWaitMs));
  EXPECT_TRUE(folder.WaitLog("找到未上传的答案包->"));
  ASSERT_NO_FATAL_FAILURE(ConnectScoring());
  EXPECT_TRUE(WaitConsoleHolds(saved));
  ASSERT_NO_FATAL_FAILURE(ExpectSpokenItemScored("7005"));
  // The page runs its round again.
  EXPECT_TRUE(WaitCall(web_, "train", "page:testRecordEndBack", 2));
}

// Killed with packages it could not send, and started again only after the
// teacher collected the training: the console shows that the student holds
// packages, and the export from the student machine carries them.
TEST_F(ExamWithConsole, AStudentRestartedAfterTheCollectShowsAndExportsTheAnswersItHadSaved) {
  ASSERT_NO_FATAL_FAILURE(OpenLogins(true));
  StudentFolder folder;
  std::map<std::string, std::string> saved;
  {
    Student student;
    ASSERT_NO_FATAL_FAILURE(SeatAndLogIn(student, folder, "s7005"));
    ASSERT_TRUE(WaitCall(web_, "train", "bridge:loadEnd"));
    ASSERT_NO_FATAL_FAILURE(StopConsole());
    ASSERT_TRUE(student_test::WaitUntil([&] { return SavedPackages(folder, "7005").size() == 2; }, kWaitMs));
    ASSERT_TRUE(student.WaitSkin("answer_pop_wnd.xml", true, kWaitMs));
    saved = SavedPackages(folder, "7005");
    student.Kill();
  }
  ResumeConsole();
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setPracticeBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  ASSERT_EQ(BoxTextAfterLossWarnings(), "收取训练后学生将不可继续作答，确认收取？");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));

  // Started again, the machine cannot log its student in any more: the
  // console's row says the student's answers did not reach it.
  Student again;
  ASSERT_NO_FATAL_FAILURE(StartStudent(again, folder));
  // The transfer state is the row's last text.
  EXPECT_TRUE(console_test::WaitUntil([&] {
    const auto row = Row("李五");
    return !row.empty() && row.back() == "答案上传失败";
  })) << testing::PrintToString(Row("李五"));

  // The teacher ends the session: the abnormal list says so as well.
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  ASSERT_EQ(BoxTextAfterLossWarnings(), "是否结束本场");
  ASSERT_TRUE(AnswerBox(true));
  const std::string abnormal = console_.WaitWindowWithSkin("exception_list.xml");
  ASSERT_FALSE(abnormal.empty());
  const auto listed = console_.Rows(abnormal, "stu_list");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(std::find(listed[0].begin(), listed[0].end(), "答案上传失败"), listed[0].end())
      << testing::PrintToString(listed[0]);
  ASSERT_NO_FATAL_FAILURE(FlagEveryoneAndEnd(abnormal));

  // The student machine's export carries the packages it could not send.
  ASSERT_TRUE(again.WaitMainText("center_text1", "本次考试已结束", kWaitMs));
  ASSERT_TRUE(student_test::WaitUntil([&] { return again.Visible(again.MainWindow(), "export_ans2"); }));
  ASSERT_TRUE(again.Click(again.MainWindow(), "export_ans2"));
  ASSERT_TRUE(again.WaitSkin("quit_wnd.xml", true, kWaitMs));
  const std::string quit = again.WindowOfSkin("quit_wnd.xml");
  ASSERT_TRUE(again.Type(quit, "edit", "123456"));
  ASSERT_TRUE(again.Click(quit, "confirm"));
  EXPECT_EQ(again.AnswerPop(kWaitMs), "导出成功，请在桌面查看");
  EXPECT_EQ(FilesUnder(folder.File("Desktop")), saved);
  // Nothing reached the console on the way.
  const auto held = FilesUnder(folder_->File("upload"));
  for (const auto& [name, bytes] : saved) EXPECT_FALSE(held.contains(name)) << name;
}

// The teacher cancels a training student's login: the exam window closes
// and the student, whom the console lets join the training under way, gets
// the login form back and rejoins.
TEST_F(ExamWithConsole, ATrainingStudentWhoseLoginTheTeacherCancelsCanLogInAgain) {
  ASSERT_NO_FATAL_FAILURE(OpenLogins(true));
  StudentFolder folder;
  Student student;
  ASSERT_NO_FATAL_FAILURE(SeatAndLogIn(student, folder, "s7005"));
  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", true, kWaitMs));
  ASSERT_TRUE(WaitCall(web_, "train", "bridge:loadEnd"));

  ASSERT_TRUE(console_.RightClick(list_, "7005"));
  const std::string menu = console_.WaitWindowWithSkin("menu_student.xml");
  ASSERT_FALSE(menu.empty());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Click(menu, "menu_loginOutStu"); }));
  EXPECT_EQ(BoxText(), "是否取消该学生登录状态");
  ASSERT_TRUE(AnswerBox(true));

  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", false, kWaitMs));
  ASSERT_NO_FATAL_FAILURE(LogIn(student, "s7005"));
  EXPECT_TRUE(student.WaitSkin("exam_wnd.xml", true, kWaitMs));
}

}  // namespace
