// Runs the real student program for end-to-end tests: a temporary copy of
// the student folder with its own site.ini and runtime folder, the process
// headless with its automation socket, and helpers that drive its windows.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_folder.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace student_test {

using testsupport::kPatienceMs;

class StudentFolder : public testsupport::ProgramFolder {
 public:
  // A copy of the built student folder; site holds extra [site] lines.
  explicit StudentFolder(const std::map<std::string, std::string>& site = {});
  ~StudentFolder();

  // Waits until the day log holds the text.
  bool WaitLog(const std::string& text, int timeoutMs = kPatienceMs) const;
  // Copies a program (a built file) into the folder under name.
  void AddProgram(const std::string& from, const std::string& name) const;
  // The microphone becomes a WAV file in the folder: a 440 Hz tone of the
  // given peak (0: silence), 16 kHz mono, of that length (the default is
  // longer than the device test's recording).
  void SetMicrophone(int peak, int seconds = 12) const;
  // The student's saved console, on this machine.
  void UseConsole(int port) const;
};

// A 16 kHz mono 16-bit WAV: a 440 Hz tone of the given peak (0: silence).
std::string ToneWav(int milliseconds, int peak);
// Where a test's picture of that name goes: into STUDENT_PNG_DIR when it is
// set, else nowhere ("").
std::string PngPath(const std::string& name);

class Student {
 public:
  ~Student();
  // env adds to the program's environment, args are its arguments.
  bool Start(const StudentFolder& folder, const std::string& socketName = "ui.sock",
             const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {});
  int Wait(int timeoutMs = kPatienceMs);
  bool Running();
  void Kill();
  // The process id while the program runs (-1 once it has been reaped).
  pid_t Pid() const { return child_.pid(); }

  std::string Request(const std::string& json);
  // A click, a text or a picture: waits for the answer with the whole
  // patience, since the action cannot be asked for again.
  std::string Act(const std::string& json);
  // The handles (as text) of the windows with that skin file, oldest first.
  std::vector<std::string> WindowsOfSkin(const std::string& skin);
  // The handle of the newest window with that skin file, "" when none.
  std::string WindowOfSkin(const std::string& skin);
  bool WaitSkin(const std::string& skin, bool present = true, int timeoutMs = kPatienceMs);
  // Waits until that one window (a handle as WindowOfSkin gives it) is
  // gone; one opened after it under the same skin does not keep the wait.
  bool WaitClosed(const std::string& window, int timeoutMs = kPatienceMs);
  // Window: a class name or a handle text.
  std::string Text(const std::string& window, const std::string& control);
  bool Visible(const std::string& window, const std::string& control);
  bool Enabled(const std::string& window, const std::string& control);
  bool WaitText(const std::string& window, const std::string& control, const std::string& text,
                int timeoutMs = kPatienceMs);
  // The same on the main window, looked up again on every try: right after
  // the start the window may not be listed yet.
  bool WaitMainText(const std::string& control, const std::string& text, int timeoutMs = kPatienceMs);
  bool Click(const std::string& window, const std::string& control);
  bool Type(const std::string& window, const std::string& control, const std::string& text);
  bool Png(const std::string& window, const std::string& path);
  // Clicks the confirm button of the newest message box; its text first.
  std::string AnswerPop(int timeoutMs = kPatienceMs);

  // Main window texts.
  std::string Main(const std::string& control) { return Text(MainWindow(), control); }
  std::string MainWindow() { return WindowOfSkin("main_wnd.xml"); }

 private:
  std::string Get(const std::string& window, const std::string& control);
  testsupport::ChildProcess child_;
  std::string socket_;
};

bool WaitUntil(const std::function<bool()>& check, int timeoutMs = kPatienceMs);

// Logs in with the login form as the account (password "123456"), waits
// until the console's reply shows the student's name and confirms the
// account. False, with the step that failed, when it did not get there.
::testing::AssertionResult LogInAndConfirm(Student& student, const std::string& account, const std::string& name);

// Passes the device test that follows an exam login, as a student does:
// "start_test", the recording, and "record_clear" once it plays back. The
// microphone must be loud. False, with the step that failed, when it did not
// end.
::testing::AssertionResult PassDeviceTest(Student& student);

}  // namespace student_test
