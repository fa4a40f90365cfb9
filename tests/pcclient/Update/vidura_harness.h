// Runs the real updater for end-to-end tests: a temporary console folder
// with Vidura, res/ and the console stand-in as its Vureziva, the program
// started headless (or under a display) with its automation socket, and
// small helpers to read what it left behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/tempdir.h"

namespace vidura_test {

// Polls check every 20 ms until it holds or timeout_ms passed.
bool WaitUntil(const std::function<bool()>& check, int timeout_ms = 30000);

// What the console stand-in recorded about one of its runs.
struct ConsoleRun {
  std::string event;  // "started", "ended", "refused"
  long pid = 0;
  long ppid = 0;
  std::string program;
  std::string main_before;
};

class ConsoleFolder {
 public:
  // <temporary>/console with Vidura, res/ and the console stand-in as
  // Vureziva; <temporary>/outside beside it, empty.
  ConsoleFolder();
  // Stops every console stand-in that was started in the folder.
  ~ConsoleFolder();

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Outside() const { return root_.File("outside"); }
  // The environment every program of the folder runs with: its own folder
  // for locks, and the stand-in's record.
  std::vector<std::string> Env() const;

  std::string Ini(const std::string& section, const std::string& key) const;
  void SetIni(const std::string& section, const std::string& key, const std::string& value) const;
  void WritePackage(const std::string& zip) const;
  // The texts of the update log's lines, each as "I text" or "E text".
  std::vector<std::string> LogLines() const;
  std::vector<ConsoleRun> ConsoleRuns() const;
  // Starts the console stand-in of the folder itself, as a running old
  // console; true once it has recorded its start.
  bool StartOldConsole();
  // Ends it as the console ends (SIGTERM), or as a crash does (SIGKILL).
  void StopOldConsole(int signal);

 private:
  testsupport::TempDir root_;
  std::string path_;
  pid_t old_console_ = -1;
};

// One run of a program, with UI_AUTOMATION on a socket of its own.
class Program {
 public:
  ~Program();
  // Starts the folder's Vidura (or program, a path) with the folder's
  // environment plus env ("K=V"), headless unless env names another back
  // end. file_size_limit > 0 limits the size of files it writes (a write
  // past it fails rather than killing it).
  bool Start(const ConsoleFolder& folder, const std::vector<std::string>& env = {}, long file_size_limit = 0,
             const std::string& socket_name = "ui.sock");
  pid_t pid() const { return child_.pid(); }
  // Its exit code (128 + signal when killed), -1 when it did not end in time
  // (it is left running).
  int Wait(int timeout_ms = 30000);
  bool Running();
  void Kill();

  std::string Request(const std::string& json);
  // The answer to the latest request, for failure messages.
  const std::string& last_answer() const { return last_answer_; }
  bool WaitWindow(const std::string& cls, int timeout_ms = 30000);
  std::string Text(const std::string& window, const std::string& control);
  bool Click(const std::string& window, const std::string& control);
  bool Png(const std::string& window, const std::string& path);

 private:
  testsupport::ChildProcess child_;
  std::string socket_;
  std::string last_answer_;
};

}  // namespace vidura_test
