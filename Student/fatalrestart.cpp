#include "Student/fatalrestart.h"

#include <cstdlib>
#include <cstring>

#include "Student/daylog.h"
#include "platform/web/browser.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/window.h"

namespace {

// The run that met the error ends at once after it started the next: the
// next waits for it, and a core dump would only hold it up.
constexpr int kExitAfterRestart = 3;
// How long a run started again waits for the one before it; that one ends
// right after it started this one.
constexpr int kEarlierRunWaitMs = 15000;

bool ReadNumber(const char* text, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0';
}

void RestartAfterFatalError(const RestartOrder& thisRun, std::chrono::steady_clock::time_point started,
                            const std::string& text) {
  LogError("网页引擎遇到致命错误，考试机将结束: " + text);
  const int next = NextInARow(thisRun, std::chrono::steady_clock::now() - started);
  if (next > kMaxQuickRestarts) {
    LogError("考试机重新启动后很快又遇到致命错误（连续" + std::to_string(thisRun.inARow) + "次），不再重新启动");
    return;
  }
  const int failed = StartDetachedProcess(GetProgramPath(), RestartArguments(GetCurrentProcessId(), next),
                                          GetProgramDir());
  if (failed != 0) {
    LogError("考试机未能重新启动: " + std::string(std::strerror(failed)));
    return;
  }
  LogError("考试机已重新启动，本进程结束");
  CloseLogFile();
  std::_Exit(kExitAfterRestart);
}

}  // namespace

RestartOrder ReadRestartOrder(int argc, const char* const* argv) {
  RestartOrder order;
  long after = 0;
  long inARow = 0;
  if (argc != 4 || std::strcmp(argv[1], kRestartArgument) != 0 || !ReadNumber(argv[2], &after) ||
      !ReadNumber(argv[3], &inARow) || after <= 0 || after > UINT32_MAX || inARow < 0 || inARow > kMaxQuickRestarts) {
    return order;
  }
  order.after = static_cast<uint32_t>(after);
  order.inARow = static_cast<int>(inARow);
  return order;
}

std::vector<std::string> RestartArguments(uint32_t self, int inARow) {
  return {kRestartArgument, std::to_string(self), std::to_string(inARow)};
}

int NextInARow(const RestartOrder& thisRun, std::chrono::steady_clock::duration ranFor) {
  const bool quick = thisRun.after != 0 && ranFor < kQuickRunTime;
  return quick ? thisRun.inARow + 1 : 1;
}

void WaitForEarlierRun(const RestartOrder& thisRun) {
  if (thisRun.after == 0) return;
  LogInfo("考试机在致命错误后重新启动，等待上一进程结束: " + std::to_string(thisRun.after));
  if (!WaitProcess(thisRun.after, kEarlierRunWaitMs)) LogError("上一进程仍未结束");
}

void RestartOnFatalError(const RestartOrder& thisRun) {
  const auto started = std::chrono::steady_clock::now();
  web::SetFatalErrorHandler(
      [thisRun, started](const std::string& text) { RestartAfterFatalError(thisRun, started, text); });
}
