// A session of the exam room run end to end: the real console, the web
// stand-in and harness students on the classroom network. Students log in,
// test their devices, answer and submit; the teacher allows login, starts,
// ends and closes the machines; the rows, the web calls and the exam
// information the students receive follow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "protocol/command.h"
#include "standins/harness/discovery.h"
#include "standins/harness/student.h"
#include "tests/teacher/program/examroom_harness.h"

namespace {

using examroom_test::ExamRoom;

// Exam 9001 alone, for class 301 with six students; 7201 is in no class of it.
constexpr const char* kSixStudents =
    "DELETE FROM exams WHERE id <> 9001 AND client_type = 2;"
    "UPDATE students SET class_id = 301 WHERE uid IN (7005, 7006);"
    "INSERT INTO students VALUES (7201, '1001', 302, 's7201', 's7201', '赵七', "
    "'e10adc3949ba59abbe56e057f20f883e', '20267201', 'st7201token');";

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
  void EnterExam(const std::vector<std::string>& env = {}) {
    StartWeb(kSixStudents);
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
    students_.push_back(std::make_unique<harness::Student>(name));
    harness::Student& s = *students_.back();
    EXPECT_TRUE(s.Connect("127.0.0.1", port_));
    EXPECT_TRUE(s.Receive(TcpExamInfo, kWaitMs));
    char mac[18];
    std::snprintf(mac, sizeof mac, "00-1A-2B-3C-4D-%02X", seat);
    EXPECT_TRUE(s.SendSeatCheck(mac, seat));
    EXPECT_TRUE(s.Receive(TcpStuCheckUpdate, kWaitMs));
    return s;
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
  void StartPinging() {
    pinging_ = true;
    pinger_ = std::thread([this] {
      while (pinging_) {
        for (auto& s : students_) {
          if (s->uid() != 0 && s->connected()) s->SendPing();
        }
        for (int i = 0; i < 20 && pinging_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void StopPinging() {
    pinging_ = false;
    if (pinger_.joinable()) pinger_.join();
  }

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
  std::string NoticeData(const std::string& type) {
    for (const auto& call : console_test::CallRecords(web_, "noticeexam")) {
      if (console_test::RecordParam(call, "type") == type) return console_test::RecordParam(call, "data");
    }
    return "";
  }

  static constexpr int kWaitMs = 30000;
  int port_ = 0;
  std::vector<std::unique_ptr<harness::Student>> students_;
  std::atomic<bool> pinging_{false};
  std::thread pinger_;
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
  // The running session with students in several states, as a picture.
  const std::string png = PngPath(*folder_, "examsession_running.png");
  ASSERT_TRUE(console_.Png(list_, png));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);

  // Students still answering block the end.
  ASSERT_TRUE(console_.Click(list_, "setEndBtn"));
  EXPECT_EQ(BoxText(), "是否结束本场");
  ASSERT_TRUE(ConfirmThenSee("该功能暂不可用"));
  ASSERT_TRUE(AnswerBox(true));
  EXPECT_EQ(NoticeData("end"), "");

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
  EXPECT_EQ(BoxText(), "确定要关闭所有考试机吗？");
  ASSERT_TRUE(AnswerBox(true));
  for (auto& s : students_) EXPECT_TRUE(s->Receive(TcpClientExit, kWaitMs)) << s->name();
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
  pinging_ = true;
  pinger_ = std::thread([this, &busy] {
    while (pinging_) {
      busy.SendPing();
      for (int i = 0; i < 20 && pinging_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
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
      [&] { return folder_->Logs().find("uid 424242 is not a student of this session") != std::string::npos; }));
  EXPECT_EQ(console_.Rows(list_, "detailList").size(), 6u);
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
  EXPECT_TRUE(a.Upload("127.0.0.1", port_ + 1, "9002_20261213093000_8802_7005_12.zip", std::string(3000, 'b'), wait)
                  .closed);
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
            "{\"exam_uid\":[7005,7006,7101,7102],\"submit_uid\":[7005],\"reback_uid\":[],\"cancel_uid\":[]}");
  auto info = a.Receive(TcpExamInfo, kWaitMs);
  ASSERT_TRUE(info);
  EXPECT_EQ(ExamStatusOf(*info), 4);
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setEndBtn"); }));
  EXPECT_FALSE(console_.Enabled(list_, "setPracticeBtn"));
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
  StartPinging();
  ASSERT_TRUE(WaitCell("张一", kAccount, "登录"));
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  EXPECT_EQ(BoxText(), "当前无人声音测试完成，不能开始考试");
  ASSERT_TRUE(AnswerBox(true));
  ASSERT_TRUE(s.SendHeader(TcpStuDeviceTestEnd));
  ASSERT_TRUE(WaitCell("张一", kAccount, "声音测试完毕"));
  ASSERT_TRUE(console_.Click(list_, "setStartBtn"));
  EXPECT_EQ(BoxText(), "还有5人未连接，是否确定开始考试");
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
  EXPECT_EQ(BoxText(), "请先取消学生登录状态");
  ASSERT_TRUE(AnswerBox(true));
  StopPinging();
  ASSERT_TRUE(s.SendHeader(TcpStuLogout));
  ASSERT_TRUE(WaitCell("张一", kAccount, "未登录"));
  s.ClearKept();
  reset();
  ASSERT_TRUE(console_test::WaitUntil([&] { return !NoticeData("cancel").empty(); }));
  EXPECT_EQ(NoticeData("cancel"),
            "{\"exam_uid\":[],\"submit_uid\":[],\"reback_uid\":[],\"cancel_uid\":[7001,7002,7003,7004,7005,7006]}");
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Enabled(list_, "setLoginBtn"); }));
  EXPECT_TRUE(console_.Rows(list_, "detailList").empty());
  EXPECT_EQ(console_.Text(list_, "centerLabel"), "没有数据可显示");
  auto info = s.Receive(TcpExamInfo, kWaitMs);
  ASSERT_TRUE(info);
  EXPECT_EQ(ExamStatusOf(*info), 1);
}

TEST_F(ExamSession, WakeAllBroadcastsStart) {
  harness::DatagramListener wake;
  ASSERT_TRUE(wake.Bind(30011));
  EnterExam();
  ASSERT_TRUE(console_test::WaitUntil([&] { return console_.Visible(list_, "runAllClientBtn"); }));
  ASSERT_TRUE(console_.Click(list_, "runAllClientBtn"));
  auto datagram = wake.Receive(kWaitMs);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->bytes, "start");
  Exit();
}

}  // namespace
