// A whole classroom on this machine: the web and cloud stand-ins, the real
// console (headless) with its real scoring process, and three real student
// clients (on the test's X server, for their exam pages), played by the
// classroom driver through their automation sockets. What the run left
// behind is checked from outside: the web stand-in's record, the stored
// objects, the console's database, the students' pages, the processes and
// the logs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <strings.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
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
using student_test::Student;
using student_test::StudentFolder;

using classroom::kFirstUid;
using classroom::kTrainingId;

using classroom::kStudents;

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Base64 of the bytes' raw MD5: an upload's Content-MD5.
std::string Base64Md5(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr);
  unsigned char text[64];
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

// Files under a folder, by name, with their bytes.
std::map<std::string, std::string> FilesUnder(const std::string& folder, const std::string& extension) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    if (e.is_regular_file() && e.path().extension() == extension)
      files[e.path().filename().string()] = scoringtest::ReadWhole(e.path().string());
  }
  return files;
}

// Every text a run wrote under a folder, by path: day logs, outputs, the
// scoring process's logs, records.
std::map<std::string, std::string> LogsUnder(const std::string& folder) {
  std::map<std::string, std::string> logs;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".log" || ext == ".out" || ext == ".txt" || ext == ".jsonl") &&
        e.path().string().find("/stu_ans/") == std::string::npos)
      logs[e.path().string()] = scoringtest::ReadWhole(e.path().string());
  }
  return logs;
}

// Processes whose program lives under one of the folders.
std::vector<std::string> ProgramsRunningFrom(const std::vector<std::string>& folders) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    const std::string exe = fs::read_symlink(e.path() / "exe", linkError).string();
    for (const std::string& folder : folders) {
      if (!linkError && exe.rfind(folder + "/", 0) == 0) found.push_back(pid + " " + exe);
    }
  }
  return found;
}

class Classroom : public classroom::Room {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    std::cerr << "---- the driver said:\n" << driverOutput_ << "----\n";
    KeepFoldersOfFailedRun();
  }

  // Leaves the console through its exam room: exit and confirm.
  bool LeaveConsole() {
    const std::string room = console_.WindowWithSkin("list_wnd.xml");
    if (room.empty() || !console_.Click(room, "closeBtn")) return false;
    const std::string box = console_.WaitWindowWithSkin("pop_wnd.xml");
    return !box.empty() && console_.Click(box, "confirmBtn") && console_.Wait() == 0;
  }

  std::vector<std::string> Folders() {
    std::vector<std::string> all = {consoleFolder_->path()};
    for (const auto& f : studentFolders_) all.push_back(f->path());
    return all;
  }

  // No token, password digest or key in anything the run wrote.
  void ExpectNoSecretsInLogs() {
    std::map<std::string, std::string> logs;
    for (const std::string& folder : Folders()) logs.merge(LogsUnder(folder));
    ASSERT_FALSE(logs.empty());
    // The tokens, the password's digest, the analytics secret and the
    // scoring secrets (the app keys name the application in every request
    // body and are no secret).
    std::vector<std::string> secrets = {"tk5001teacher0000001", classroom::kPasswordMd5,
                                        "5a7c08b2e9d4f61370c2b5a8e4d09f36", "standin-secret",
                                        "3f9a1c7e5b2d4086af1e9c3b7d5a2e61"};
    for (int i = 0; i < kStudents; ++i) secrets.push_back("st" + std::to_string(kFirstUid + i) + "token");
    for (const auto& [path, text] : logs) {
      for (const std::string& secret : secrets) {
        const size_t at = text.find(secret);
        EXPECT_EQ(at, std::string::npos) << secret << " in " << path << ": ..."
                                         << text.substr(at < 200 ? 0 : at - 200, 300) << "...";
      }
    }
  }

  // The data of the web stand-in's last "noticeexam" of that type ("" when none).
  std::string NoticeData(const std::string& type) { return NoticeParam(type, "data"); }
  std::string NoticeParam(const std::string& type, const std::string& key) {
    std::string value;
    for (const auto& call : console_test::CallRecords(web_, "noticeexam"))
      if (console_test::RecordParam(call, "type") == type) value = console_test::RecordParam(call, key);
    return value;
  }

  // Where the run should have left every answer, checked from outside. A
  // training is scored while it runs: the scoring process sends each
  // student's scored answers to the web service, the console counts the
  // student's packages done once it hears so, and only a package whose
  // scoring failed goes to the object storage.
  void ExpectTrainingScoredAndUploaded() {
    const std::set<std::string> uids = [] {
      std::set<std::string> all;
      for (int i = 0; i < kStudents; ++i) all.insert(std::to_string(kFirstUid + i));
      return all;
    }();
    // Collecting lists everybody and, as handed in, those who handed in
    // before it: nobody here, the collection itself hands the answers in.
    // The end of the session then lists every student as handed in.
    EXPECT_EQ(NoticeData("endtrain"),
              "{\"exam_uid\":[7001,7002,7003],\"submit_uid\":[],\"reback_uid\":[],\"cancel_uid\":[]}");
    EXPECT_EQ(NoticeData("end"),
              "{\"exam_uid\":[],\"submit_uid\":[7001,7002,7003],\"reback_uid\":[],\"cancel_uid\":[]}");
    // One scored document per student, with the spoken item's score, and no
    // warning.
    std::set<std::string> documented;
    for (const auto& call : console_test::CallRecords(web_, "substuanswer")) {
      EXPECT_EQ(console_test::RecordParam(call, "exam_id"), kTrainingId);
      EXPECT_NE(console_test::RecordParam(call, "answer")
                    .find("{\"model_id\":\"12\",\"model_type\":\"3\",\"ques_list\":"
                          "[{\"ques_id\":\"0\",\"lines\":"),
                std::string::npos)
          << call;
      documented.insert(console_test::RecordParam(call, "stu_id"));
    }
    EXPECT_EQ(documented, uids);
    EXPECT_TRUE(console_test::CallRecords(web_, "warningemail").empty());

    // Every student made answer packages; whatever reached the object
    // storage is one of them, the same bytes.
    std::map<std::string, std::string> made;
    for (const auto& folder : studentFolders_) made.merge(FilesUnder(folder->File("stu_ans"), ".zip"));
    EXPECT_GE(made.size(), static_cast<size_t>(kStudents));
    for (const auto& [name, bytes] : FilesUnder(web_.data_dir() + "/oss", ".zip")) {
      ASSERT_TRUE(made.count(name)) << name << " is no student's package";
      EXPECT_EQ(Md5Hex(bytes), Md5Hex(made.at(name))) << name;
    }

    // The console's rows: every student's packages received and done.
    CDatabase db;
    ASSERT_TRUE(db.Open(consoleFolder_->path()));
    const auto uploads = db.GetUploadRecords(kTrainingId, false);
    std::set<std::string> received;
    for (const UploadData& u : uploads) {
      EXPECT_EQ(u.status, 1) << u.file_name;
      received.insert(std::to_string(u.uid));
    }
    EXPECT_EQ(received, uids);
    EXPECT_TRUE(db.GetUploadRecords(kTrainingId, true).empty());
    db.Close();
    ExpectUploadCountsOfEveryPackage(kTrainingId);

    // Every student sees the end of the training.
    for (auto& s : students_) {
      EXPECT_TRUE(s->WaitSkin("exam_wnd.xml", false));
      EXPECT_TRUE(s->WaitMainText("center_text1", "本次考试已结束"));
    }
  }

  // How many answer packages the console stored from each student, by uid:
  // its log says so once for every package it took.
  std::map<std::string, int> PackagesReceived() {
    std::map<std::string, int> received;
    const std::regex stored("学生上传答案完毕, uid->([0-9]+)");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(consoleFolder_->File("logs"), ec)) {
      if (e.path().filename().string().rfind("info.", 0) != 0) continue;
      const std::string text = scoringtest::ReadWhole(e.path().string());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), stored); it != std::sregex_iterator(); ++it)
        ++received[(*it)[1]];
    }
    return received;
  }

  // The console's row of each student counts every package it received
  // from the student, once.
  void ExpectUploadCountsOfEveryPackage(const std::string& examId) {
    const std::map<std::string, int> received = PackagesReceived();
    ASSERT_EQ(received.size(), static_cast<size_t>(kStudents));
    CDatabase db;
    ASSERT_TRUE(db.Open(consoleFolder_->path()));
    std::map<std::string, int> counted;
    for (const StudentData& row : db.GetStudentRecords(examId, false))
      if (row.uploadNum > 0) counted[row.uidStr] = row.uploadNum;
    db.Close();
    EXPECT_EQ(counted, received);
  }

  // Confirms the console's newest box once it asks that; false when none does.
  bool Confirm(const std::string& text) {
    std::string box;
    const bool asked = console_test::WaitUntil([&] {
      box = console_.WindowWithSkin("pop_wnd.xml");
      return !box.empty() && console_.Text(box, "msgText").rfind(text, 0) == 0;
    });
    if (!asked) std::cerr << "the box says " << (box.empty() ? "nothing" : console_.Text(box, "msgText")) << "\n";
    return asked && console_.Click(box, "confirmBtn") && console_.WaitClosed(box);
  }

  // The teacher's end of a training nobody answered: collect it, end it,
  // flag every student as not submitted, and read its summary.
  void CollectAndEndTraining() {
    const std::string room = console_.WindowWithSkin("list_wnd.xml");
    ASSERT_TRUE(console_.Click(room, "setPracticeBtn"));
    ASSERT_TRUE(Confirm("收取训练后学生将不可继续作答，确认收取？"));
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(room, "setEndBtn"); }));
    ASSERT_TRUE(console_.Click(room, "setEndBtn"));
    ASSERT_TRUE(Confirm("是否结束本场"));
    const std::string abnormal = console_.WaitWindowWithSkin("exception_list.xml");
    ASSERT_FALSE(abnormal.empty());
    ASSERT_TRUE(console_.Click(abnormal, "all_chosen"));
    ASSERT_TRUE(console_.Click(abnormal, "muti_set"));
    const std::string flag = console_.WaitWindowWithSkin("student_flag_wnd.xml");
    ASSERT_FALSE(flag.empty());
    constexpr int kVkDown = 0x28;
    for (const char* combo : {"stuFlagCb", "handleStCb"})
      ASSERT_TRUE(console_.Click(flag, combo) && console_.Key(flag, kVkDown)) << combo;
    ASSERT_TRUE(console_.Click(flag, "okBtn"));
    ASSERT_TRUE(console_.WaitClosed(flag));
    ASSERT_TRUE(console_.Click(abnormal, "ensure"));
    ASSERT_TRUE(Confirm("本场考试参与总人数"));
  }

  // Closes every student machine from the console, leaves the console, and
  // finds nothing of the room still running.
  void ExpectEverythingEnds() {
    const std::string room = console_.WindowWithSkin("list_wnd.xml");
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(room, "exitAllClientBtn"); }));
    ASSERT_TRUE(console_.Click(room, "exitAllClientBtn"));
    const std::string closeAll = console_.WaitWindowWithSkin("logout_student_wnd.xml");
    ASSERT_FALSE(closeAll.empty());
    ASSERT_TRUE(console_.Click(closeAll, "confirmBtn"));
    for (auto& s : students_) EXPECT_EQ(s->Wait(), 0);
    ASSERT_TRUE(LeaveConsole());
    EXPECT_TRUE(student_test::WaitUntil([&] { return ProgramsRunningFrom(Folders()).empty(); }))
        << ProgramsRunningFrom(Folders()).front();
  }

  // The scoring process the console started, -1 when none runs.
  pid_t ScoringProcess() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::error_code linkError;
      const std::string exe = fs::read_symlink(e.path() / "exe", linkError).string();
      if (!linkError && exe == consoleFolder_->File("Davizevo")) return std::stoi(e.path().filename().string());
    }
    return -1;
  }
};

TEST_F(Classroom, ThreeStudentsLogInPassTheDeviceTestAndReachTheirExamWindows) {
  ASSERT_NO_FATAL_FAILURE(StartRoom());
  ASSERT_EQ(Drive("start"), 0);
  EXPECT_NE(driverOutput_.find("phase students log in done"), std::string::npos);

  // The console's rows: every student of the training logged in from this room.
  CDatabase db;
  ASSERT_TRUE(db.Open(consoleFolder_->path()));
  const auto rows = db.GetStudentRecords(kTrainingId, false);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kStudents));
  for (const StudentData& row : rows) EXPECT_GT(row.stuSt, 0) << row.uidStr;
  db.Close();
  for (auto& s : students_) EXPECT_FALSE(s->WindowOfSkin("exam_wnd.xml").empty());

  // The teacher collects and ends the training without answers, closes the
  // machines and leaves: nothing of the room runs on.
  ASSERT_GT(ScoringProcess(), 0);
  ASSERT_NO_FATAL_FAILURE(CollectAndEndTraining());
  ASSERT_NO_FATAL_FAILURE(ExpectEverythingEnds());
  ExpectNoSecretsInLogs();
}

TEST_F(Classroom, ThreeStudentsTakeAWholeTrainingFromSignInToUploadedAnswers) {
  ASSERT_NO_FATAL_FAILURE(StartRoom());
  ASSERT_EQ(Drive(), 0);
  EXPECT_NE(driverOutput_.find("students logged in:  3 of 3"), std::string::npos);
  ExpectTrainingScoredAndUploaded();
  ExpectEverythingEnds();
  ExpectNoSecretsInLogs();
}

// A student who answers the round's "是否重新训练？" with no is done, before
// the teacher collects the training: he hands his round in himself, so the
// collect finds all three handed in, the scoring summary counts all three
// and the end lists nobody abnormal, counting three.
TEST_F(Classroom, AStudentWhoDeclinesToTrainAgainCountsAsHandedIn) {
  ASSERT_NO_FATAL_FAILURE(StartRoom());
  ASSERT_EQ(Drive("answer"), 0);
  Student& declining = *students_[1];
  ASSERT_TRUE(declining.WaitSkin("answer_pop_wnd.xml"));
  const std::string box = declining.WindowOfSkin("answer_pop_wnd.xml");
  ASSERT_EQ(declining.Text(box, "msgText"), "是否重新训练？");
  ASSERT_TRUE(declining.Click(box, "cancelBtn"));
  ASSERT_TRUE(declining.WaitSkin("exam_wnd.xml", false));
  ASSERT_EQ(Drive("", "", "training", {"--from", "collect"}), 0);
  EXPECT_NE(driverOutput_.find("3人评分完成"), std::string::npos);
  EXPECT_NE(driverOutput_.find("本场考试参与总人数3人"), std::string::npos);
  // Collecting lists him as handed in before it; the end, everybody.
  EXPECT_EQ(NoticeData("endtrain"),
            "{\"exam_uid\":[7001,7002,7003],\"submit_uid\":[7002],\"reback_uid\":[],\"cancel_uid\":[]}");
  EXPECT_EQ(NoticeData("end"), "{\"exam_uid\":[],\"submit_uid\":[7001,7002,7003],\"reback_uid\":[],\"cancel_uid\":[]}");
  ExpectEverythingEnds();
}

// The students whose answers a lost scoring process held, as the console
// logged them when it replaced that process, without those who handed the
// same item again afterwards (their new answer went to the new process).
std::set<std::string> StudentsLeftWithALostAnswer(const std::string& log) {
  const std::regex lost(
      "其未评完的答案交给答案包上传, examNo=[^,]*, uid=(\\d+), fileName=[^_]*_[^_]*_[^_]*_\\d+_(\\d+)\\.zip");
  std::set<std::string> students;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), lost); it != std::sregex_iterator(); ++it) {
    const std::string uid = (*it)[1], item = (*it)[2];
    const std::string handedAgain = "去评分, uid=" + uid + ", modelId=" + item + ",";
    const size_t after = static_cast<size_t>(it->position(0) + it->length(0));
    if (log.find(handedAgain, after) == std::string::npos) students.insert(uid);
  }
  return students;
}

// A student client and the scoring process die once each while the students
// answer: the student is started again, logs in again, passes the device
// test again and answers. The console starts another scoring process at once:
// the answers the lost one held (if any had reached it by then) go to the
// object storage unscored and their students count as failed; every answer
// handed after the kill waits for the new process and is scored there.
// Which answers the lost one held depends on how far the students were at
// the kill: the console's log says, and the summary must say the same.
TEST_F(Classroom, AStudentAndTheScoringProcessKilledMidExamStillFinishIt) {
  ASSERT_NO_FATAL_FAILURE(StartRoom());
  const std::string marks = sql_.path() + "/marks";
  // What went wrong with the machine started again; empty when nothing did.
  std::string restarted;
  std::thread killer([&] {
    if (!student_test::WaitUntil([&] { return scoringtest::ReadWhole(marks).find("start done") != std::string::npos; },
                                 10 * 60 * 1000)) {
      restarted = "the driver never got past the start";
      return;
    }
    Student& second = *students_[1];
    second.Kill();
    if (const pid_t scoring = ScoringProcess(); scoring > 0) kill(scoring, SIGKILL);
    if (!second.Start(*studentFolders_[1], "ui.sock", StudentDisplay())) {
      restarted = "the client does not start again";
      return;
    }
    if (!student_test::WaitUntil([&] { return second.Visible(second.MainWindow(), "login_submit"); })) {
      restarted = "no login form: " + second.Text(second.MainWindow(), "center_text");
      return;
    }
    second.Type(second.MainWindow(), "edit_username", "s7002");
    second.Type(second.MainWindow(), "edit_password", "123456");
    second.Click(second.MainWindow(), "login_submit");
    if (!student_test::WaitUntil([&] { return second.Click(second.MainWindow(), "confirm_meg"); })) {
      restarted = "the student is not let in again";
      return;
    }
    if (const ::testing::AssertionResult passed = student_test::PassDeviceTest(second); !passed)
      restarted = std::string("the device test again: ") + passed.message();
  });
  const int driven = Drive("collect", marks);
  killer.join();
  EXPECT_EQ(restarted, "");
  ASSERT_EQ(driven, 0);

  // Every package a student made reaches the console and is recorded there.
  std::map<std::string, std::string> made;
  for (const auto& folder : studentFolders_) made.merge(FilesUnder(folder->File("stu_ans"), ".zip"));
  EXPECT_GE(made.size(), static_cast<size_t>(kStudents));
  CDatabase db;
  ASSERT_TRUE(db.Open(consoleFolder_->path()));
  auto unrecorded = [&] {
    std::set<std::string> left;
    for (const auto& [name, bytes] : made) left.insert(name);
    for (const UploadData& u : db.GetUploadRecords(kTrainingId, false)) left.erase(u.file_name);
    std::string names;
    for (const std::string& name : left) names += name + " ";
    return names;
  };
  EXPECT_TRUE(student_test::WaitUntil([&] { return unrecorded().empty(); })) << unrecorded();

  // The summary comes once the training is collected and every answer is
  // settled: a student with an answer the lost process held counts as
  // failed, every other one as scored, and the lost answers' packages go
  // to the object storage by themselves.
  const std::string room = console_.WindowWithSkin("list_wnd.xml");
  std::string summary;
  ASSERT_TRUE(console_test::WaitUntil([&] {
    return !(summary = console_.WindowWithSkin("evalute_wndEx.xml")).empty();
  })) << "no scoring summary";
  const std::set<std::string> failed = StudentsLeftWithALostAnswer(consoleFolder_->Logs());
  const std::string expected = std::to_string(kStudents - static_cast<int>(failed.size())) + "人评分完成，" +
                               std::to_string(failed.size()) + "人评分异常";
  const std::string said = console_.Text(summary, "content0");
  EXPECT_NE(said.find(expected), std::string::npos) << said << " where " << expected << " was due";
  console_.Click(summary, "closeBtn");
  EXPECT_TRUE(console_test::WaitUntil([&] { return db.GetUploadRecords(kTrainingId, true).empty(); }, 5 * 60 * 1000))
      << db.GetUploadRecords(kTrainingId, true).size() << " packages are not uploaded";

  // The session ends with every student handed in.
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(room, "setEndBtn"); }));
  ASSERT_TRUE(console_.Click(room, "setEndBtn"));
  ASSERT_TRUE(Confirm("是否结束本场"));
  ASSERT_TRUE(Confirm("本场考试参与总人数"));
  EXPECT_EQ(NoticeData("end"), "{\"exam_uid\":[],\"submit_uid\":[7001,7002,7003],\"reback_uid\":[],\"cancel_uid\":[]}");
  EXPECT_TRUE(console_test::CallRecords(web_, "warningemail").empty());

  // Each package is done at the console and is in the object storage, the
  // same bytes, unless its student's answers were scored.
  std::set<std::string> scored;
  for (const auto& call : console_test::CallRecords(web_, "substuanswer"))
    scored.insert(console_test::RecordParam(call, "stu_id"));
  const std::map<std::string, std::string> stored = FilesUnder(web_.data_dir() + "/oss", ".zip");
  std::map<std::string, UploadData> records;
  for (const UploadData& u : db.GetUploadRecords(kTrainingId, false)) records[u.file_name] = u;
  db.Close();
  for (const auto& [name, bytes] : made) {
    ASSERT_TRUE(records.count(name)) << name;
    EXPECT_EQ(records.at(name).status, 1) << name;
    if (scored.count(std::to_string(records.at(name).uid))) continue;
    ASSERT_TRUE(stored.count(name)) << name << " is neither scored nor stored";
    EXPECT_EQ(Md5Hex(stored.at(name)), Md5Hex(bytes)) << name;
  }
  for (auto& s : students_) {
    EXPECT_TRUE(s->WaitSkin("exam_wnd.xml", false));
    EXPECT_TRUE(s->WaitMainText("center_text1", "本次考试已结束"));
  }
  ExpectEverythingEnds();
  ExpectNoSecretsInLogs();
}

// A formal exam with real clients, each on a machine of its own: the
// students log in, pass the device test, answer every item of their page
// and hand in; each answer package goes to the object storage as it reaches
// the console; one student of the roster never comes, and the teacher ends
// the session all the same. In a unified exam the seats get the papers in
// turn, and each student answers the own paper's page.
struct ExamCase {
  const char* name;
  const char* kind;  // the driver's --exam
  const char* examId;
  std::vector<std::string> papers;  // content id of seats 1, 2, 3 ("0": one paper for all)
};

void PrintTo(const ExamCase& exam, std::ostream* out) { *out << exam.name; }

class ClassroomExam : public Classroom, public ::testing::WithParamInterface<ExamCase> {
 protected:
  std::string SeedSql() const override { return classroom::ExamRoomSql(kStudents, GetParam().examId); }

  // The page a student's exam window opened last, as its log says.
  static std::string LastPage(const StudentFolder& folder) {
    const std::string logs = folder.Logs();
    const std::regex line("html path:(\\S+)");
    std::string page;
    for (auto it = std::sregex_iterator(logs.begin(), logs.end(), line); it != std::sregex_iterator(); ++it)
      page = (*it)[1];
    return page;
  }

  // The Content-MD5 of the object storage's accepted upload of that package.
  std::string UploadedMd5(const std::string& name) {
    for (const std::string& line : web_.RecordLines()) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      if (!d.IsObject() || !d.HasMember("role") || std::string(d["role"].GetString()) != "oss") continue;
      const std::string path = d["path"].GetString();
      if (d["status"].GetInt() != 200 || path.size() < name.size() ||
          path.compare(path.size() - name.size(), name.size(), name) != 0)
        continue;
      for (const auto& h : d["headers"].GetObject())
        if (strcasecmp(h.name.GetString(), "Content-MD5") == 0) return h.value.GetString();
    }
    return "";
  }
};

TEST_P(ClassroomExam, ThreeStudentsHandInAndEveryPackageReachesTheObjectStorage) {
  const ExamCase& exam = GetParam();
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));
  ASSERT_EQ(Drive("", "", exam.kind), 0);

  // The session ends with nobody abnormal: the absent student is no row of
  // it, and the web service hears of exactly the three who handed in.
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  EXPECT_EQ(NoticeData("end"), "{\"exam_uid\":[],\"submit_uid\":[7001,7002,7003],\"reback_uid\":[],\"cancel_uid\":[]}");
  EXPECT_TRUE(console_test::CallRecords(web_, "warningemail").empty());

  // Each student's two packages (the spoken item and the written one), named
  // after the exam, the session, the seat's paper and the student, are in
  // the object storage under the exam's folder and the session, the same
  // bytes, uploaded with their digest.
  const std::string examNo = NoticeParam("start", "exam_no");
  ASSERT_FALSE(examNo.empty());
  const std::string folder = web_.data_dir() + "/oss/vudaze-answers/answer/" + exam.examId + "/" + examNo + "/";
  for (int i = 0; i < kStudents; ++i) {
    const std::string uid = std::to_string(kFirstUid + i), paper = exam.papers[static_cast<size_t>(i)];
    const auto made = FilesUnder(studentFolders_[static_cast<size_t>(i)]->File("stu_ans"), ".zip");
    const std::string prefix = std::string(exam.examId) + "_" + examNo + "_" + paper + "_" + uid + "_";
    std::set<std::string> names;
    for (const auto& [name, bytes] : made) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{prefix + "12.zip", prefix + "13.zip"})) << uid;
    for (const auto& [name, bytes] : made) {
      ASSERT_TRUE(fs::exists(folder + name)) << name << " is not in the object storage";
      EXPECT_EQ(Md5Hex(scoringtest::ReadWhole(folder + name)), Md5Hex(bytes)) << name;
      EXPECT_EQ(UploadedMd5(name), Base64Md5(bytes)) << name;
    }
    const std::string page = std::string("/exam/") + exam.examId + "/" +
                             (paper == "0" ? "" : std::string(exam.examId) + "_" + paper + "/") + "index.html";
    const std::string opened = LastPage(*studentFolders_[static_cast<size_t>(i)]);
    EXPECT_TRUE(opened.size() > page.size() && opened.compare(opened.size() - page.size(), page.size(), page) == 0)
        << uid << " answered " << opened << ", not " << page;
  }
  EXPECT_EQ(FilesUnder(web_.data_dir() + "/oss", ".zip").size(), static_cast<size_t>(2 * kStudents));

  // The console holds every package as uploaded.
  CDatabase db;
  ASSERT_TRUE(db.Open(consoleFolder_->path()));
  const auto uploads = db.GetUploadRecords(exam.examId, false);
  EXPECT_EQ(uploads.size(), static_cast<size_t>(2 * kStudents));
  for (const UploadData& u : uploads) EXPECT_EQ(u.status, 1) << u.file_name;
  EXPECT_TRUE(db.GetUploadRecords(exam.examId, true).empty());
  db.Close();
  ExpectUploadCountsOfEveryPackage(exam.examId);

  // Every student's last page is the end of the exam.
  for (auto& s : students_) {
    EXPECT_TRUE(s->WaitSkin("exam_wnd.xml", false));
    EXPECT_TRUE(s->WaitMainText("center_text1", "本次考试已结束"));
  }
  ExpectEverythingEnds();
  ExpectNoSecretsInLogs();
}

INSTANTIATE_TEST_SUITE_P(
    Exams, ClassroomExam,
    ::testing::Values(ExamCase{"Formal", "formal", classroom::kFormalExamId, {"0", "0", "0"}},
                      ExamCase{"UnifiedWithTwoPapers", "unified", classroom::kUnifiedExamId, {"8803", "8804", "8803"}}),
    [](const ::testing::TestParamInfo<ExamCase>& info) { return std::string(info.param.name); });

// A unified exam of four students, whose seats get the papers A, B, A, B.
// The second student's client is killed as soon as his exam window opens,
// and started again on his machine: he comes back by the login he kept,
// into his seat's paper, not the first, and answers it to the end. Every
// package of his that the console files and the object storage takes
// carries that paper, as the fourth student's do.
class UnifiedExamRestart : public Classroom {
 protected:
  static constexpr int kRoom = 4;
  static constexpr size_t kRestarted = 1;
  int StudentCount() const override { return kRoom; }
  std::string SeedSql() const override { return classroom::ExamRoomSql(kRoom, classroom::kUnifiedExamId); }

  // The pages a student's exam windows opened, in order, as his log says.
  static std::vector<std::string> PagesOpened(const StudentFolder& folder) {
    const std::string logs = folder.Logs();
    const std::regex line("html path:(\\S+)");
    std::vector<std::string> pages;
    for (auto it = std::sregex_iterator(logs.begin(), logs.end(), line); it != std::sregex_iterator(); ++it)
      pages.push_back((*it)[1]);
    return pages;
  }
};

TEST_F(UnifiedExamRestart, AStudentWhoseClientIsKilledAfterTheStartAnswersHisSeatsPaperToTheEnd) {
  classroom::StudentNetworks networks(kRoom);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));
  std::string restart;
  std::thread killer([&] {
    Student& second = *students_[kRestarted];
    if (!student_test::WaitUntil([&] { return !second.WindowOfSkin("exam_wnd.xml").empty(); }, 10 * 60 * 1000)) {
      restart = "the exam window never opened";
      return;
    }
    second.Kill();
    auto again = std::make_unique<Student>();
    if (!networks.StartIn(static_cast<int>(kRestarted), *again, *studentFolders_[kRestarted], StudentDisplay()))
      restart = "the client does not start again";
    students_[kRestarted] = std::move(again);
  });
  const int driven = Drive("", "", "unified");
  killer.join();
  ASSERT_EQ(restart, "");
  ASSERT_EQ(driven, 0) << "the session did not end normally";
  EXPECT_NE(driverOutput_.find("正常提交考生4人，异常考生0人"), std::string::npos);

  // He came back by his kept login into the exam, before his hand-in.
  const StudentFolder& restarted = *studentFolders_[kRestarted];
  EXPECT_NE(restarted.Logs().find("重启后恢复登录"), std::string::npos);
  ASSERT_NE(restarted.Logs().find("重启后回到考试"), std::string::npos)
      << "the student had handed in before his client was killed: the restart did not go back into the exam";

  // Each student's packages, in the object storage under the exam and the
  // session and filed by the console, carry the paper of his seat; the
  // restarted student's pages were all his paper's.
  const std::string examId = classroom::kUnifiedExamId;
  const std::string examNo = NoticeParam("start", "exam_no");
  ASSERT_FALSE(examNo.empty());
  const std::vector<std::string> papers = {"8803", "8804", "8803", "8804"};
  const std::string folder = web_.data_dir() + "/oss/vudaze-answers/answer/" + examId + "/" + examNo + "/";
  const std::map<std::string, std::string> stored = FilesUnder(folder, ".zip");
  CDatabase db;
  ASSERT_TRUE(db.Open(consoleFolder_->path()));
  const std::vector<UploadData> filed = db.GetUploadRecords(examId, false);
  db.Close();
  for (int i = 0; i < kRoom; ++i) {
    const std::string uid = std::to_string(kFirstUid + i), paper = papers[static_cast<size_t>(i)];
    const std::string prefix = examId + "_" + examNo + "_" + paper + "_" + uid + "_";
    std::set<std::string> inStorage, atConsole;
    for (const auto& [name, bytes] : stored)
      if (name.find("_" + uid + "_") != std::string::npos) inStorage.insert(name);
    for (const UploadData& u : filed)
      if (std::to_string(u.uid) == uid) atConsole.insert(u.file_name);
    const std::set<std::string> due = {prefix + "12.zip", prefix + "13.zip"};
    EXPECT_EQ(inStorage, due) << "student " << uid << " of paper " << paper;
    EXPECT_EQ(atConsole, due) << "student " << uid << " of paper " << paper;
  }
  const std::string page = "/exam/" + examId + "/" + examId + "_8804/index.html";
  const std::vector<std::string> pages = PagesOpened(restarted);
  EXPECT_GE(pages.size(), 2u) << "the restarted client opened no exam page";
  for (const std::string& opened : pages)
    EXPECT_TRUE(opened.size() > page.size() && opened.compare(opened.size() - page.size(), page.size(), page) == 0)
        << "the restarted student answered " << opened << ", not " << page;

  ExpectEverythingEnds();
}

}  // namespace

namespace {

// Student 2's client is killed before the teacher starts the exam (after his
// login, or after his device test) and started again on his machine: it
// comes back by the login it kept to where a client that never stopped
// would be, the start reaches it with his seat's paper, and he hands in
// like the others, nobody abnormal.
struct BeforeStartCase {
  const char* name;
  const char* kind;
  const char* examId;
  const char* killedAfter;  // the driver's phase after which the client is killed
  const char* from;         // the phase the driver goes on with
  const char* paper;        // his seat's paper
  const char* comesBack;    // what the client started again logs
};

void PrintTo(const BeforeStartCase& c, std::ostream* out) { *out << c.name; }

class ClassroomRestartBeforeTheStart : public Classroom, public ::testing::WithParamInterface<BeforeStartCase> {
 protected:
  static constexpr size_t kRestarted = 1;
  std::string SeedSql() const override { return classroom::ExamRoomSql(kStudents, GetParam().examId); }
};

TEST_P(ClassroomRestartBeforeTheStart, TheStartReachesTheClientStartedAgainAndHeHandsIn) {
  const BeforeStartCase& c = GetParam();
  classroom::StudentNetworks networks(kStudents);
  std::string failure;
  if (!networks.Build(&failure))
    GTEST_SKIP() << "the students need machines of their own (root and `ip netns`): " << failure;
  ASSERT_NO_FATAL_FAILURE(StartRoom(&networks));
  ASSERT_EQ(Drive(c.killedAfter, "", c.kind), 0);
  StudentFolder& folder = *studentFolders_[kRestarted];
  ASSERT_TRUE(student_test::WaitUntil([&] { return fs::exists(folder.File("kept_login.json")); }))
      << "the login was not kept";
  students_[kRestarted]->Kill();
  auto again = std::make_unique<Student>();
  ASSERT_TRUE(networks.StartIn(static_cast<int>(kRestarted), *again, folder, StudentDisplay()));
  students_[kRestarted] = std::move(again);
  EXPECT_TRUE(folder.WaitLog(c.comesBack)) << "the client started again did not go back to its phase";
  if (std::string(c.from) == "start") {
    ASSERT_TRUE(students_[kRestarted]->WaitMainText("center_text", "等待考试开始..."));
  }
  ASSERT_EQ(Drive("", "", c.kind, {"--from", c.from}), 0) << "the session did not end normally";
  EXPECT_NE(driverOutput_.find("全部同学已准备就绪"), std::string::npos);
  EXPECT_NE(driverOutput_.find("正常提交考生3人，异常考生0人"), std::string::npos);
  EXPECT_NE(folder.Logs().find("重启后恢复登录"), std::string::npos);

  // His two packages, of his seat's paper, are in the object storage.
  const std::string examNo = NoticeParam("start", "exam_no");
  ASSERT_FALSE(examNo.empty());
  const std::string uid = std::to_string(kFirstUid + static_cast<int>(kRestarted));
  const std::string prefix = std::string(c.examId) + "_" + examNo + "_" + c.paper + "_" + uid + "_";
  const std::string stored = web_.data_dir() + "/oss/vudaze-answers/answer/" + c.examId + "/" + examNo + "/";
  for (const std::string item : {"12.zip", "13.zip"})
    EXPECT_TRUE(fs::exists(stored + prefix + item)) << prefix + item << " is not in the object storage";
  ExpectEverythingEnds();
}

INSTANTIATE_TEST_SUITE_P(
    Phases, ClassroomRestartBeforeTheStart,
    ::testing::Values(BeforeStartCase{"FormalAfterTheDeviceTest", "formal", classroom::kFormalExamId, "device test",
                                      "start", "0", "重启后等待考试开始"},
                      BeforeStartCase{"UnifiedAfterTheDeviceTest", "unified", classroom::kUnifiedExamId, "device test",
                                      "start", "8804", "重启后等待考试开始"},
                      BeforeStartCase{"FormalAfterTheLogin", "formal", classroom::kFormalExamId, "students log in",
                                      "device test", "0", "重启后回到设备检测"}),
    [](const ::testing::TestParamInfo<BeforeStartCase>& info) { return std::string(info.param.name); });

}  // namespace
