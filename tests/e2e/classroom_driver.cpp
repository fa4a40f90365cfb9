// Plays the teacher and the students of one classroom through the automation
// sockets of a running console and running student clients: a training, a
// formal exam or a unified exam from the teacher's sign-in to its uploaded
// answers, one phase after the other. Each phase waits for what it brings
// about, within a bound, and says which phase failed when one does. It ends
// with a short report, with the time each phase took.
//
//   classroom_driver --console DIR --student DIR [--student DIR]...
//                    [--exam training|formal|unified] [--web-record FILE]
//                    [--first-account 7001] [--patience SECONDS]
//                    [--answer-patience SECONDS] [--marks FILE] [--through PHASE]
//                    [--restore] [--from PHASE] [--flag-abnormal ACCOUNT[,ACCOUNT]...]
//
// DIR is a machine's program folder holding its automation socket ui.sock
// and its logs/. Student i logs in as s<first-account + i> with seat i + 1.
// The training is 听说训练一, the formal exam 期中口语考试 and the unified
// exam 区统考; an exam must be the only one of the exam list. With
// --web-record (the web stand-in's record file) the report also gives what
// the web service was told at the end and what the object storage took.
// With --marks, a line "<phase> done" is appended to FILE (and flushed) as
// each phase ends, for a caller that acts in the middle of the exam.
// With --through, the run stops after that phase.
// With --from, the run begins at that phase, in an exam room already open
// (a run stopped by --through goes on).
// With --restore, the console was restarted in the middle of an exam: the
// teacher signs in, restores the interrupted exam, and the session goes on
// to its end from there (a training's from its collect).
// With --flag-abnormal, 本场结束 is to open the abnormal list (异常考生处理)
// holding those students and nobody else: the teacher gives them a 标志
// and a 处理结果 and confirms, and the session ends with its summary. The
// console allows logins again after the end: a run --from "allow login" is
// the next session of the same exam.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "tests/e2e/automation_peer.h"
#include "tests/support/wait.h"

namespace {

// A window text as a person reads it: its line breaks as spaces and its
// formatting tags gone.
std::string WithoutMarkup(const std::string& text) {
  return std::regex_replace(std::regex_replace(text, std::regex("<n>"), " "), std::regex("<[^>]*>"), "");
}

// The value of key in [section] of a program's ini file, as the programs
// write it (one "key=value" a line); empty when it is not there.
std::string IniValue(const std::string& path, const std::string& section, const std::string& key) {
  std::ifstream in(path);
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      inSection = line == "[" + section + "]";
    } else if (inSection && line.rfind(key + "=", 0) == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return "";
}

using classroom::AutomationPeer;
using Clock = std::chrono::steady_clock;

constexpr const char* kLoginWindow = "监考机";
constexpr const char* kPlaceWindow = "CPlaceWnd";
constexpr const char* kListSkin = "list_wnd.xml";
constexpr const char* kPopSkin = "pop_wnd.xml";
constexpr const char* kSummarySkin = "evalute_wndEx.xml";
constexpr const char* kUploadListSkin = "upload_list_wnd.xml";
constexpr const char* kMainSkin = "main_wnd.xml";
constexpr const char* kExamSkin = "exam_wnd.xml";
constexpr const char* kDeviceTestSkin = "record_wnd.xml";
constexpr const char* kExceptionSkin = "exception_list.xml";
constexpr const char* kFlagSkin = "student_flag_wnd.xml";
constexpr const char* kRestoreOfferSkin = "excp_exam_wnd.xml";
constexpr const char* kAddressSkin = "ip_wnd.xml";
constexpr const char* kNotAllowed = "未允许登录, 请稍等...";
const std::vector<std::string> kPlaces = {"北京市", "北京市市辖区", "海淀区", "海淀实验中学"};

// Columns of a detail row; its transfer state is its last.
constexpr size_t kRowName = 1, kRowPaper = 2, kRowAccount = 5;

// What the teacher runs: its title in the exam list, and whether it is a
// training (scored as it runs, collected by the teacher) or an exam (each
// student hands in, the packages go to the object storage).
struct ExamKind {
  std::string name;
  std::string title;
  bool training;
};
const std::vector<ExamKind> kExamKinds = {
    {"training", "听说训练一", true},
    {"formal", "期中口语考试", false},
    {"unified", "【统考】区统考", false},
};

struct Options {
  std::string console;
  std::vector<std::string> students;
  ExamKind exam = kExamKinds[0];
  std::string webRecord;
  int firstAccount = 7001;
  std::chrono::seconds patience{120};
  // Answering is up to the exam page and takes as long as its items.
  std::chrono::seconds answerPatience{900};
  std::string marks;
  // The last phase to run; empty for all of them.
  std::string through;
  // The first phase to run; empty for all of them.
  std::string from;
  bool restore = false;
  // The accounts the abnormal list is to hold at the end, to be flagged.
  std::set<std::string> flagAbnormal;
};

struct Report {
  size_t loggedIn = 0;
  std::vector<std::string> students;  // name, seat and paper as the console lists them
  std::string scored;
  std::string received;
  std::string uploaded;
  std::string summary;
  std::vector<std::pair<std::string, std::string>> phaseTimes;
};

class PhaseFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Driver {
 public:
  explicit Driver(Options options) : o_(std::move(options)), console_(o_.console + "/ui.sock") {
    for (const std::string& dir : o_.students) students_.push_back(std::make_unique<AutomationPeer>(dir + "/ui.sock"));
  }

  int Run() {
    const auto began = Clock::now();
    const std::vector<std::pair<std::string, std::function<void()>>> training = {
        {"sign in", [this] { SignIn(); }},
        {"enter the training exam", [this] { EnterExam(); }},
        {"students take their seats", [this] { TakeSeats(); }},
        {"allow login", [this] { AllowLogin(); }},
        {"students log in", [this] { StudentsLogIn(); }},
        {"device test", [this] { DeviceTest(); }},
        {"start", [this] { ExamWindowsOpen(); }},
        {"answer", [this] { Answered(); }},
        {"collect", [this] { Collect(); }},
        {"scoring", [this] { Scoring(); }},
        {"upload", [this] { Upload(); }},
        {"end", [this] { EndSession(); }},
    };
    const std::vector<std::pair<std::string, std::function<void()>>> exam = {
        {"sign in", [this] { SignIn(); }},
        {"enter the exam", [this] { EnterExam(); }},
        {"students take their seats", [this] { TakeSeats(); }},
        {"allow login", [this] { AllowLogin(); }},
        {"students log in", [this] { StudentsLogIn(); }},
        {"device test", [this] { DeviceTest(); }},
        {"start", [this] { StartExam(); }},
        {"answer", [this] { HandedIn(); }},
        {"upload", [this] { Upload(); }},
        {"end", [this] { EndSession(); }},
        {"students see the end", [this] { StudentsSeeTheEnd(); }},
    };
    const std::vector<std::pair<std::string, std::function<void()>>> restored = {
        {"sign in", [this] { SignIn(); }},
        {"restore", [this] { Restore(); }},
        {"students come back", [this] { StudentsComeBack(); }},
        {"answer", [this] { HandedIn(); }},
        {"upload", [this] { Upload(); }},
        {"end", [this] { EndSession(); }},
        {"students see the end", [this] { StudentsSeeTheEnd(); }},
    };
    const std::vector<std::pair<std::string, std::function<void()>>> restoredTraining = {
        {"sign in", [this] { SignIn(); }},
        {"restore", [this] { Restore(); }},
        {"students come back", [this] { StudentsComeBack(); }},
        {"collect", [this] { Collect(); }},
        {"scoring", [this] { Scoring(); }},
        {"upload", [this] { Upload(); }},
        {"end", [this] { EndSession(); }},
    };
    const auto& phases = o_.restore ? (o_.exam.training ? restoredTraining : restored) : o_.exam.training ? training : exam;
    bool begun = o_.from.empty();
    if (!begun) list_ = console_.WindowOfSkin(kListSkin);
    for (const auto& [name, run] : phases) {
      if (!(begun = begun || name == o_.from)) continue;
      const auto start = Clock::now();
      Say("phase " + name + " ...");
      try {
        run();
      } catch (const PhaseFailed& e) {
        Say("FAILED in phase \"" + name + "\": " + e.what());
        PrintLogs();
        return 1;
      }
      const std::string took = Seconds(Clock::now() - start);
      Say("phase " + name + " done (" + took + ")");
      report_.phaseTimes.emplace_back(name, took);
      Mark(name);
      if (name == o_.through) {
        Say("stopped after phase " + name);
        break;
      }
    }
    PrintReport(Clock::now() - began);
    return 0;
  }

 private:
  // ---- the phases ------------------------------------------------------------

  void SignIn() {
    Need(WaitFor([&] { return console_.Answers(); }), "the console does not answer on " + console_.socket());
    Need(WaitFor([&] { return console_.HasWindow(kLoginWindow); }), "no login window");
    Need(console_.Click(kLoginWindow, "selectBtn"), "the place picker does not open");
    Need(WaitFor([&] { return console_.HasWindow(kPlaceWindow); }), "no place picker");
    for (const std::string& place : kPlaces) {
      Need(WaitFor([&] { return console_.Click(kPlaceWindow, place); }), "the picker does not offer " + place);
      Say("  picked " + place);
    }
    Need(WaitFor([&] { return !console_.HasWindow(kPlaceWindow); }), "the place picker stays open");
    Need(WaitFor([&] { return console_.Type(kLoginWindow, "nameEdit", "teacher1"); }), "the name takes no typing");
    Need(WaitFor([&] { return console_.Type(kLoginWindow, "pwdEdit", "123456"); }), "the password takes no typing");
    Need(console_.Click(kLoginWindow, "loginBtn"), "the login button does not click");
    Await([&] { return !(list_ = console_.WindowOfSkin(kListSkin)).empty(); },
          [&] { return "the exam room does not open: " + console_.Text(kLoginWindow, "errLab"); });
    Say("  teacher1 signed in to 海淀实验中学");
  }

  // The exam list shows exams unless switched to trainings.
  void EnterExam() {
    const std::string& title = o_.exam.title;
    Need(MaskGone(), "the exam list does not show");
    if (o_.exam.training) Need(console_.Click(list_, "examPracticeBtn"), "no training switch");
    Need(WaitFor([&] { return ExamTitles() == std::vector<std::string>{title}; }),
         "the list does not hold " + title + " alone");
    Need(MaskGone(), "the list does not show");
    Need(console_.Click(list_, "enterBtn"), "the enter button does not click");
    Need(WaitFor([&] { return console_.Visible(list_, "returnListBtn") && !console_.Visible(list_, "maskWrap"); }),
         "the page of " + title + " does not open");
    Need(WaitFor([&] { return console_.Enabled(list_, "setLoginBtn"); }), "allowing login stays disabled");
    Say("  entered " + title + ", " + std::to_string(console_.Rows(list_, "detailList").size()) + " students listed");
  }

  void AllowLogin() {
    Need(console_.Click(list_, "setLoginBtn"), "the allow-login button does not click");
    if (o_.exam.training) {
      Need(WaitFor([&] { return console_.Enabled(list_, "setPracticeBtn"); }), "the training does not start");
    } else {
      Need(WaitFor([&] { return console_.Enabled(list_, "setStartBtn"); }), "logins are not allowed");
    }
  }

  // The teacher starts the exam once every student passed the device test;
  // the console asks first (naming whoever of the exam is not here).
  void StartExam() {
    Need(WaitFor([&] { return console_.Enabled(list_, "setStartBtn"); }), "starting stays disabled");
    for (const auto& row : console_.Rows(list_, "detailList"))
      if (row.size() > kRowAccount && row[kRowAccount] != "未登录")
        report_.students.push_back(row[kRowName] + ", seat " + row[0] + ", " + row[kRowPaper]);
    Need(console_.Click(list_, "setStartBtn"), "the start button does not click");
    std::string box;
    Need(WaitFor([&] { return !(box = console_.WindowOfSkin(kPopSkin)).empty(); }), "the start is not asked for");
    const std::string question = console_.Text(box, "msgText");
    Say("  the console asks: " + question);
    const std::string ending = "是否确定开始考试";
    Need(question.size() >= ending.size() &&
             question.compare(question.size() - ending.size(), ending.size(), ending) == 0,
         "the box asks \"" + question + "\" instead of whether to start");
    Need(console_.Click(box, "confirmBtn"), "the box does not take the answer");
    Need(WaitFor([&] { return console_.Enabled(list_, "setEndBtn"); }), "the exam does not start");
    ExamWindowsOpen();
  }

  // The console was restarted: it offers the interrupted exam once the
  // teacher has signed in, and taking the offer opens its student list.
  void Restore() {
    std::string offer;
    Need(WaitFor([&] { return !(offer = console_.WindowOfSkin(kRestoreOfferSkin)).empty(); }),
         "the interrupted exam is not offered");
    Need(console_.Click(offer, "confirmBtn"), "the offer does not take the answer");
    Need(WaitFor([&] { return console_.Visible(list_, "returnListBtn") && !console_.Visible(list_, "maskWrap"); }),
         "the restored exam's page does not open");
    Need(WaitFor([&] { return console_.Closed(offer); }), "the offer stays open");
    Say("  restored, " + std::to_string(console_.Rows(list_, "detailList").size()) + " students listed");
  }

  // Every student of the room is listed logged in and connected again.
  void StudentsComeBack() {
    Await(
        [&] {
          size_t back = 0;
          for (const auto& row : console_.Rows(list_, "detailList"))
            if (row.size() > kRowAccount && row[kRowAccount] != "未登录" &&
                std::find(row.begin(), row.end(), "未连接") == row.end())
              ++back;
          return back == students_.size();
        },
        [&] { return "not every student is back: " + AccountStates(); });
  }

  // Each student's page runs its items, records the spoken ones and hands
  // the paper in.
  void HandedIn() {
    Await([&] { return Accounts("答卷完毕") == students_.size(); },
          [&] { return "not every student hands the paper in: " + AccountStates(); }, o_.answerPatience);
  }

  // The exam window closes and the main window says the exam is over, on
  // the page it shows: the end page's line keeps its text while another
  // page (未允许登录, 请稍等..., the login form) lies over it.
  void StudentsSeeTheEnd() {
    for (size_t i = 0; i < students_.size(); ++i) {
      AutomationPeer& s = *students_[i];
      std::string said, shown;
      Await(
          [&] {
            const std::string main = s.WindowOfSkin(kMainSkin);
            const bool visible = !main.empty() && s.Visible(main, "center_text1");
            said = s.Text(main, "center_text1");
            shown = visible ? "shown" : "hidden, the page says \"" + s.Text(main, "center_text") + "\"";
            return visible && s.WindowOfSkin(kExamSkin).empty() && said == "本次考试已结束";
          },
          [&] { return Account(i) + " does not see the end: \"" + said + "\" (" + shown + ")"; });
    }
  }

  // Every machine finds the console and waits for logins before they are
  // allowed: a client that first meets a running training is kept out.
  void TakeSeats() {
    for (size_t i = 0; i < students_.size(); ++i) {
      AutomationPeer& s = *students_[i];
      const std::string account = Account(i);
      Need(WaitFor([&] { return s.Answers(); }), account + "'s client does not answer on " + s.socket());
      TakeSeat(s, static_cast<int>(i) + 1, account, o_.students[i]);
    }
  }

  void StudentsLogIn() {
    for (size_t i = 0; i < students_.size(); ++i) {
      AutomationPeer& s = *students_[i];
      const std::string account = Account(i);
      Await([&] { return s.Visible(s.WindowOfSkin(kMainSkin), "login_submit"); },
            [&] { return account + "'s client shows no login: " + s.Text(s.WindowOfSkin(kMainSkin), "center_text"); });
      const std::string main = s.WindowOfSkin(kMainSkin);
      Need(s.Type(main, "edit_username", account) && s.Type(main, "edit_password", "123456") &&
               s.Click(main, "login_submit"),
           account + "'s login form does not take the account");
      Need(WaitFor([&] { return s.Visible(main, "confirm_meg") && s.Enabled(main, "confirm_meg"); }),
           account + " is not let in");
      Say("  " + account + " logged in as " + s.Text(main, "user_name"));
      Need(s.Click(main, "confirm_meg"), account + " cannot confirm the account");
      ++report_.loggedIn;
    }
  }

  // Each student records a little and confirms the recording played back
  // clearly; the console then shows the test done. The students record at
  // the same time, as in a room.
  void DeviceTest() {
    std::vector<std::string> tests;
    for (size_t i = 0; i < students_.size(); ++i) tests.push_back(StartDeviceTest(*students_[i], Account(i)));
    for (size_t i = 0; i < students_.size(); ++i) FinishDeviceTest(*students_[i], tests[i], Account(i));
    Await([&] { return AccountsPast({"未登录", "登录", "声音测试开始"}) == students_.size(); },
          [&] { return "not every student finished the device test: " + AccountStates(); });
  }

  // The device test window's handle.
  std::string StartDeviceTest(AutomationPeer& s, const std::string& account) {
    std::string test;
    Need(WaitFor([&] { return !(test = s.WindowOfSkin(kDeviceTestSkin)).empty(); }),
         account + "'s device test does not open");
    Need(s.Click(test, "start_test"), account + "'s device test does not start");
    return test;
  }

  void FinishDeviceTest(AutomationPeer& s, const std::string& test, const std::string& account) {
    Need(WaitFor([&] { return s.Visible(test, "record_clear"); }), account + "'s recording does not play back");
    Need(s.Click(test, "record_clear"), account + " cannot say the recording was clear");
    Need(WaitFor([&] { return s.Closed(test); }), account + "'s device test stays open");
    Say("  " + account + " passed the device test");
  }

  void ExamWindowsOpen() {
    for (size_t i = 0; i < students_.size(); ++i) {
      AutomationPeer& s = *students_[i];
      Need(WaitFor([&] { return !s.WindowOfSkin(kExamSkin).empty(); }), Account(i) + "'s exam window does not open");
    }
  }

  // A training's page hands in no paper: its answers go to the console as
  // they are recorded, and collecting the training submits them.
  void Answered() {
    Await([&] { return Transfers({"正在上传答案", "答案上传完毕"}) == students_.size(); },
          [&] { return "not every student's answers reach the console: " + AccountStates(); }, o_.answerPatience);
  }

  void Collect() {
    Need(WaitFor([&] { return console_.Enabled(list_, "setPracticeBtn"); }), "collecting stays disabled");
    Need(console_.Click(list_, "setPracticeBtn"), "the collect button does not click");
    ConfirmBox("收取训练后学生将不可继续作答，确认收取？");
    Need(WaitFor([&] { return console_.Enabled(list_, "setEndBtn"); }), "the training is not collected");
    Await([&] { return Accounts("答卷完毕") == students_.size(); },
          [&] { return "not every student's answers are handed in: " + AccountStates(); });
  }

  void Scoring() {
    std::string summary;
    std::set<std::string> read;
    Need(WaitFor([&] {
           CloseLostWarning(read);
           return !(summary = console_.WindowOfSkin(kSummarySkin)).empty();
         }),
         "no scoring summary");
    // The summary counts the students as their scores come in.
    const std::string allScored = std::to_string(students_.size()) + "人评分完成";
    const bool scored = WaitFor([&] {
      report_.scored = WithoutMarkup(console_.Text(summary, "content0"));
      return report_.scored.find(allScored) != std::string::npos;
    });
    Say("  " + report_.scored);
    Need(scored, "not every answer was scored");
    console_.Click(summary, "closeBtn");
  }

  // The teacher ends the session once no row says the console is missing
  // answers (a package a student's machine still holds) and every package
  // it has went up.
  void Upload() {
    Await([&] { return Transfers({"答案包异常", "答案上传失败"}) == 0; },
          [&] { return "the console still misses answers: " + AccountStates(); }, o_.answerPatience);
    Await([&] { return UploadDone(); }, [&] { return "the answer packages are not all uploaded: " + report_.uploaded; });
  }

  // Ending a session where somebody neither handed in nor was handled opens
  // the abnormal list instead of the summary.
  void EndSession() {
    Need(console_.Click(list_, "setEndBtn"), "the end button does not click");
    const std::string question = ConfirmBox("是否结束本场");
    std::string box;
    auto summary = [&] {
      box = console_.WindowOfSkin(kPopSkin);
      return !box.empty() && box != question && console_.Text(box, "msgText").rfind("本场考试参与总人数", 0) == 0;
    };
    Need(WaitFor([&] { return !console_.WindowOfSkin(kExceptionSkin).empty() || summary(); }),
         "no summary of the session");
    if (const std::string abnormal = console_.WindowOfSkin(kExceptionSkin); !abnormal.empty()) {
      FlagAbnormal(abnormal);
      Need(WaitFor(summary), "no summary of the session once the abnormal list is confirmed");
    }
    report_.summary = std::regex_replace(WithoutMarkup(console_.Text(box, "msgText")), std::regex("\r"), " ");
    Say("  " + report_.summary);
    Need(console_.Click(box, "confirmBtn"), "the summary does not close");
  }

  // The abnormal list must hold the students the run was told to flag, and
  // nobody else: the teacher chooses them all, gives them 设备故障 and 重考
  // at once (批量设置, each box's first choice), and confirms the list.
  void FlagAbnormal(const std::string& abnormal) {
    std::set<std::string> listed;
    std::string cells;
    const auto rows = console_.Rows(abnormal, "stu_list");
    for (const auto& row : rows) {
      for (const auto& cell : row) {
        cells += cell + " ";
        if (o_.flagAbnormal.count(cell)) listed.insert(cell);
      }
    }
    Need(!o_.flagAbnormal.empty(), "the abnormal list opens in place of the summary: " + cells);
    Need(rows.size() == o_.flagAbnormal.size() && listed == o_.flagAbnormal,
         "the abnormal list holds others than those to flag: " + cells);
    Need(console_.Click(abnormal, "all_chosen"), "the abnormal list's students cannot be chosen");
    Need(console_.Click(abnormal, "muti_set"), "批量设置 does not click");
    std::string flag;
    Need(WaitFor([&] { return !(flag = console_.WindowOfSkin(kFlagSkin)).empty(); }), "the flag window does not open");
    constexpr int kVkDown = 0x28;
    for (const char* combo : {"stuFlagCb", "handleStCb"})
      Need(console_.Click(flag, combo) && console_.Key(flag, kVkDown), std::string("no choice in ") + combo);
    const std::string chosen = console_.Text(flag, "stuFlagCb") + " / " + console_.Text(flag, "handleStCb");
    Need(console_.Click(flag, "okBtn"), "the flag window does not take the flags");
    Need(WaitFor([&] { return console_.Closed(flag); }), "the flag window stays open: " + chosen);
    Need(console_.Click(abnormal, "ensure"), "the abnormal list does not take the confirmation");
    Await([&] { return console_.Closed(abnormal); },
          [&] {
            std::string now;
            for (const auto& row : console_.Rows(abnormal, "stu_list"))
              for (const auto& cell : row) now += cell + " ";
            return "the abnormal list stays open: " + now;
          });
    std::string accounts;
    for (const std::string& account : listed) accounts += account + " ";
    Say("  flagged " + accounts + "as " + chosen);
  }

  // ---- helpers -------------------------------------------------------------------

  std::string Account(size_t i) const { return "s" + std::to_string(o_.firstAccount + static_cast<int>(i)); }

  // A machine the console does not know yet asks for its seat; then it
  // waits for logins to be allowed. A client whose search for the console
  // went unanswered (it waits a tenth of a second for each port, which a
  // busy machine can miss) asks for the address: the student types it, as
  // the room's students are told to.
  void TakeSeat(AutomationPeer& s, int seat, const std::string& account, const std::string& folder) {
    std::string main;
    bool typed = false;
    auto waiting = [&] { return s.Text(main, "center_text") == kNotAllowed; };
    Await(
        [&] {
          if (!typed) {
            if (const std::string pop = s.WindowOfSkin(kAddressSkin); !pop.empty()) {
              Say("  " + account + "'s client found no console: its student types the address");
              typed = s.Click(pop, "setIpBtn") &&
                      s.Type(pop, "ip_addr", IniValue(folder + "/history.ini", "config", "ip")) &&
                      s.Type(pop, "socket_port", IniValue(o_.console + "/history.ini", "config", "port")) &&
                      s.Click(pop, "submit");
            }
          }
          main = s.WindowOfSkin(kMainSkin);
          return !main.empty() && (s.Visible(main, "seatWnd") || waiting());
        },
        [&] { return account + "'s client finds no console: " + s.Text(main, "center_text"); });
    if (s.Visible(main, "seatWnd")) {
      Need(s.Type(main, "seatEdit", std::to_string(seat)) && s.Click(main, "seat_okBtn"),
           account + "'s seat pane does not take the seat");
    }
    Await(waiting, [&] { return account + " does not wait for logins: " + s.Text(main, "center_text"); });
    Say("  " + account + "'s machine waits at seat " + s.Text(main, "seatNoLab"));
  }

  // A student cut off meanwhile is told in a box of the room, and the
  // summary waits until it is closed: the teacher reads it and closes it.
  void CloseLostWarning(std::set<std::string>& read) {
    const std::string box = console_.WindowOfSkin(kPopSkin);
    if (box.empty() || read.count(box) > 0) return;
    const std::string said = console_.Text(box, "msgText");
    if (said.find("意外与监考机断开连接") == std::string::npos) return;
    Say("  the console warns: " + said);
    if (console_.Click(box, "confirmBtn")) read.insert(box);
  }

  // Waits for the console's box with that text and confirms it; its handle.
  std::string ConfirmBox(const std::string& text) {
    std::string box;
    Need(WaitFor([&] { return !(box = console_.WindowOfSkin(kPopSkin)).empty(); }), "no box asking \"" + text + "\"");
    const std::string said = console_.Text(box, "msgText");
    Need(said == text, "the box asks \"" + said + "\" instead of \"" + text + "\"");
    Need(console_.Click(box, "confirmBtn"), "the box does not take the answer");
    return box;
  }

  bool MaskGone() {
    return WaitFor([&] { return !console_.Visible(list_, "maskWrap"); });
  }

  std::vector<std::string> ExamTitles() {
    std::vector<std::string> titles;
    if (!console_.Visible(list_, "examList")) return titles;
    for (const auto& row : console_.Rows(list_, "examList")) {
      for (const auto& cell : row) {
        // The first cell that is no status mark is the title.
        if (cell != "未开始" && cell != "进行中" && cell != "已结束") {
          titles.push_back(cell);
          break;
        }
      }
    }
    return titles;
  }

  // Rows of the students whose account state is state.
  size_t Accounts(const std::string& state) {
    size_t n = 0;
    for (const auto& row : console_.Rows(list_, "detailList"))
      if (row.size() > kRowAccount && row[kRowAccount] == state) ++n;
    return n;
  }
  // Rows whose account state is none of those.
  size_t AccountsPast(const std::set<std::string>& before) {
    size_t n = 0;
    for (const auto& row : console_.Rows(list_, "detailList"))
      if (row.size() > kRowAccount && !before.count(row[kRowAccount])) ++n;
    return n;
  }
  // Rows whose transfer state is one of those. A training's rows have a
  // column more than an exam's, so the state is looked for in every cell:
  // no other column holds such a text.
  size_t Transfers(const std::set<std::string>& states) {
    size_t n = 0;
    for (const auto& row : console_.Rows(list_, "detailList"))
      if (std::any_of(row.begin(), row.end(), [&](const std::string& cell) { return states.count(cell) != 0; })) ++n;
    return n;
  }
  std::string AccountStates() {
    std::string all;
    for (const auto& row : console_.Rows(list_, "detailList"))
      if (row.size() > kRowAccount)
        all += (all.empty() ? "" : ", ") + row[kRowName] + " " + row[kRowAccount] +
               (row.size() > kRowAccount + 1 ? " " + row.back() : "");
    return all;
  }

  // The upload list shows every package of the session uploaded; it is
  // read afresh each time it opens.
  bool UploadDone() {
    if (!console_.Click(list_, "uploadBtn")) return false;
    std::string wnd;
    if (!WaitFor([&] { return !(wnd = console_.WindowOfSkin(kUploadListSkin)).empty(); })) return false;
    const auto rows = console_.Rows(wnd, "list");
    bool done = false;
    if (!rows.empty() && rows.back().size() > 2) {
      report_.uploaded = rows.back()[1];
      report_.received = report_.uploaded.substr(report_.uploaded.find('/') + 1);
      const size_t slash = report_.uploaded.find('/');
      done = rows.back()[2] == "已上传" && slash != std::string::npos &&
             report_.uploaded.substr(0, slash) == report_.uploaded.substr(slash + 1);
    }
    console_.Click(wnd, "closeBtn");
    WaitFor([&] { return console_.Closed(wnd); });
    return done;
  }

  bool WaitFor(const std::function<bool()>& done) { return WaitFor(done, o_.patience); }
  static bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    return testsupport::WaitUntil(done, limit, std::chrono::milliseconds(200));
  }
  static void Need(bool ok, const std::string& what) {
    if (!ok) throw PhaseFailed(what);
  }
  // Waits for done and fails with the text what() builds when the wait has
  // given up: it tells the state the wait ended in, not the one it began in.
  void Await(const std::function<bool()>& done, const std::function<std::string()>& what) {
    Await(done, what, o_.patience);
  }
  static void Await(const std::function<bool()>& done, const std::function<std::string()>& what,
                    std::chrono::seconds limit) {
    if (!WaitFor(done, limit)) throw PhaseFailed(what());
  }

  void Mark(const std::string& phase) {
    if (o_.marks.empty()) return;
    std::ofstream(o_.marks, std::ios::app) << phase << " done" << std::endl;
  }

  static std::string Seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
  }
  static void Say(const std::string& line) { std::cout << line << std::endl; }

  void PrintLogs() {
    Say("logs: console " + o_.console + "/logs");
    for (size_t i = 0; i < o_.students.size(); ++i) Say("      " + Account(i) + " " + o_.students[i] + "/logs");
  }

  void PrintReport(Clock::duration taken) {
    Say("---- report ----");
    Say("exam:                " + o_.exam.title);
    Say("students logged in:  " + std::to_string(report_.loggedIn) + " of " + std::to_string(students_.size()));
    for (const std::string& student : report_.students) Say("  " + student);
    if (o_.exam.training) Say("answers scored:      " + report_.scored);
    if (!report_.received.empty()) Say("packages received:   " + report_.received);
    Say("packages uploaded:   " + report_.uploaded);
    if (!report_.summary.empty()) Say("session summary:     " + report_.summary);
    PrintWebRecord();
    Say("time per phase:");
    for (const auto& [phase, took] : report_.phaseTimes) Say("  " + phase + ": " + took);
    Say("time taken:          " + Seconds(taken));
    PrintLogs();
  }

  // What the web service heard: the uid lists of each notice of the
  // session's end, and the answer packages the object storage took.
  void PrintWebRecord() {
    if (o_.webRecord.empty()) return;
    std::ifstream in(o_.webRecord);
    std::string line;
    size_t stored = 0, refused = 0;
    while (std::getline(in, line)) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      if (!d.IsObject() || !d.HasMember("role") || !d["role"].IsString()) continue;
      const std::string role = d["role"].GetString();
      if (role == "oss") {
        const bool ok = d.HasMember("status") && d["status"].IsInt() && d["status"].GetInt() == 200;
        ++(ok ? stored : refused);
        continue;
      }
      if (!d.HasMember("call") || !d["call"].IsString() || std::string(d["call"].GetString()) != "noticeexam") continue;
      const auto& p = d["params"];
      if (!p.IsObject() || !p.HasMember("type") || !p["type"].IsString() || !p.HasMember("data") ||
          !p["data"].IsString())
        continue;
      const std::string type = p["type"].GetString();
      if (type == "end" || type == "endtrain") Say("end notice (" + type + "): " + p["data"].GetString());
    }
    Say("object storage:      " + std::to_string(stored) + " packages stored, " + std::to_string(refused) +
        " uploads refused");
  }

  Options o_;
  AutomationPeer console_;
  std::vector<std::unique_ptr<AutomationPeer>> students_;
  std::string list_;
  Report report_;
};

int Usage() {
  std::cerr << "usage: classroom_driver --console DIR --student DIR [--student DIR]... [--first-account N]\n"
               "                        [--exam training|formal|unified] [--web-record FILE]\n"
               "                        [--patience SECONDS] [--answer-patience SECONDS] [--marks FILE]\n"
               "                        [--through PHASE] [--restore]\n"
               "                        [--from PHASE] [--flag-abnormal ACCOUNT[,ACCOUNT]...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--restore") {
      o.restore = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--console")
      o.console = value;
    else if (arg == "--student")
      o.students.push_back(value);
    else if (arg == "--first-account")
      o.firstAccount = std::atoi(value.c_str());
    else if (arg == "--patience")
      o.patience = std::chrono::seconds(std::atoi(value.c_str()));
    else if (arg == "--answer-patience")
      o.answerPatience = std::chrono::seconds(std::atoi(value.c_str()));
    else if (arg == "--marks")
      o.marks = value;
    else if (arg == "--through")
      o.through = value;
    else if (arg == "--web-record")
      o.webRecord = value;
    else if (arg == "--from")
      o.from = value;
    else if (arg == "--flag-abnormal") {
      std::istringstream accounts(value);
      for (std::string account; std::getline(accounts, account, ',');)
        if (!account.empty()) o.flagAbnormal.insert(account);
      if (o.flagAbnormal.empty()) return Usage();
    }
    else if (arg == "--exam") {
      const auto kind =
          std::find_if(kExamKinds.begin(), kExamKinds.end(), [&](const ExamKind& k) { return k.name == value; });
      if (kind == kExamKinds.end()) return Usage();
      o.exam = *kind;
    } else
      return Usage();
  }
  if (o.console.empty() || o.students.empty() || o.firstAccount <= 0 || o.patience.count() <= 0) return Usage();
  return Driver(std::move(o)).Run();
}
