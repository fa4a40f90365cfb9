// A session of the exam room run end to end: the real console, the web
// stand-in and harness students on the classroom network. Students log in,
// test their devices, answer and submit; the teacher allows login, starts,
// ends and closes the machines; the rows, the web calls and the exam
// information the students receive follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "protocol/command.h"
#include "standins/harness/discovery.h"
#include "standins/harness/student.h"
#include "teacher/database/database.h"
#include "tests/support/repeating.h"
#include "tests/support/tempdir.h"
#include "tests/teacher/dialogs/xlsx_reader.h"
#include "tests/teacher/program/examroom_harness.h"
#include "tests/teacher/program/harness_machines.h"

namespace {

using examroom_test::ExamRoom;
using examroom_test::Machines;
using examroom_test::PingLoggedIn;
using examroom_test::SeatMachine;

// Exam 9001 alone, for class 301 with six students; 7201 is in no class of it.
constexpr const char* kSixStudents =
    "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;"
    "UPDATE students SET class_id = 301 WHERE uid IN (7005, 7006);"
    "INSERT INTO students VALUES (7201, '1001', 302, 's7201', 's7201', '赵七', "
    "'e10adc3949ba59abbe56e057f20f883e', '20267201', 'st7201token');";

constexpr const char* kExcpListSkin = "exception_list.xml";
constexpr const char* kFlagSkin = "student_flag_wnd.xml";
constexpr const char* kLogoutSkin = "logout_student_wnd.xml";
constexpr int kVkDown = 0x28;

// Texts of a detail row of an exam, in the order of the row's skin (the
// training-round column is empty in an exam and gives no text).
enum Cell { kSeat = 0, kName = 1, kConnect = 4, kAccount = 5, kProgress = 8, kTransfer = 9 };

// The real window under the display when there is one.
std::vector<std::string> DisplayEnv() {
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    return {"UI_BACKEND=gtk", std::string("DISPLAY=") + display};
  }
  return {};
}

// Where the pictures go: VUDAZE_KEEP_PNG names a folder to keep them in.
std::string PngPath(const console_test::ConsoleFolder& folder, const std::string& name) {
  if (const char* keep = std::getenv("VUDAZE_KEEP_PNG"); keep != nullptr && *keep != '\0') {
    return std::string(keep) + "/" + name;
  }
  return folder.File(name);
}

int ExamStatusOf(const harness::Received& r) {
  auto info = proto::ExamInfo::Decode(wire::Bytes(r.bytes.begin(), r.bytes.end()));
  return info ? info->exam_status : -1;
}

class ExamSession : public ExamRoom {
 protected:
  void TearDown() override {
    StopPinging();
    ExamRoom::TearDown();
  }

  // Signs in and enters exam 9001; the command port of the console.
  void EnterExam(const std::vector<std::string>& env = {}, const std::string& sql = kSixStudents) {
    StartWeb(sql);
    SignIn(env);
    WaitListShown();
    ASSERT_TRUE(console_.Click(list_, "enterBtn"));
    ASSERT_TRUE(WaitDetailPage());
    // The session's buttons take their states just after the page shows.
    ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
    port_ = std::stoi(folder_->Ini("history.ini", "config", "port"));
  }

  // A student machine on the command channel that took its seat.
  harness::Student& Connect(const std::string& name, int seat) {
    return SeatMachine(students_, name, seat, port_, kWaitMs);
  }

  // Logs the student in; whether the console accepted.
  bool LogIn(harness::Student& s, const std::string& account) {
    if (!s.SendLogin(account, "123456")) return false;
    auto reply = s.Receive(TcpStuLogin, kWaitMs);
    if (!reply) return false;
    auto decoded = proto::LoginReply::Decode(wire::Bytes(reply->bytes.begin(), reply->bytes.end()));
    return decoded && decoded->ok;
  }

  // Keeps every logged-in student answering the liveness check.
  void StartPinging() { PingLoggedIn(pinger_, students_); }
  void StopPinging() { pinger_.Stop(); }

  std::vector<std::string> Row(const std::string& name) {
    for (const auto& row : console_.Rows(list_, "detailList")) {
      if (row.size() > kName && row[kName] == name) return row;
    }
    return {};
  }
  bool WaitCell(const std::string& name, int cell, const std::string& text) {
    return console_test::WaitUntil([&] {
      const auto row = Row(name);
      return row.size() > static_cast<size_t>(cell) && row[static_cast<size_t>(cell)] == text;
    });
  }
  // The exam information every student receives next carries state.
  void ExpectStateBroadcast(int state) {
    for (auto& s : students_) {
      if (!s->connected()) continue;
      auto info = s->Receive(TcpExamInfo, kWaitMs);
      ASSERT_TRUE(info) << s->name();
      EXPECT_EQ(ExamStatusOf(*info), state) << s->name();
    }
  }
  // Confirms the open box and waits for the box that follows it.
  bool ConfirmThenSee(const std::string& next) {
    const std::string box = console_.WaitWindowWithSkin(examroom_test::kPopSkin);
    if (box.empty() || !console_.Click(box, "confirmBtn")) return false;
    return console_test::WaitUntil([&] {
      const std::string now = console_.WindowWithSkin(examroom_test::kPopSkin);
      return !now.empty() && now != box && console_.Text(now, "msgText") == next;
    });
  }
  // The data of every analytics event the stand-in received, waiting until
  // one names that event.
  std::vector<std::string> EventsNamed(const std::string& name) {
    std::vector<std::string> found;
    console_test::WaitUntil([&] {
      found.clear();
      for (const std::string& line : web_.RecordLines()) {
        if (line.find("\"role\":\"analytics\"") == std::string::npos) continue;
        const std::string data = console_test::RecordParam(line, "data");
        if (data.find("\"$eid\":\"" + name + "\"") != std::string::npos) found.push_back(data);
      }
      return !found.empty();
    });
    return found;
  }
  std::string NoticeData(const std::string& type) {
    for (const auto& call : console_test::CallRecords(web_, "noticeexam")) {
      if (console_test::RecordParam(call, "type") == type) return console_test::RecordParam(call, "data");
    }
    return "";
  }

  // Opens a title-bar menu and clicks one of its items.
  bool MenuItem(const std::string& button, const std::string& skin, const std::string& item) {
    if (!console_.Click(list_, button)) return false;
    const std::string menu = console_.WaitWindowWithSkin(skin);
    return !menu.empty() && console_test::WaitUntil([&] { return console_.Click(menu, item); });
  }
  // Picks the item `downs` places down in a combo of the window.
  bool Choose(const std::string& window, const std::string& combo, int downs) {
    if (!console_.Click(window, combo)) return false;
    for (int i = 0; i < downs; ++i) {
      if (!console_.Key(window, kVkDown)) return false;
    }
    return true;
  }
  // Sets flag and handling in the open flag window and confirms.
  bool SetFlag(int flagDowns, int handlingDowns) {
    const std::string flag = console_.WaitWindowWithSkin(kFlagSkin);
    if (!flag.empty()) console_.Png(flag, PngPath(*folder_, "dialog_student_flag.png"));
    return !flag.empty() && Choose(flag, "stuFlagCb", flagDowns) && Choose(flag, "handleStCb", handlingDowns) &&
           console_.Click(flag, "okBtn") &&
           console_.WaitClosed(flag);
  }
  // The students who logged in, tested their devices and hold seats 1..n.
  void SeatAndLogIn(int n) {
    for (int i = 0; i < n; ++i) {
      harness::Student& s = Connect("s" + std::to_string(i), i + 1);
      ASSERT_TRUE(LogIn(s, "s700" + std::to_string(i + 1))) << i;
      ASSERT_TRUE(s.SendHeader(TcpStuDeviceTestEnd));
    }
    StartPinging();
    const char* names[] = {"张一", "张二", "张三", "张四", "李五", "李六"};
    for (int i = 0; i < n; ++i) ASSERT_TRUE(WaitCell(names[i], kAccount, "声音测试完毕")) << names[i];
  }
  // The type 29 message a student received: flag and handling.
  static std::pair<int, int> Handling(harness::Student& s) {
    auto got = s.Receive(TcpStuHandle, kWaitMs);
    if (!got) return {-1, -1};
    auto msg = proto::HandleMsg::Decode(wire::Bytes(got->bytes.begin(), got->bytes.end()));
    if (!msg || msg->uid != s.uid()) return {-2, -2};
    return {msg->flag, msg->result};
  }
  StudentData Stored(const std::string& uid) {
    CDatabase db;
    if (!db.Open(folder_->path())) return {};
    for (const StudentData& s : db.GetStudentRecords("9001", false)) {
      if (s.uidStr == uid) return s;
    }
    return {};
  }
  static bool Holds(const std::vector<std::string>& row, const std::string& text) {
    return std::find(row.begin(), row.end(), text) != row.end();
  }

  static constexpr int kWaitMs = 30000;
  int port_ = 0;
  Machines students_;
  testsupport::Repeating pinger_;
};

TEST_F(ExamSession, AllowLoginStartAndEndReachEveryStudentAndTheService) {
  EnterExam(DisplayEnv());
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  EXPECT_FALSE(console_.Enabled(list_, "setLoginBtn"));
  EXPECT_EQ(NoticeData("login"), "{\"exam_uid\":[],\"submit_uid\":[],\"reback_uid\":[],\"cancel_uid\":[]}");
  ASSERT_EQ(CallCount("noticeexam"), 1u);
  EXPECT_EQ(console_.Text(list_, "centerLabel"), "已允许登录，正在等待考生登录");

  // Seats in reverse uid order: the rows follow the seats.
  const char* names[] = {"张一", "张二", "张三", "张四", "李五", "李六"};
  for (int i = 0; i < 6; ++i) {
    harness::Student& s = Connect("s" + std::to_string(i), 6 - i);
    ASSERT_TRUE(LogIn(s, "s700" + std::to_string(i + 1))) << i;
  }
  StartPinging();
  for (const char* name : names) {
    ASSERT_TRUE(WaitCell(name, kConnect, "连接")) << name;
    EXPECT_EQ(Row(name)[kAccount], "登录");
  }
  auto rows = console_.Rows(list_, "detailList");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][kName], "李六");
  EXPECT_EQ(rows[0][kSeat], "1");
  EXPECT_EQ(rows[5][kName], "张一");
  EXPECT_EQ(console_.Text(list_, "stuConnLab"), "已连接数：<c #FCAC34><b>6</b></c>   |");

  // A student the exam does not list is refused and gets no row.
  harness::Student outsider("outsider");
  ASSERT_TRUE(outsider.Connect("127.0.0.1", port_));
  EXPECT_FALSE(LogIn(outsider, "s7201"));
  EXPECT_EQ(console_.Rows(list_, "detailList").size(), 6u);

  // The paper download shows in the transfer column.
  harness::Student& first = *students_[0];
  EXPECT_TRUE(first.Download("127.0.0.1", port_ + 1).complete);
  ASSERT_TRUE(WaitCell("张一", kTransfer, "下载试卷完毕"));

  // Device tests and a progress text show in the rows.
  ASSERT_TRUE(first.SendHeader(TcpStuDeviceTestStart));
  ASSERT_TRUE(WaitCell("张一", kAccount, "声音测试开始"));
  for (auto& s : students_) ASSERT_TRUE(s->SendHeader(TcpStuDeviceTestEnd));
  for (const char* name : names) ASSERT_TRUE(WaitCell(name, kAccount, "声音测试完毕")) << name;

  for (auto& s : students_) s->ClearKept();
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  EXPECT_EQ(BoxText(), "全部同学已准备就绪，是否确定开始考试");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
  EXPECT_EQ(NoticeData("start"),
            "{\"exam_uid\":[7001,7002,7003,7004,7005,7006],\"submit_uid\":[],\"reback_uid\":[],\"cancel_uid\":[]}");
  ExpectStateBroadcast(3);
  EXPECT_EQ(folder_->Ini("history.ini", "exam", "exam_num"), "1");

  ASSERT_TRUE(first.SendProgress("Q2"));
  ASSERT_TRUE(WaitCell("张一", kProgress, "Q2"));
  EXPECT_EQ(Row("张一")[kAccount], "正在答卷");

  // An answer package arriving, then its end; a broken one shows as faulty.
  const std::string examNo = "20261213093000";
  const std::string package(4000, 'a');
  harness::UploadOptions wait;
  wait.timeout_ms = kWaitMs;
  EXPECT_TRUE(first.Upload("127.0.0.1", port_ + 1, "9001_" + examNo + "_8801_7001_12.zip", package, wait).closed);
  ASSERT_TRUE(WaitCell("张一", kTransfer, "正在上传答案"));
  ASSERT_TRUE(first.SendHeader(TcpStuUploadAnsEnd));
  ASSERT_TRUE(WaitCell("张一", kTransfer, "答案上传完毕"));
  EXPECT_EQ(Row("张一")[kAccount], "答卷完毕");
  harness::UploadOptions cut = wait;
  cut.truncate = 100;
  harness::Student& second = *students_[1];
  second.Upload("127.0.0.1", port_ + 1, "9001_" + examNo + "_8801_7002_12.zip", package, cut);
  ASSERT_TRUE(WaitCell("张二", kTransfer, "答案包异常"));
  // What the console is missing outlasts the next transfer event, and the
  // upload status does not count it as had.
  ASSERT_TRUE(second.SendHeader(TcpStuUploadAnsEnd));
  ASSERT_TRUE(WaitCell("张二", kAccount, "答卷完毕"));
  EXPECT_EQ(Row("张二")[kTransfer], "答案包异常");
  EXPECT_TRUE(console_test::WaitUntil(
      [&] { return console_.Text(list_, "uploadBtn").find("<b>1</b></c>个答案包未收到") != std::string::npos; }));
  // The running session with students in several states, as a picture.
  const std::string png = PngPath(*folder_, "examsession_running.png");
  ASSERT_TRUE(console_.Png(list_, png));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);

  // Students still answering block the end: they are listed as abnormal,
  // and leaving the list ends nothing.
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  EXPECT_EQ(BoxText(), "是否结束本场");
  ASSERT_TRUE(AnswerBox(true));
  const std::string abnormal = console_.WaitWindowWithSkin(kExcpListSkin);
  ASSERT_FALSE(abnormal.empty());
  EXPECT_EQ(console_.Rows(abnormal, "stu_list").size(), 5u);
  ASSERT_TRUE(console_.Click(abnormal, "cancel"));
  ASSERT_TRUE(console_.WaitClosed(abnormal));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !console_.Visible(list_, "maskWrap"); }));
  EXPECT_EQ(NoticeData("end"), "");

  // The broken package is missing until it comes whole, as a client sends
  // it again after the console's refusal.
  ASSERT_TRUE(second.Upload("127.0.0.1", port_ + 1, "9001_" + examNo + "_8801_7002_12.zip", package, wait).closed);
  ASSERT_TRUE(WaitCell("张二", kTransfer, "正在上传答案"));
  EXPECT_TRUE(
      console_test::WaitUntil([&] { return console_.Text(list_, "uploadBtn").find("未收到") == std::string::npos; }));

  for (auto& s : students_) ASSERT_TRUE(s->SendHeader(TcpSubmitAns));
  for (const char* name : names) ASSERT_TRUE(WaitCell(name, kAccount, "答卷完毕")) << name;
  for (auto& s : students_) s->ClearKept();
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  EXPECT_EQ(BoxText(), "是否结束本场");
  ASSERT_TRUE(ConfirmThenSee("本场考试参与总人数6人\r正常提交考生6人，异常考生0人"));
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_EQ(NoticeData("end"),
            "{\"exam_uid\":[],\"submit_uid\":[7001,7002,7003,7004,7005,7006],\"reback_uid\":[],\"cancel_uid\":[]}");
  ExpectStateBroadcast(5);
  EXPECT_EQ(console_.Text(list_, "examNumLab"), "场次：2");
  EXPECT_TRUE(console_.Rows(list_, "detailList").empty());
  EXPECT_TRUE(console_.Enabled(list_, "setLoginBtn"));
  EXPECT_TRUE(console_.Enabled(list_, "setAllEndBtn"));

  // Close all: every student machine is told to close.
  StopPinging();
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(list_, "exitAllClientBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "exitAllClientBtn"));
  const std::string closeAll = console_.WaitWindowWithSkin(kLogoutSkin);
  ASSERT_FALSE(closeAll.empty());
  EXPECT_EQ(console_.Text(closeAll, "msgText"), "确定要关闭所有考试机吗？");
  ASSERT_TRUE(console_.Png(closeAll, PngPath(*folder_, "dialog_close_all.png")));
  ASSERT_TRUE(console_.Click(closeAll, "confirmBtn"));
  for (auto& s : students_) EXPECT_TRUE(s->Receive(TcpClientExit, kWaitMs)) << s->name();
}

// The page lists the session's students, not the exam's roster: of four
// students two take the first session, and only they are counted, asked
// about and reported; the next session starts with an empty page.
TEST_F(ExamSession, EachSessionListsAndReportsOnlyItsOwnStudents) {
  EnterExam({}, "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;");
  EXPECT_TRUE(console_.Rows(list_, "detailList").empty());
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  SeatAndLogIn(2);
  EXPECT_EQ(console_.Rows(list_, "detailList").size(), 2u);
  EXPECT_EQ(console_.Text(list_, "stuTotalLab"), "合计人数：<c #FCAC34><b>2</b></c>   |");
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  EXPECT_EQ(BoxText(), "全部同学已准备就绪，是否确定开始考试");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
  EXPECT_EQ(NoticeData("start"), "{\"exam_uid\":[7001,7002],\"submit_uid\":[],\"reback_uid\":[],\"cancel_uid\":[]}");
  const auto waited = EventsNamed("Invigilator [allow login] to [start test] hours");
  ASSERT_EQ(waited.size(), 1u);
  EXPECT_TRUE(std::regex_search(waited[0], std::regex("\"时间长度\":\"[0-9]+\"")));
  for (auto& st : students_) ASSERT_TRUE(st->SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitCell("张一", kAccount, "答卷完毕"));
  ASSERT_TRUE(WaitCell("张二", kAccount, "答卷完毕"));
  // No abnormal list: the summary follows the confirmation at once.
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  EXPECT_EQ(BoxText(), "是否结束本场");
  ASSERT_TRUE(ConfirmThenSee("本场考试参与总人数2人\r正常提交考生2人，异常考生0人"));
  EXPECT_TRUE(console_.WindowWithSkin(kExcpListSkin).empty());
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_EQ(NoticeData("end"), "{\"exam_uid\":[],\"submit_uid\":[7001,7002],\"reback_uid\":[],\"cancel_uid\":[]}");
  EXPECT_EQ(EventsNamed("Invigilator click [end of field] times").size(), 1u);
  EXPECT_NE(folder_->Logs().find("更新数据库时间："), std::string::npos);

  // Back to the list and in again: the finished students stay away.
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "returnListBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return Tab() == 0; }));
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  EXPECT_EQ(console_.Text(list_, "examNumLab"), "场次：2");
  EXPECT_TRUE(console_.Rows(list_, "detailList").empty());
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  harness::Student& third = Connect("third", 3);
  ASSERT_TRUE(LogIn(third, "s7003"));
  ASSERT_TRUE(third.SendHeader(TcpStuDeviceTestEnd));
  ASSERT_TRUE(WaitCell("张三", kAccount, "声音测试完毕"));
  const auto rows = console_.Rows(list_, "detailList");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][kName], "张三");
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  EXPECT_EQ(BoxText(), "全部同学已准备就绪，是否确定开始考试");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
  ASSERT_TRUE(third.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitCell("张三", kAccount, "答卷完毕"));
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  ASSERT_TRUE(ConfirmThenSee("本场考试参与总人数1人\r正常提交考生1人，异常考生0人"));
  ASSERT_TRUE(AnswerBox(true));
  std::vector<std::string> ends;
  for (const auto& call : console_test::CallRecords(web_, "noticeexam")) {
    if (console_test::RecordParam(call, "type") == "end") ends.push_back(console_test::RecordParam(call, "data"));
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1], "{\"exam_uid\":[],\"submit_uid\":[7003],\"reback_uid\":[],\"cancel_uid\":[]}");

  // All sessions over.
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setAllEndBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "setAllEndBtn"));
  EXPECT_EQ(BoxText(), "是否全部结束");
  ASSERT_TRUE(ConfirmThenSee("本次考试已全部结束，请等待考试结果公布"));
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_EQ(EventsNamed("Invigilator click [all over] times").size(), 1u);
}

// A unified exam (9003, three papers by seat) has no "end all" command; the
// paper window wraps a stored paper number that is out of range onto the
// papers, and the end of the session gives the students' seats back the
// papers of the seat plan.
TEST_F(ExamSession, AUnifiedSessionDealsItsPapersBySeatAndEndsWithThePlansPapers) {
  EnterExam({},
            "DELETE FROM exams WHERE id <> 9003 AND client_type = 2;"
            "INSERT INTO exam_papers VALUES (9003, '807', '统考试卷三', '8807');");
  EXPECT_FALSE(console_.Visible(list_, "setAllEndBtn"));
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  SeatAndLogIn(4);
  auto openPapers = [&] {
    EXPECT_TRUE(console_.Click(list_, "paperBtn"));
    const std::string papers = console_.WaitWindowWithSkin("paper_list_wnd.xml");
    EXPECT_FALSE(papers.empty());
    EXPECT_TRUE(console_test::WaitUntil([&] { return console_.Rows(papers, "list").size() == 1; }));
    return papers;
  };
  auto closePapers = [&](const std::string& papers) {
    EXPECT_TRUE(console_.Click(papers, "closeBtn"));
    EXPECT_TRUE(console_test::WaitUntil([&] { return !console_.Visible(list_, "maskWrap"); }));
  };
  closePapers(openPapers());
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    // The window deals A B C A along the row.
    EXPECT_EQ(db.GetPaperNoBySeatNo(4), 0);
    ASSERT_TRUE(db.UpdatePaperNo(2, -1));
  }
  std::string papers = openPapers();
  const auto row = console_.Rows(papers, "list")[0];
  EXPECT_TRUE(Holds(row, "002"));
  EXPECT_EQ(std::count(row.begin(), row.end(), "C"), 2) << ::testing::PrintToString(row);
  closePapers(papers);
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    EXPECT_EQ(db.GetPaperNoBySeatNo(2), 2);
  }

  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
  // An end refused for students still answering leaves the seats' papers
  // as the students have them.
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const std::string abnormal = console_.WaitWindowWithSkin(kExcpListSkin);
  ASSERT_FALSE(abnormal.empty());
  ASSERT_TRUE(console_.Click(abnormal, "cancel"));
  ASSERT_TRUE(console_.WaitClosed(abnormal));
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    EXPECT_EQ(db.GetPaperNoBySeatNo(2), 2);
    EXPECT_EQ(db.GetPaperNoBySeatNo(4), 0);
  }
  for (auto& st : students_) ASSERT_TRUE(st->SendHeader(TcpSubmitAns));
  for (const char* name : {"张一", "张二", "张三", "张四"}) ASSERT_TRUE(WaitCell(name, kAccount, "答卷完毕")) << name;
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  ASSERT_TRUE(ConfirmThenSee("本场考试参与总人数4人\r正常提交考生4人，异常考生0人"));
  ASSERT_TRUE(AnswerBox(true));
  // The seat plan deals 0 1 2 3 in row order, once the end's reply is in.
  CDatabase db;
  ASSERT_TRUE(db.Open(folder_->path()));
  auto planPapers = [&] {
    for (int seat = 1; seat <= 4; ++seat) {
      if (db.GetPaperNoBySeatNo(seat) != seat - 1) return false;
    }
    return true;
  };
  EXPECT_TRUE(console_test::WaitUntil(planPapers));
  for (int seat = 1; seat <= 4; ++seat) {
    EXPECT_EQ(db.GetPaperNoBySeatNo(seat), seat - 1) << seat;
  }
  EXPECT_FALSE(console_.Visible(list_, "setAllEndBtn"));
}

TEST_F(ExamSession, ALostStudentComesBackAndLogoutsFollowTheKeepLoginRule) {
  EnterExam();
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  harness::Student& quiet = Connect("quiet", 1);
  ASSERT_TRUE(LogIn(quiet, "s7001"));
  harness::Student& busy = Connect("busy", 2);
  ASSERT_TRUE(LogIn(busy, "s7002"));
  ASSERT_TRUE(WaitCell("张一", kConnect, "连接"));
  ASSERT_TRUE(WaitCell("张二", kConnect, "连接"));

  // Only the second student answers the liveness check.
  pinger_.Start([this, &busy] { busy.SendPing(); }, std::chrono::seconds(2));
  EXPECT_EQ(BoxText(), "当前有张一同学意外与监考机断开连接，请排查");
  EXPECT_EQ(Row("张一")[kConnect], "未连接");
  EXPECT_EQ(Row("张二")[kConnect], "连接");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(quiet.SendPing());
  ASSERT_TRUE(WaitCell("张一", kConnect, "连接"));
  StopPinging();

  // A formal exam reports a logout and a disconnect to the service.
  ASSERT_TRUE(quiet.SendHeader(TcpStuLogout));
  ASSERT_TRUE(WaitCell("张一", kAccount, "未登录"));
  busy.Close();
  ASSERT_TRUE(WaitCell("张二", kConnect, "未连接"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return CallCount("logOut") == 2; }));
  // The two calls go out on connections of their own, in either order.
  std::set<std::string> tokens;
  for (const auto& call : console_test::CallRecords(web_, "logOut")) {
    tokens.insert(console_test::RecordParam(call, "_token"));
  }
  EXPECT_EQ(tokens, (std::set<std::string>{"st7001token", "st7002token"}));

  // A uid the session does not hold changes nothing and sends nothing.
  harness::Student& stranger = Connect("stranger", 3);
  stranger.set_uid(424242);
  ASSERT_TRUE(stranger.SendHeader(TcpStuLogout));
  ASSERT_TRUE(stranger.SendHeader(TcpStuDeviceTestEnd));
  stranger.Close();
  ASSERT_TRUE(console_test::WaitUntil(
      [&] { return folder_->Logs().find("names uid 424242; the header's uid is ignored") != std::string::npos; }));
  EXPECT_EQ(console_.Rows(list_, "detailList").size(), 2u);
  EXPECT_EQ(CallCount("logOut"), 2u);
}

TEST_F(ExamSession, ATrainingRunsFromAllowLoginUntilItIsCollected) {
  StartWeb();
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "examPracticeBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return ExamTitles() == std::vector<std::string>{"听说训练一"}; }));
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  port_ = std::stoi(folder_->Ini("history.ini", "config", "port"));

  // Allowing login starts the training at once.
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setPracticeBtn"); }));
  EXPECT_FALSE(console_.Enabled(list_, "setLoginBtn"));
  EXPECT_TRUE(console_.Visible(list_, "practiceTime"));
  harness::Student& a = Connect("a", 1);
  ASSERT_TRUE(LogIn(a, "s7005"));
  harness::Student& b = Connect("b", 2);
  ASSERT_TRUE(LogIn(b, "s7006"));
  StartPinging();
  ASSERT_TRUE(WaitCell("李五", kAccount, "登录"));
  ASSERT_TRUE(WaitCell("李六", kAccount, "登录"));

  // A round restarts at the instructions; its end without a package counts
  // the round once and leaves the student answering.
  constexpr int kRounds = 9, kTrainingTransfer = 10;
  ASSERT_TRUE(a.SendHeader(TcpStuRetrain));
  ASSERT_TRUE(WaitCell("李五", kProgress, "指导语"));
  EXPECT_EQ(Row("李五")[kAccount], "正在答卷");
  ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitCell("李五", kRounds, "1"));
  EXPECT_EQ(Row("李五")[kAccount], "正在答卷");
  EXPECT_EQ(Row("李五")[kTrainingTransfer], "正在上传答案");

  // A running training keeps a disconnected student signed in.
  b.Close();
  ASSERT_TRUE(WaitCell("李六", kConnect, "未连接"));
  EXPECT_EQ(Row("李六")[kAccount], "登录");
  EXPECT_EQ(CallCount("logOut"), 0u);

  // The next round brings a package: its end counts and finishes the round.
  ASSERT_TRUE(a.SendHeader(TcpStuRetrain));
  ASSERT_TRUE(WaitCell("李五", kProgress, "指导语"));
  harness::UploadOptions wait;
  wait.timeout_ms = kWaitMs;
  EXPECT_TRUE(
      a.Upload("127.0.0.1", port_ + 1, "9002_20261213093000_8802_7005_12.zip", std::string(3000, 'b'), wait).closed);
  ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitCell("李五", kRounds, "2"));
  ASSERT_TRUE(WaitCell("李五", kAccount, "答卷完毕"));
  ASSERT_TRUE(a.SendHeader(TcpStuPreSubmitAns));
  ASSERT_TRUE(WaitCell("李五", kTrainingTransfer, "答案上传完毕"));
  EXPECT_EQ(Row("李五")[kAccount], "答卷完毕");

  a.ClearKept();
  ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
  EXPECT_EQ(BoxText(), "收取训练后学生将不可继续作答，确认收取？");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !NoticeData("endtrain").empty(); }));
  EXPECT_EQ(NoticeData("endtrain"),
            "{\"exam_uid\":[7005,7006],\"submit_uid\":[7005],\"reback_uid\":[],\"cancel_uid\":[]}");
  auto info = a.Receive(TcpExamInfo, kWaitMs);
  ASSERT_TRUE(info);
  EXPECT_EQ(ExamStatusOf(*info), 4);
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
  EXPECT_FALSE(console_.Enabled(list_, "setPracticeBtn"));
}

// What a student says once of his state (the end of his sound check, a
// retrain) is said again after a reconnection when his client cannot tell
// whether the console read it: it may come once the student is in a later
// phase. The row stays where the later phase put it. Each late saying is
// followed by a message that shows on the row, so that the row is looked at
// once the saying was handled.
TEST_F(ExamSession, ASayingLateForItsPhaseLeavesTheRowWhereItIs) {
  constexpr int kTrainingTransfer = 10;
  StartWeb();
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "examPracticeBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return ExamTitles() == std::vector<std::string>{"听说训练一"}; }));
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  port_ = std::stoi(folder_->Ini("history.ini", "config", "port"));
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setPracticeBtn"); }));
  harness::Student& a = Connect("a", 1);
  ASSERT_TRUE(LogIn(a, "s7005"));
  StartPinging();
  ASSERT_TRUE(WaitCell("李五", kAccount, "登录"));

  struct Case {
    const char* what;
    std::function<void()> reach;  // the student gets to the later phase
    int32_t late;
    std::function<void()> marker;  // a message after it, and the cell it shows in
    int cell;
    const char* shows;
    const char* account;
  };
  const Case cases[] = {
      {"the end of the sound check, once he answers",
       [&] {
         ASSERT_TRUE(a.SendHeader(TcpStuDeviceTestEnd));
         ASSERT_TRUE(WaitCell("李五", kAccount, "声音测试完毕"));
         ASSERT_TRUE(a.SendProgress("第1题"));
         ASSERT_TRUE(WaitCell("李五", kAccount, "正在答卷"));
       },
       TcpStuDeviceTestEnd, [&] { ASSERT_TRUE(a.SendHeader(TcpStuUploadAnsEnd)); }, kTrainingTransfer, "答案上传完毕",
       "正在答卷"},
      {"a retrain, once the training is collected",
       [&] {
         ASSERT_TRUE(a.SendHeader(TcpStuRetrain));
         ASSERT_TRUE(WaitCell("李五", kProgress, "指导语"));
         harness::UploadOptions wait;
         wait.timeout_ms = kWaitMs;
         EXPECT_TRUE(a.Upload("127.0.0.1", port_ + 1, "9002_20261213093000_8802_7005_12.zip",
                              std::string(3000, 'b'), wait)
                         .closed);
         ASSERT_TRUE(a.SendHeader(TcpSubmitAns));
         ASSERT_TRUE(WaitCell("李五", kAccount, "答卷完毕"));
         a.ClearKept();
         ASSERT_TRUE(console_.Click(list_, "setPracticeBtn"));
         ASSERT_TRUE(AnswerBox(true));
         auto info = a.Receive(TcpExamInfo, kWaitMs);
         ASSERT_TRUE(info);
         ASSERT_EQ(ExamStatusOf(*info), 4);
       },
       TcpStuRetrain, [&] { ASSERT_TRUE(a.SendProgress("q9")); }, kProgress, "q9", "答卷完毕"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.reach();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(a.SendHeader(c.late));
    c.marker();
    ASSERT_TRUE(WaitCell("李五", c.cell, c.shows));
    EXPECT_EQ(Row("李五")[kAccount], c.account);
  }
}

TEST_F(ExamSession, StartNeedsATestedStudentAndResetCancelsTheSession) {
  EnterExam();
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  EXPECT_EQ(BoxText(), "当前无人登录考试，不能开始考试");
  ASSERT_TRUE(AnswerBox(true));
  harness::Student& s = Connect("s", 1);
  ASSERT_TRUE(LogIn(s, "s7001"));
  // A second student logs in and his machine goes away again.
  harness::Student& gone = Connect("gone", 2);
  ASSERT_TRUE(LogIn(gone, "s7002"));
  ASSERT_TRUE(WaitCell("张二", kConnect, "连接"));
  gone.Close();
  ASSERT_TRUE(WaitCell("张二", kConnect, "未连接"));
  pinger_.Start([&s] { s.SendPing(); }, std::chrono::seconds(2));
  ASSERT_TRUE(WaitCell("张一", kAccount, "登录"));
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  EXPECT_EQ(BoxText(), "当前无人声音测试完成，不能开始考试");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(s.SendHeader(TcpStuDeviceTestEnd));
  ASSERT_TRUE(WaitCell("张一", kAccount, "声音测试完毕"));
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  EXPECT_EQ(BoxText(), "还有1人未连接，是否确定开始考试");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));

  // A connected student blocks the reset; once he logged out it goes out.
  auto reset = [&] {
    EXPECT_TRUE(console_.Click(list_, "examCtrlBtn"));
    const std::string menu = console_.WaitWindowWithSkin("menu_exam_ctrl.xml");
    EXPECT_FALSE(menu.empty());
    EXPECT_TRUE(console_test::WaitUntil([&] { return console_.Click(menu, "menu_reStatus"); }));
  };
  reset();
  EXPECT_EQ(BoxText(), "请先取消所有学生登录状态");
  ASSERT_TRUE(AnswerBox(true));
  StopPinging();
  ASSERT_TRUE(s.SendHeader(TcpStuLogout));
  ASSERT_TRUE(WaitCell("张一", kAccount, "未登录"));
  s.ClearKept();
  reset();
  ASSERT_TRUE(console_test::WaitUntil([&] { return !NoticeData("cancel").empty(); }));
  EXPECT_EQ(NoticeData("cancel"), "{\"exam_uid\":[],\"submit_uid\":[],\"reback_uid\":[],\"cancel_uid\":[7001,7002]}");
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  // The reset is noted beside the database, for a console started again
  // over a database that did not take it: no interrupted session.
  ASSERT_TRUE(console_test::WaitIni(*folder_, "history.ini", "exam", "over_exam_no"));
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    const ExamData reset = db.GetExamRecord("9001");
    EXPECT_EQ(folder_->Ini("history.ini", "exam", "over_exam_no"), reset.exam_no);
    EXPECT_EQ(folder_->Ini("history.ini", "exam", "over_status"), std::to_string(reset.exam_status));
    EXPECT_EQ(folder_->Ini("history.ini", "exam", "over_exam_num"), std::to_string(reset.exam_num));
  }
  EXPECT_TRUE(console_.Rows(list_, "detailList").empty());
  EXPECT_EQ(console_.Text(list_, "centerLabel"), "没有数据可显示");
  auto info = s.Receive(TcpExamInfo, kWaitMs);
  ASSERT_TRUE(info);
  EXPECT_EQ(ExamStatusOf(*info), 1);
}

TEST_F(ExamSession, WakeAllBroadcastsStart) {
  // The room's agents listen on the port the site names.
  harness::DatagramListener wake;
  ASSERT_TRUE(wake.Bind(0));
  EnterExam({"SITE_WAKE_PORT=" + std::to_string(wake.port())});
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(list_, "runAllClientBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "runAllClientBtn"));
  auto datagram = wake.Receive(kWaitMs);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->bytes, "start");
  Exit();
}

// One student flagged from the student menu; the rest, at the end, from the
// abnormal list several at once. Each student is told (message 29), the
// flag is stored, and the lists show it.
TEST_F(ExamSession, FlagsReachTheStudentsAreStoredAndShown) {
  EnterExam();
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  SeatAndLogIn(3);
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));

  // 张一 alone: 设备故障 (first flag), 重考 (first handling).
  ASSERT_TRUE(console_.RightClick(list_, "7001"));
  const std::string menu = console_.WaitWindowWithSkin("menu_student.xml");
  ASSERT_FALSE(menu.empty());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Click(menu, "menu_setStuStatus"); }));
  ASSERT_TRUE(SetFlag(1, 1));
  EXPECT_EQ(Handling(*students_[0]), std::make_pair(1, 1));
  ASSERT_TRUE(WaitCell("张一", kAccount, "已设置标志"));
  EXPECT_TRUE(Holds(Row("张一"), "设备故障"));
  const StudentData one = Stored("7001");
  EXPECT_EQ(one.flagSt, 1);
  EXPECT_EQ(one.handleSt, 1);
  EXPECT_EQ(one.stuSt, 6);

  // The end lists the two others as abnormal; both get 作弊 and 取消资格 at once.
  ASSERT_TRUE(students_[2]->SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitCell("张三", kAccount, "答卷完毕"));
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const std::string abnormal = console_.WaitWindowWithSkin(kExcpListSkin);
  ASSERT_FALSE(abnormal.empty());
  // 张二 has not submitted; the students who never logged in are not listed.
  auto rows = console_.Rows(abnormal, "stu_list");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(Holds(rows[0], "张二"));
  // Without a mark and a result the list does not close.
  ASSERT_TRUE(console_.Click(abnormal, "ensure"));
  EXPECT_EQ(BoxText(), "请设置好全部学生");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_.Click(abnormal, "all_chosen"));
  ASSERT_TRUE(console_.Click(abnormal, "muti_set"));
  ASSERT_TRUE(SetFlag(2, 2));
  ASSERT_TRUE(console_test::WaitUntil([&] {
    auto now = console_.Rows(abnormal, "stu_list");
    return now.size() == 1 && std::all_of(now.begin(), now.end(), [](const std::vector<std::string>& row) {
             return Holds(row, "作弊") && Holds(row, "取消资格");
           });
  }));
  ASSERT_TRUE(console_.Png(abnormal, PngPath(*folder_, "dialog_abnormal_list.png")));
  for (auto& st : students_) st->ClearKept();
  ASSERT_TRUE(console_.Click(abnormal, "ensure"));
  EXPECT_EQ(Handling(*students_[1]), std::make_pair(2, 2));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !NoticeData("end").empty(); }));
  EXPECT_EQ(NoticeData("end"), "{\"exam_uid\":[],\"submit_uid\":[7003],\"reback_uid\":[7001],\"cancel_uid\":[7002]}");
  const StudentData two = Stored("7002");
  EXPECT_EQ(two.flagSt, 2);
  EXPECT_EQ(two.handleSt, 2);
}

// Seats are renumbered before login is allowed: "012" is stored as 12 in
// both seat tables and the machine of that seat is told its new number.
TEST_F(ExamSession, ARenumberedSeatIsStoredAndSentToItsMachine) {
  EnterExam();
  harness::Student& s = Connect("seat", 3);
  ASSERT_TRUE(console_.Click(list_, "seatNoBtn"));
  const std::string seats = console_.WaitWindowWithSkin("seat_list_wnd.xml");
  ASSERT_FALSE(seats.empty());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Rows(seats, "list").size() == 1; }));
  EXPECT_TRUE(Holds(console_.Rows(seats, "list")[0], "003"));
  ASSERT_TRUE(console_.Png(seats, PngPath(*folder_, "dialog_seats.png")));
  ASSERT_TRUE(console_.Click(seats, "updateBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Type(seats, "seatEdit", "012"); }));
  // Leaving the edit stores it; the window then closes.
  ASSERT_TRUE(console_.Click(seats, "closeBtn"));
  auto update = s.Receive(TcpUpdateSeatNo, kWaitMs);
  ASSERT_TRUE(update);
  auto seat = proto::SeatCheck::Decode(wire::Bytes(update->bytes.begin(), update->bytes.end()));
  ASSERT_TRUE(seat);
  EXPECT_EQ(seat->seat_no, 12);
  ASSERT_TRUE(console_.WaitClosed(seats));
  CDatabase db;
  ASSERT_TRUE(db.Open(folder_->path()));
  std::vector<int32_t> numbers;
  for (const SeatData& d : db.GetSeatRecords()) numbers.push_back(d.seat_no);
  EXPECT_EQ(numbers, std::vector<int32_t>{12});
  EXPECT_TRUE(db.GetSeatSourceCountBySeatNo(12));
  EXPECT_FALSE(db.GetSeatSourceCountBySeatNo(3));

  // Once login is allowed the seats are fixed.
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  ASSERT_TRUE(MenuItem("dataMgrBtn", "menu_data_mgr.xml", "menu_seatNoMgr"));
  EXPECT_EQ(BoxText(), "座位号只能在'允许登录'前设置");
  ASSERT_TRUE(AnswerBox(true));
}

// The lock covers the room until the teacher's own password is typed.
TEST_F(ExamSession, OnlyTheTeachersPasswordUnlocksTheRoom) {
  EnterExam();
  ASSERT_TRUE(console_.Click(list_, "setLockBtn"));
  const std::string lock = console_.WaitWindowWithSkin("lock_wnd.xml");
  ASSERT_FALSE(lock.empty());
  EXPECT_TRUE(console_.Visible(list_, "maskWrap"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Type(lock, "edit", "654321"); }));
  ASSERT_TRUE(console_.Click(lock, "btn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(lock, "pwdError"); }));
  ASSERT_TRUE(console_.Png(lock, PngPath(*folder_, "dialog_lock.png")));
  EXPECT_FALSE(console_.WindowWithSkin("lock_wnd.xml").empty());
  ASSERT_TRUE(console_.Type(lock, "edit", "123456"));
  ASSERT_TRUE(console_.Click(lock, "btn"));
  ASSERT_TRUE(console_.WaitClosed(lock));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !console_.Visible(list_, "maskWrap"); }));
}

// The status sheet of the room as the window shows it, exported to the
// folder the teacher picks and read back.
TEST_F(ExamSession, TheStatusSheetExportReadsBack) {
  testsupport::TempDir desktop;
  StartWeb(kSixStudents);
  folder_->SetIni("site.ini", "site", "ui_folder_picker", desktop.path());
  SignIn({"XDG_DESKTOP_DIR=" + desktop.path()});
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  port_ = std::stoi(folder_->Ini("history.ini", "config", "port"));
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  SeatAndLogIn(2);

  ASSERT_TRUE(MenuItem("sumReportBtn", "menu_sum_report.xml", "menu_sumReport"));
  const std::string status = console_.WaitWindowWithSkin("student_status.xml");
  ASSERT_FALSE(status.empty());
  ASSERT_TRUE(console_.Png(status, PngPath(*folder_, "dialog_student_status.png")));
  ASSERT_TRUE(console_.Click(status, "to_excel"));
  EXPECT_EQ(BoxText(), "导出成功");
  ASSERT_TRUE(AnswerBox(true));
  const xlsxread::Sheet sheet = xlsxread::Read(desktop.path() + "/考生情况表.xlsx");
  ASSERT_TRUE(sheet.opened);
  auto text = [&](const std::string& ref) { return sheet.cells.count(ref) ? sheet.cells.at(ref).text : "<none>"; };
  EXPECT_EQ(text("A1"), "考生情况表");
  EXPECT_EQ(sheet.merges.size() >= 1 ? sheet.merges[0] : "", "A1:I1");
  // Six students of the exam, in account order; the two logged in show
  // their state in green, the others in red.
  for (int row = 3; row <= 8; ++row) {
    const std::string r = std::to_string(row);
    EXPECT_EQ(text("A" + r), "s700" + std::to_string(row - 2)) << r;
    const bool in = row <= 4;
    EXPECT_EQ(text("F" + r), in ? "声音测试完毕" : "未登录") << r;
    EXPECT_EQ(sheet.cells.count("F" + r) ? sheet.cells.at("F" + r).colour : "", in ? "FF008000" : "FFFF0000") << r;
  }
}

// Exam 9003 hands out three papers by seat. Ten machines hold seats 1 to
// 10; the paper window deals A B C A along each row of four, stores it in
// the seat table, and the exam information each machine receives at the
// start carries the paper of its seat.
TEST_F(ExamSession, PapersAreDealtBySeatAndEachMachineGetsItsOwn) {
  StartWeb(
      "DELETE FROM exams WHERE id <> 9003 AND client_type = 2;"
      "INSERT INTO exam_papers VALUES (9003, '807', '统考试卷三', '8807');");
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  port_ = std::stoi(folder_->Ini("history.ini", "config", "port"));
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  SeatAndLogIn(2);
  for (int seat = 3; seat <= 10; ++seat) Connect("m" + std::to_string(seat), seat);

  ASSERT_TRUE(console_.Visible(list_, "paperBtn"));
  ASSERT_TRUE(console_.Click(list_, "paperBtn"));
  const std::string papers = console_.WaitWindowWithSkin("paper_list_wnd.xml");
  ASSERT_FALSE(papers.empty());
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Rows(papers, "list").size() == 3; }));
  EXPECT_EQ(console_.Text(papers, "itemChangeBtn_3"), "A卷");
  ASSERT_TRUE(console_.Png(papers, PngPath(*folder_, "dialog_papers.png")));
  ASSERT_TRUE(console_.Click(papers, "closeBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !console_.Visible(list_, "maskWrap"); }));
  {
    CDatabase db;
    ASSERT_TRUE(db.Open(folder_->path()));
    const int32_t dealt[] = {0, 1, 2, 0, 0, 1, 2, 0, 0, 1};
    for (int seat = 1; seat <= 10; ++seat) EXPECT_EQ(db.GetPaperNoBySeatNo(seat), dealt[seat - 1]) << seat;
  }

  for (auto& st : students_) st->ClearKept();
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  ASSERT_TRUE(AnswerBox(true));
  const int32_t content[] = {8803, 8804, 8807, 8803, 8803, 8804, 8807, 8803, 8803, 8804};
  for (size_t i = 0; i < students_.size(); ++i) {
    auto info = students_[i]->Receive(TcpExamInfo, kWaitMs);
    ASSERT_TRUE(info) << i;
    auto decoded = proto::ExamInfo::Decode(wire::Bytes(info->bytes.begin(), info->bytes.end()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->exam_status, 3) << i;
    EXPECT_EQ(decoded->content_id, content[i]) << "seat " << i + 1;
  }
}

// The lists of the room: an exam's classes from its row of the exam list
// (exam 9003 is taken by two classes),
// the students' accounts from the data menu.
TEST_F(ExamSession, TheClassAndAccountListsShowTheExamsStudents) {
  StartWeb("DELETE FROM exams WHERE id <> 9003 AND client_type = 2;");
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "allClassBtn"));
  const std::string classes = console_.WaitWindowWithSkin("text_list_wnd.xml");
  ASSERT_FALSE(classes.empty());
  const auto classRows = console_.Rows(classes, "list");
  ASSERT_EQ(classRows.size(), 2u);
  EXPECT_TRUE(console_.Visible(list_, "maskWrap"));
  ASSERT_TRUE(console_.Png(classes, PngPath(*folder_, "dialog_classes.png")));
  ASSERT_TRUE(console_.Click(classes, "closeBtn"));
  ASSERT_TRUE(console_.WaitClosed(classes));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !console_.Visible(list_, "maskWrap"); }));

  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(MenuItem("dataMgrBtn", "menu_data_mgr.xml", "menu_unameSearch"));
  const std::string accounts = console_.WaitWindowWithSkin("uname_list_wnd.xml");
  ASSERT_FALSE(accounts.empty());
  // Classes 301 and 302: six students and the two of the shared account.
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Rows(accounts, "list").size() == 8; }));
  EXPECT_TRUE(Holds(console_.Rows(accounts, "list")[0], "s7001"));
  ASSERT_TRUE(console_.Png(accounts, PngPath(*folder_, "dialog_accounts.png")));
  ASSERT_TRUE(console_.Click(accounts, "closeBtn"));
  ASSERT_TRUE(console_.WaitClosed(accounts));
  ASSERT_TRUE(console_test::WaitUntil([&] { return !console_.Visible(list_, "maskWrap"); }));
}

// The teacher cancels one student's login from the student menu; a student
// who finished cannot be cancelled.
TEST_F(ExamSession, TheStudentMenuCancelsALoginButNotAFinishedOne) {
  EnterExam();
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setStartBtn"); }));
  SeatAndLogIn(2);
  auto cancelLogin = [&](const std::string& uid) {
    EXPECT_TRUE(console_.RightClick(list_, uid));
    const std::string menu = console_.WaitWindowWithSkin("menu_student.xml");
    EXPECT_FALSE(menu.empty());
    EXPECT_TRUE(console_test::WaitUntil([&] { return console_.Click(menu, "menu_loginOutStu"); }));
  };
  cancelLogin("7001");
  EXPECT_EQ(BoxText(), "是否取消该学生登录状态");
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_TRUE(students_[0]->Receive(TcpLogoutStu, kWaitMs));
  // The machine logs its student out and says so.
  ASSERT_TRUE(students_[0]->SendHeader(TcpStuLogout));
  ASSERT_TRUE(WaitCell("张一", kAccount, "未登录"));

  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
  ASSERT_TRUE(students_[1]->SendHeader(TcpSubmitAns));
  ASSERT_TRUE(WaitCell("张二", kAccount, "答卷完毕"));
  students_[1]->ClearKept();
  cancelLogin("7002");
  EXPECT_EQ(BoxText(), "学生已完成考试，不能取消登录状态");
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_EQ(Row("张二")[kAccount], "答卷完毕");
}

// A process that is gone or only waits to be reaped.
bool ProcessEnded(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// A training scores as it runs: allowing login starts the scoring program
// of the console's folder. Here that program starts a child of its own;
// leaving the console ends both.
TEST_F(ExamSession, LeavingTheConsoleEndsTheScoringProcessTree) {
  StartWeb();
  {
    std::ofstream program(folder_->File("Davizevo"));
    program << "#!/bin/sh\nsleep 600 &\necho \"$$ $!\" > scoring.pids\nwait\n";
  }
  std::filesystem::permissions(folder_->File("Davizevo"), std::filesystem::perms::owner_all);
  SignIn();
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "examPracticeBtn"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return ExamTitles() == std::vector<std::string>{"听说训练一"}; }));
  WaitListShown();
  ASSERT_TRUE(console_.Click(list_, "enterBtn"));
  ASSERT_TRUE(WaitDetailPage());
  ASSERT_TRUE(console_.Click(list_, "setLoginBtn"));
  long scoring = 0, child = 0;
  ASSERT_TRUE(console_test::WaitUntil([&] {
    std::ifstream pids(folder_->File("scoring.pids"));
    return static_cast<bool>(pids >> scoring >> child);
  }));
  ASSERT_FALSE(ProcessEnded(scoring));
  ASSERT_FALSE(ProcessEnded(child));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setPracticeBtn"); }));

  // A running training holds the console; nobody has logged in, so it is
  // reset here and the console may go.
  ASSERT_TRUE(MenuItem("examCtrlBtn", "menu_exam_ctrl.xml", "menu_reStatus"));
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  EXPECT_FALSE(console_.Visible(list_, "practiceTime"));
  EXPECT_TRUE(NoticeData("cancel").empty());
  ASSERT_FALSE(ProcessEnded(scoring));
  Exit();
  EXPECT_TRUE(console_test::WaitUntil([&] { return ProcessEnded(scoring) && ProcessEnded(child); }));
}

}  // namespace
