// The fixture both classroom tests stand on: the web and cloud stand-ins,
// the console's folder with the real scoring process, the console and the
// room's real students, and the classroom driver that plays them.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/netinfo.h"
#include "tests/Davizevo/scoring_peers.h"
#include "tests/Student/program/student_harness.h"
#include "tests/e2e/classroom_setup.h"
#include "tests/e2e/student_networks.h"
#include "tests/support/page_patience.h"
#include "tests/teacher/program/console_harness.h"

extern char** environ;

namespace classroom {

inline constexpr int kStudents = 3;

class Room : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(web_.Start({"--seed-sql", WriteSeed()}, true, false));
    firstPort_ = console_test::FreePortRange();
    ASSERT_NE(firstPort_, 0);
    consoleFolder_ = std::make_unique<console_test::ConsoleFolder>(web_, firstPort_);
    AddScoringProcess(*consoleFolder_, cloud_.port());
    // The students run the version the console offers: no update.
    consoleFolder_->SetIni("version.ini", "current", "vevidaz", "2.2.0");
  }

  // A failed test keeps the driver's output beside the folders the console
  // and the students keep.
  ~Room() override {
    if (!HasFailure()) return;
    sql_.Keep();
    std::cerr << "---- the failed test's driver output is kept: " << sql_.path() << "/driver.out\n";
  }

  // A failed run's folders (the console's, the students', the driver's
  // output) go under CLASSROOM_KEEP_DIR when it is set: they are removed
  // with the test otherwise.
  void KeepFoldersOfFailedRun() {
    namespace fs = std::filesystem;
    const char* keep = std::getenv("CLASSROOM_KEEP_DIR");
    if (keep == nullptr || *keep == '\0') return;
    const fs::path run = fs::path(keep) / fs::path(sql_.path()).filename();
    KeepFiles(sql_.path(), run / "driver");
    if (consoleFolder_) KeepFiles(consoleFolder_->path(), run / "console");
    for (size_t i = 0; i < studentFolders_.size(); ++i)
      KeepFiles(studentFolders_[i]->path(), run / ("student" + std::to_string(i)));
    std::cerr << "the run's folders are kept in " << run.string() << "\n";
  }

  // The regular files under from, copied to the same places under to: a
  // folder also holds sockets, which no copy takes.
  static void KeepFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      const fs::path copy = to / fs::relative(it->path(), from, ec);
      fs::create_directories(copy.parent_path(), ec);
      fs::copy_file(it->path(), copy, fs::copy_options::overwrite_existing, ec);
    }
  }

  // What the stand-in's seed is changed by: the room's students and their exam.
  virtual std::string SeedSql() const { return ClassroomSql(kStudents); }
  // How many students the room has.
  virtual int StudentCount() const { return kStudents; }

  std::string WriteSeed() {
    const std::string path = sql_.path() + "/classroom.sql";
    std::ofstream(path) << SeedSql();
    return path;
  }

  static std::string LocalIp() {
    std::vector<std::string> ips = GetLocalIpv4Addresses();
    return ips.empty() ? "127.0.0.1" : ips.front();
  }

  // The students' exam pages need a display: their windows are real ones
  // on the test's X server when it has one.
  static std::vector<std::string> StudentDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return {};
    return {"UI_BACKEND=gtk", std::string("DISPLAY=") + display};
  }

  // What student i's program gets in its environment.
  virtual std::vector<std::string> StudentEnv(int i) const {
    (void)i;
    return StudentDisplay();
  }

  // The students share this machine's network, or, given networks, each
  // runs in a machine of its own.
  void StartRoom(StudentNetworks* networks = nullptr) {
    ASSERT_TRUE(console_.Start(*consoleFolder_));
    ASSERT_TRUE(console_.WaitWindow("监考机"));
    ASSERT_TRUE(console_test::WaitIni(*consoleFolder_, "history.ini", "config", "port"));
    for (int i = 0; i < StudentCount(); ++i) {
      studentFolders_.push_back(std::make_unique<student_test::StudentFolder>(std::map<std::string, std::string>{
          {"discovery_first_port", std::to_string(firstPort_)}, {"updater_wait_seconds", "5"}}));
      studentFolders_.back()->SetIni("history.ini", "config", "ip", networks ? networks->ConsoleIp() : LocalIp());
      // Loud enough for the device test to hear the student.
      studentFolders_.back()->SetMicrophone(16000);
      students_.push_back(std::make_unique<student_test::Student>());
      if (networks) {
        ASSERT_TRUE(networks->StartIn(i, *students_.back(), *studentFolders_.back(), StudentEnv(i))) << i;
      } else {
        ASSERT_TRUE(students_.back()->Start(*studentFolders_.back(), "ui.sock", StudentEnv(i))) << i;
      }
    }
  }

  // The driver's wait for each step, seconds: a step may wait for a
  // student's page, and that wait is measured on the machine.
  static std::string PhasePatience() {
    const auto page = std::chrono::duration_cast<std::chrono::seconds>(testsupport::PagePatience());
    return std::to_string(std::max<long long>(120, page.count()));
  }

  // Runs the driver through the phase named (all of them when empty), with
  // extra arguments of its own; its exit code. Its output is kept in
  // driverOutput_.
  int Drive(const std::string& through = "", const std::string& marks = "", const std::string& exam = "training",
            const std::vector<std::string>& extra = {}) {
    const std::string out = sql_.path() + "/driver.out";
    std::vector<std::string> args = {CLASSROOM_DRIVER_PATH,
                                     "--console",
                                     consoleFolder_->path(),
                                     "--patience",
                                     PhasePatience(),
                                     "--answer-patience",
                                     "600",
                                     "--exam",
                                     exam,
                                     "--web-record",
                                     web_.record_path()};
    for (const auto& f : studentFolders_) {
      args.push_back("--student");
      args.push_back(f->path());
    }
    if (!through.empty()) {
      args.push_back("--through");
      args.push_back(through);
    }
    if (!marks.empty()) {
      args.push_back("--marks");
      args.push_back(marks);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    driverOutput_ = scoringtest::ReadWhole(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testsupport::TempDir sql_;
  standin_test::WebStandin web_;
  scoringtest::CloudStandin cloud_;
  int firstPort_ = 0;
  std::unique_ptr<console_test::ConsoleFolder> consoleFolder_;
  console_test::Console console_;
  std::vector<std::unique_ptr<student_test::StudentFolder>> studentFolders_;
  std::vector<std::unique_ptr<student_test::Student>> students_;
  std::string driverOutput_;
};

}  // namespace classroom
