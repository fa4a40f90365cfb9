// A whole exam between the real console and the real student program under
// Xvfb: the teacher allows login and starts exam 9001, the student takes a
// seat, logs in and answers the web stand-in's exam page (a WAV file is the
// microphone); the console receives the answer packages, shows the progress
// labels, queues the spoken item with the scoring stand-in, and the scoring
// result reaches the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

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
    ASSERT_TRUE(console_test::WaitUntil(
        [&] { return console_.Enabled(list_, training ? "setPracticeBtn" : "setStartBtn"); }));
  }

  // The student machine: a seat, the login and the device test.
  void SeatAndLogIn(Student& student, StudentFolder& folder, const std::string& account) {
    folder.SetIni("history.ini", "config", "ip", LocalIp());
    folder.SetIni("history.ini", "config", "port", folder_->Ini("history.ini", "config", "port"));
    AddMicrophoneAndPrompts(folder, 0.5);
    ASSERT_TRUE(student.Start(folder, "ui.sock", {"UI_BACKEND=gtk", "DISPLAY=" + display_}));
    ASSERT_TRUE(student_test::WaitUntil([&] { return student.Visible(student.MainWindow(), "seatWnd"); }));
    ASSERT_TRUE(student.Type(student.MainWindow(), "seatEdit", "1"));
    ASSERT_TRUE(student.Click(student.MainWindow(), "seat_okBtn"));
    ASSERT_TRUE(student_test::WaitUntil([&] { return student.Visible(student.MainWindow(), "login_submit"); }));
    ASSERT_TRUE(student.Type(student.MainWindow(), "edit_username", account));
    ASSERT_TRUE(student.Type(student.MainWindow(), "edit_password", "123456"));
    ASSERT_TRUE(student.Click(student.MainWindow(), "login_submit"));
    ASSERT_TRUE(student_test::WaitUntil([&] { return student.Visible(student.MainWindow(), "confirm_meg"); }));
    ASSERT_TRUE(student.Click(student.MainWindow(), "confirm_meg"));
    ASSERT_TRUE(student_test::PassDeviceTest(student));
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

  std::string display_;
  std::string control_;
  std::unique_ptr<scoring::ControlClient> scoring_;
};

TEST_F(ExamWithConsole, AStudentsExamReachesTheConsole) {
  ASSERT_NO_FATAL_FAILURE(OpenLogins());
  StudentFolder folder(std::map<std::string, std::string>{{"record_wav", "mic.wav"}});
  Student student;
  ASSERT_NO_FATAL_FAILURE(SeatAndLogIn(student, folder, "s7001"));
  ASSERT_TRUE(student.WaitMainText("center_text", "等待考试开始...", kWaitMs));
  ASSERT_TRUE(WaitCell("张一", kAccount, "声音测试完毕"));

  // The teacher starts the exam; the page runs to its submit.
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  ASSERT_EQ(BoxText().rfind("还有", 0), 0u);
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
    if (t.call == "page:relayAnswer") EXPECT_NE(t.args.find("\"status\""), std::string::npos) << t.args;
  }
}

// A training scores as it runs: the spoken item goes to the scoring
// stand-in, and what it reports reaches the page.
TEST_F(ExamWithConsole, ATrainingsScoreReachesThePage) {
  ASSERT_NO_FATAL_FAILURE(OpenLogins(true));
  StudentFolder folder(std::map<std::string, std::string>{{"record_wav", "mic.wav"}});
  Student student;
  ASSERT_NO_FATAL_FAILURE(SeatAndLogIn(student, folder, "s7005"));
  ASSERT_TRUE(student.WaitSkin("exam_wnd.xml", true, kWaitMs));
  ASSERT_TRUE(WaitCall(web_, "train", "page:testRecordEndBack"));
  std::map<std::string, std::string> packages;
  ASSERT_TRUE(WaitPackages("9002", &packages));
  ExpectPackages(packages, NameEndingIn(packages, "_12.zip"), NameEndingIn(packages, "_13.zip"));

  scoring_ = std::make_unique<scoring::ControlClient>();
  ASSERT_TRUE(scoring_->Connect(control_, kWaitMs));
  const std::string job = scoring_->Command("wait 103 " + std::to_string(kWaitMs));
  ASSERT_EQ(job.rfind("ok ", 0), 0u) << job;
  EXPECT_NE(job.find("\"uid\":7005"), std::string::npos) << job;
  ASSERT_EQ(scoring_->Command("status 7005 ok model 12 msg 很好"), "ok {\"via\":\"socket\"}");
  ASSERT_TRUE(WaitCall(web_, "train", "page:scoreFinish"));
  EXPECT_EQ(PageTrace(web_, "train").back().args, "0");
  // A failed scoring (a silent recording) gives the failure with its text.
  ASSERT_EQ(scoring_->Command("status 7005 fail model 12 msg 录音无声"), "ok {\"via\":\"socket\"}");
  ASSERT_TRUE(WaitCall(web_, "train", "page:scoreFinish", 2));
  EXPECT_NE(PageTrace(web_, "train").back().args.find("录音无声"), std::string::npos);
}

}  // namespace
