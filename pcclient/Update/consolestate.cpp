/*
 * Follows the console from outside by polling two signs, its flag in the ini file and its named
 * mutex, and launches it. The flag is read anew on every round, so a change shows within about one
 * poll interval.
 */
#include "pcclient/Update/consolestate.h"

#include <chrono>
#include <string>
#include <thread>

#include "pcclient/Update/updaterfolder.h"
#include "pcclient/common/helpers.h"
#include "pcclient/common/processlog.h"
#include "platform/win/mutex.h"
#include "platform/win/process.h"

namespace vidura {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(500);
constexpr const char* kConsoleLock = "Vureziva";
constexpr const char* kConsoleProgram = "Vureziva";

std::string RunningFlag() { return smallprog::ReadIniString("running", "main", "0", VersionIniPath()); }

}  // namespace

void WaitUntilConsoleEnded() {
  while (true) {
    const std::string flag = RunningFlag();
    if (flag == "0") return;
    // A flag other than "0" counts only while the mutex exists; without this test a stale flag
    // would keep the loop waiting forever.
    if (!NamedMutexExists(kConsoleLock)) {
      smallprog::LogInfo("主程序运行标记为" + flag + "，但主程序并未运行，视为已关闭");
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

void WaitUntilConsoleRuns() {
  while (RunningFlag() != "1" || !NamedMutexExists(kConsoleLock)) std::this_thread::sleep_for(kPollInterval);
}

bool StartConsole() {
  const std::string program = UpdaterDir() + "/" + kConsoleProgram;
  // A result of 0 means that no process was started.
  if (SpawnProcess(program, {}) != 0) return true;
  smallprog::LogError("打开主程序失败 path->" + program);
  return false;
}

}  // namespace vidura
