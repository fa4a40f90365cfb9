// A whole room through one training: the real console with its real scoring
// process against the web and cloud stand-ins, and N scripted students on
// the classroom network (the harness students of the stand-ins: a real
// student client each would not fit a build machine forty times over). The
// teacher ends the training, the students leave, and the teacher exits the
// console, which ends its scoring process. It prints the time of each phase,
// the console's peak memory, and whether a scoring process outlived it.
//
//   bench_room [--students N] [--patience SECONDS]
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/command.h"
#include "standins/harness/student.h"
#include "base/zip.h"
#include "tests/Davizevo/scoring_peers.h"
#include "tests/e2e/classroom_setup.h"
#include "tests/support/repeating.h"
#include "tests/support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
using console_test::Console;
using console_test::ConsoleFolder;

constexpr const char* kListSkin = "list_wnd.xml";
constexpr const char* kPopSkin = "pop_wnd.xml";
constexpr size_t kRowAccount = 5;

// Peak resident memory of a process in kB, from its status file.
long PeakKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

class Room {
 public:
  Room(int students, int patienceSeconds) : students_(students), patienceMs_(patienceSeconds * 1000) {}

  int Run() {
    if (!SetUp()) return 1;
    const std::vector<std::pair<std::string, std::function<bool()>>> phases = {
        {"sign in", [this] { return SignIn(); }},
        {"enter the training", [this] { return EnterTraining(); }},
        {"allow login", [this] { return AllowLogin(); }},
        {"students log in", [this] { return LogIn(); }},
        {"device test", [this] { return DeviceTest(); }},
        {"answers in", [this] { return AnswersIn(); }},
        {"collect", [this] { return Collect(); }},
        {"scoring", [this] { return Scoring(); }},
        {"upload", [this] { return Uploaded(); }},
        {"end the training", [this] { return EndTraining(); }},
        {"students leave", [this] { return StudentsLeave(); }},
        {"exit", [this] { return Exit(); }},
    };
    const auto began = Clock::now();
    int failed = 0;
    for (const auto& [name, run] : phases) {
      const auto start = Clock::now();
      const bool ok = run();
      std::printf("%-20s %8.2f s%s\n", name.c_str(), std::chrono::duration<double>(Clock::now() - start).count(),
                  ok ? "" : "  (not reached)");
      std::fflush(stdout);
      if (!ok) {
        failed = 1;
        break;
      }
    }
    std::printf("%-20s %8.2f s\n", "whole training", std::chrono::duration<double>(Clock::now() - began).count());
    if (peakKb_ < 0) peakKb_ = PeakKb(console_.Pid());
    std::printf("console peak memory  %8.1f MB (%d students)\n", static_cast<double>(peakKb_) / 1024.0, students_);
    pinger_.Stop();
    const int left = EndLeftoverScoringProcesses();
    std::printf("scoring processes left running after the console: %d\n", left);
    return failed != 0 || left != 0 ? 1 : 0;
  }

 private:
  bool SetUp() {
    const std::string sql = dir_.path() + "/room.sql";
    // The room's students take the uids from 7001 on; the seed's own
    // students among them (a class of their own, 7101 and up) make way.
    std::ofstream(sql) << "DELETE FROM students WHERE uid > 7006 AND uid < " << classroom::kFirstUid + students_ << ";"
                       << classroom::ClassroomSql(students_);
    if (!web_.Start({"--seed-sql", sql}, true, false)) return false;
    folder_ = std::make_unique<ConsoleFolder>(web_, console_test::FreePortRange());
    classroom::AddScoringProcess(*folder_, cloud_.port());
    folder_->SetIni("history.ini", "login", "school_id", "1001");
    folder_->SetIni("history.ini", "login", "school_name", "海淀实验中学");
    return console_.Start(*folder_) && console_.WaitWindow("监考机") &&
           console_test::WaitIni(*folder_, "history.ini", "config", "port");
  }

  bool Wait(const std::function<bool()>& done) { return console_test::WaitUntil(done, patienceMs_); }

  bool SignIn() {
    return Wait([&] { return console_.Type("监考机", "nameEdit", "teacher1"); }) &&
           Wait([&] { return console_.Type("监考机", "pwdEdit", "123456"); }) && console_.Click("监考机", "loginBtn") &&
           !(list_ = console_.WaitWindowWithSkin(kListSkin, patienceMs_)).empty();
  }

  bool EnterTraining() {
    return Wait([&] { return !console_.Visible(list_, "maskWrap"); }) && console_.Click(list_, "examPracticeBtn") &&
           Wait([&] { return console_.Enabled(list_, "enterBtn") && !console_.Visible(list_, "maskWrap"); }) &&
           console_.Click(list_, "enterBtn") &&
           Wait([&] { return console_.Visible(list_, "returnListBtn") && console_.Enabled(list_, "setLoginBtn"); });
  }

  bool AllowLogin() {
    port_ = std::atoi(folder_->Ini("history.ini", "config", "port").c_str());
    return console_.Click(list_, "setLoginBtn") && Wait([&] { return console_.Enabled(list_, "setPracticeBtn"); });
  }

  // Each student pings from its login on, as a student client does: a
  // student left silent while the others log in is reported lost after 10 s,
  // and the console's warning box then stands in the teacher's way.
  bool LogIn() {
    students_list_.reserve(static_cast<size_t>(students_));
    StartPinging();
    for (int i = 0; i < students_; ++i) {
      const std::string account = "s" + std::to_string(classroom::kFirstUid + i);
      students_list_.push_back(std::make_unique<harness::Student>(account));
      harness::Student& s = *students_list_.back();
      if (!s.Connect("127.0.0.1", port_)) return false;
      auto info = s.Receive(TcpExamInfo, patienceMs_);
      if (!info) return false;
      if (auto decoded = proto::ExamInfo::Decode(wire::Bytes(info->bytes.begin(), info->bytes.end()))) {
        examNo_ = decoded->exam_no;
        contentId_ = decoded->content_id;
      }
      char mac[24];
      std::snprintf(mac, sizeof mac, "00-1A-2B-3C-%02X-%02X", (i + 1) / 256, (i + 1) % 256);
      if (!s.SendSeatCheck(mac, i + 1) || !s.Receive(TcpStuCheckUpdate, patienceMs_)) return false;
      if (!s.SendLogin(account, "123456") || !s.Receive(TcpStuLogin, patienceMs_)) return false;
      loggedIn_ = i + 1;
    }
    return Wait([&] { return Accounts({"登录"}) == students_; });
  }

  bool DeviceTest() {
    for (auto& s : students_list_) {
      if (!s->SendHeader(TcpStuDeviceTestEnd)) return false;
    }
    return Wait([&] { return Accounts({"声音测试完毕"}) == students_; });
  }

  // Each student sends one answer package of a spoken item and submits, with
  // the pair of messages a student client sends once its last package is in:
  // all answers submitted, then the submit state changed (which has the
  // console tell the scoring process that the student is done).
  bool AnswersIn() {
    harness::UploadOptions wait;
    wait.timeout_ms = patienceMs_;
    for (int i = 0; i < students_; ++i) {
      const int uid = classroom::kFirstUid + i;
      const std::string name = std::string(classroom::kTrainingId) + "_" + examNo_ + "_" + std::to_string(contentId_) +
                               "_" + std::to_string(uid) + "_12.zip";
      harness::Student& s = *students_list_[static_cast<size_t>(i)];
      if (!s.Upload("127.0.0.1", port_ + 1, name, Package(uid), wait).closed) return false;
      if (!s.SendHeader(TcpSubmitAns) || !s.SendHeader(TcpStuPreSubmitAns)) return false;
    }
    return Wait([&] { return Accounts({"答卷完毕"}) == students_; });
  }

  bool Collect() {
    if (!console_.Click(list_, "setPracticeBtn")) return false;
    const std::string box = console_.WaitWindowWithSkin(kPopSkin, patienceMs_);
    return !box.empty() && console_.Click(box, "confirmBtn") &&
           Wait([&] { return console_.Enabled(list_, "setEndBtn"); });
  }

  // The training's scoring summary, as the console shows it: every student
  // scored, none failed.
  bool Scoring() {
    const std::string summary = console_.WaitWindowWithSkin("evalute_wndEx.xml", patienceMs_);
    if (summary.empty()) return false;
    const std::string text = console_.Text(summary, "content0");
    std::printf("  summary: %s\n", text.c_str());
    const size_t counts = text.find("人评分完成，0人评分异常");
    if (counts == std::string::npos) return false;
    size_t digits = counts;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
    return text.substr(digits, counts - digits) == std::to_string(students_);
  }

  bool Uploaded() {
    return Wait([&] {
      if (!console_.Click(list_, "uploadBtn")) return false;
      const std::string wnd = console_.WaitWindowWithSkin("upload_list_wnd.xml");
      const auto rows = console_.Rows(wnd, "list");
      // The session's row: its number, packages uploaded of all, its state.
      const std::string all = std::to_string(students_) + "/" + std::to_string(students_);
      const bool done = !rows.empty() && rows.back().size() > 2 && rows.back()[1] == all && rows.back()[2] == "已上传";
      if (done) std::printf("  upload list: %s %s\n", rows.back()[1].c_str(), rows.back()[2].c_str());
      console_.Click(wnd, "closeBtn");
      console_.WaitClosed(wnd);
      return done;
    });
  }

  // A package of one spoken item (model 12) as a student client packs what
  // the training page gives it: its answer, naming the recording under the
  // model id, in UTF-16 with a byte-order mark and a closing line end, and a
  // second of tone. The console queues for scoring only an item whose
  // first_type says spoken or heard.
  std::string Package(int uid) {
    const std::string item = dir_.path() + "/12";
    std::filesystem::create_directories(item);
    const std::string answer =
        R"([{"first_type":1,"model_type":"2","model_id":"12","ques_list":{"12":"12_1"},"other_list":[]}])";
    std::string utf16 = "\xFF\xFE";
    for (char c : answer + "\r\n") utf16 += std::string{c, '\0'};
    std::ofstream(item + "/12.txt", std::ios::binary) << utf16;
    std::ofstream(item + "/12_1.wav", std::ios::binary) << scoringtest::ToneWav(1.0);
    const std::string archive = dir_.path() + "/" + std::to_string(uid) + ".zip";
    ZipFolder(archive, {item + "/12.txt", item + "/12_1.wav"});
    return scoringtest::ReadWhole(archive);
  }

  // The teacher ends the training: the question, then the session's summary.
  bool EndTraining() {
    if (!console_.Click(list_, "setEndBtn")) return false;
    const std::string question = console_.WaitWindowWithSkin(kPopSkin, patienceMs_);
    if (question.empty() || !console_.Click(question, "confirmBtn")) return false;
    return Wait([&] {
      const std::string box = console_.WindowWithSkin(kPopSkin);
      return !box.empty() && box != question && console_.Text(box, "msgText").find("本场考试参与总人数") == 0 &&
             console_.Click(box, "confirmBtn");
    });
  }

  // Every student closes its connection, as a student machine that is shut
  // down does (the exit waits until the console has seen them go).
  bool StudentsLeave() {
    pinger_.Stop();
    for (auto& s : students_list_) s->Close();
    return true;
  }

  // The teacher exits through the exam room: a box that says what is still
  // open is answered and the exit tried again, until the exit's own question
  // comes; then the console ends by itself.
  bool Exit() {
    peakKb_ = PeakKb(console_.Pid());
    const bool asked = Wait([&] {
      if (!console_.Click(list_, "closeBtn")) return false;
      const std::string box = console_.WaitWindowWithSkin(kPopSkin, patienceMs_);
      if (box.empty()) return false;
      const bool exit = console_.Text(box, "msgText") == "是否确定退出监考机";
      console_.Click(box, "confirmBtn");
      return exit;
    });
    return asked && console_.Wait(patienceMs_) == 0;
  }

  // Scoring processes started from the console's folder (they run in it)
  // that are still there: counted, and ended so that no run leaves one.
  int EndLeftoverScoringProcesses() {
    namespace fs = std::filesystem;
    if (console_.Pid() > 0) console_.Kill();
    std::error_code ec;
    const fs::path folder = fs::canonical(folder_->path(), ec);
    int left = 0;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code e;
      if (fs::read_symlink(entry.path() / "cwd", e) != folder || e) continue;
      ++left;
      kill(std::atoi(pid.c_str()), SIGKILL);
    }
    return left;
  }

  int Accounts(const std::vector<std::string>& states) {
    int n = 0;
    for (const auto& row : console_.Rows(list_, "detailList")) {
      if (row.size() <= kRowAccount) continue;
      for (const std::string& state : states) n += row[kRowAccount] == state ? 1 : 0;
    }
    return n;
  }

  // The list only grows while the pinger runs (its room is reserved), and
  // the pinger reads no further than the students already logged in.
  void StartPinging() {
    pinger_.Start(
        [this] {
          const int count = loggedIn_.load();
          for (int i = 0; i < count; ++i) {
            harness::Student& s = *students_list_[static_cast<size_t>(i)];
            if (s.uid() != 0 && s.connected()) s.SendPing();
          }
        },
        std::chrono::seconds(2));
  }

  const int students_;
  const int patienceMs_;
  testsupport::TempDir dir_;
  standin_test::WebStandin web_;
  scoringtest::CloudStandin cloud_;
  std::unique_ptr<ConsoleFolder> folder_;
  Console console_;
  std::string list_;
  int port_ = 0;
  std::string examNo_;
  int32_t contentId_ = 0;  // as the exam information names it, as a student client names its packages
  std::vector<std::unique_ptr<harness::Student>> students_list_;
  std::atomic<int> loggedIn_{0};
  testsupport::Repeating pinger_;
  long peakKb_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  int students = 40, patience = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--students")
      students = std::atoi(argv[i + 1]);
    else if (arg == "--patience")
      patience = std::atoi(argv[i + 1]);
  }
  if (students < 1 || students > 500 || patience < 1) {
    std::cerr << "usage: bench_room [--students 1..500] [--patience SECONDS]\n";
    return 2;
  }
  return Room(students, patience).Run();
}
