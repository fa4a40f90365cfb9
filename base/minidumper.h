// The crash-dump writer: one per process, made during static initialisation
// so that it covers the whole run. A fatal signal on any thread writes
// <program folder>/<program file name>.<seconds since 1970>.dmp, shows the
// closing text (in a box once the program's main ran RunCrashBox, see
// crashbox.h) and ends the process with exit code 0.
#pragma once

#include <string>

class CMiniDumper {
 public:
  static constexpr const char* kConsoleText = "监考机出现异常，请联系技术人员或重新启动！";

  // showMessage: whether the closing text is shown before the process ends.
  // A second instance in one process is a programming error and aborts.
  explicit CMiniDumper(bool showMessage, std::string message = kConsoleText);
  ~CMiniDumper();
  CMiniDumper(const CMiniDumper&) = delete;
  CMiniDumper& operator=(const CMiniDumper&) = delete;

  // False when the fatal-signal handlers could not be installed.
  bool installed() const { return m_installed; }
  // The dump file a crash at time t (seconds since 1970) would write.
  static std::string DumpPath(long t);

 private:
  bool m_bShowMessage;
  bool m_installed = false;
};
