// Runs the real console program for end-to-end tests: a temporary program
// folder holding a copy of the installed console and a site.ini that points
// at a web stand-in, the process started headless with its automation
// socket, and small helpers to drive the windows through that socket.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"
#include "tests/standins/web/standin_process.h"
#include "tests/support/wait.h"

namespace console_test {

using testsupport::kPatienceMs;

// Five consecutive ports (and the one after them) free for TCP and UDP on
// all addresses right now; the discovery range of one console. The range is
// this test process's until it ends: tests running at the same time never
// get ranges that overlap, even before their consoles have bound them. The
// range's block holds two more ports, kPortPastRange and the one before it,
// outside the console's range and as much the test's own.
int FreePortRange();
constexpr int kPortPastRange = 7;
// A TCP port free right now.
int FreeTcpPort();

class ConsoleFolder : public testsupport::ProgramFolder {
 public:
  // A copy of a console folder (the build's, or an installed one) with
  // site.ini pointing at web, the discovery range starting at firstPort.
  ConsoleFolder(const standin_test::WebStandin& web, int firstPort, const std::string& from = VUREZIVA_DIR);
  // When the test has failed, shows the end of what the console wrote.
  ~ConsoleFolder();

  // Copies the installer stand-in beside the console.
  void AddInstaller() const;
};

class Console {
 public:
  ~Console();
  // Starts the console of the folder with its own automation socket (name
  // of the socket file in the folder) and extra environment ("K=V"). Its
  // locks are in "run" in the folder unless the environment names a runtime
  // folder ("VUDAZE_RUNTIME_DIR=" alone: the user's own, as installed).
  bool Start(const ConsoleFolder& folder, const std::string& socketName = "ui.sock",
             const std::vector<std::string>& env = {});
  // Waits for the end of the process; its exit code, -1 when it did not end
  // within timeoutMs (it is left running).
  int Wait(int timeoutMs = kPatienceMs);
  bool Running();
  void Kill();
  // The console's process id, -1 once it ended.
  pid_t Pid() const { return child_.pid(); }

  // One request line, its answer line ("" when nobody answered).
  std::string Request(const std::string& json);
  // Waits until a window of that class is listed with that visibility.
  bool WaitWindow(const std::string& cls, bool visible = true, int timeoutMs = kPatienceMs);
  bool HasWindow(const std::string& cls);
  // "#<handle>" of the first (visible) window built from that skin, "" when
  // there is none; any window argument below takes it.
  std::string WindowWithSkin(const std::string& skin, bool visibleOnly = true);
  std::string WaitWindowWithSkin(const std::string& skin, int timeoutMs = kPatienceMs);
  // Waits until that one window ("#<handle>") is closed (or hidden, unless
  // visibleOnly is false). A window that takes its place under the same
  // skin does not keep the wait going, however soon it opens; handles are
  // never used twice. False when the console stopped answering before.
  bool WaitClosed(const std::string& window, bool visibleOnly = true, int timeoutMs = kPatienceMs);
  // The text of a control ("<error>" when it could not be read).
  std::string Text(const std::string& window, const std::string& control);
  bool Enabled(const std::string& window, const std::string& control);
  bool Visible(const std::string& window, const std::string& control);
  // Waits until the control shows text.
  bool WaitText(const std::string& window, const std::string& control, const std::string& text,
                int timeoutMs = kPatienceMs);
  // The cells of a list's rows.
  std::vector<std::vector<std::string>> Rows(const std::string& window, const std::string& control);
  bool Click(const std::string& window, const std::string& control);
  // A right click at the middle of the control.
  bool RightClick(const std::string& window, const std::string& control);
  // A key press (virtual key 1 to 255) on the window's focused control.
  bool Key(const std::string& window, int key);
  bool Type(const std::string& window, const std::string& control, const std::string& text);
  bool Png(const std::string& window, const std::string& path);

 private:
  std::string Get(const std::string& window, const std::string& control);
  testsupport::ChildProcess child_;
  std::string socket_;
};

// From the exam-room window back to the login window: its sign-out button
// and the confirmation. False when the exam room did not open or close.
bool SignOutOfExamRoom(Console& console);

// Polls check every 50 ms until it holds or timeoutMs passed.
bool WaitUntil(const std::function<bool()>& check, int timeoutMs = kPatienceMs);

// A file of the folder, once it holds the key with a non-empty value.
bool WaitIni(const ConsoleFolder& folder, const std::string& file, const std::string& section, const std::string& key,
             int timeoutMs = kPatienceMs);

// The stand-in's record lines of one web call.
std::vector<std::string> CallRecords(const standin_test::WebStandin& web, const std::string& call);
// A member of a record line's "params".
std::string RecordParam(const std::string& line, const std::string& key);

// Sets a fault rule or an update offer on the stand-in (a JSON body of
// /__control); true when it answered ok.
bool Control(const standin_test::WebStandin& web, const std::string& json);
// Waits until the stand-in holds a request of that call (a "hold" rule).
bool WaitHeld(const standin_test::WebStandin& web, const std::string& call, int timeoutMs = kPatienceMs);
// Lets the one reply held under that match go on; false when the stand-in
// held no such reply, or more than one.
bool ReleaseOne(const standin_test::WebStandin& web, const std::string& match);

}  // namespace console_test
