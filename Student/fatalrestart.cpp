#include "Student/fatalrestart.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Student/daylog.h"
#include "Student/restartnotice.h"
#include "platform/web/browser.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/processhandle.h"
#include "platform/win/window.h"

namespace {

// The run that met the error ends at once after it started the next: the
// next waits for it, and a core dump would only hold it up.
constexpr int kExitAfterRestart = 3;
// How long a run started again waits for the one before it to end by
// itself; that one ends right after it started this one.
constexpr int kEarlierRunWaitMs = 10000;
// How long an earlier run this run ended may take to be gone.
constexpr int kEndedRunWaitMs = 10000;
// The pause before the first slow restart; each next one doubles it.
constexpr std::chrono::seconds kFirstSlowPause{30};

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
    LogError("考试机重新启动后很快又遇到致命错误（连续" + std::to_string(next) + "次），将放慢重新启动");
  }
  const int failed =
      StartDetachedProcess(GetProgramPath(), RestartArguments(GetCurrentProcessId(), next), GetProgramDir());
  if (failed != 0) {
    LogError("考试机未能重新启动: " + std::string(std::strerror(failed)));
    return;
  }
  LogError("考试机已重新启动，本进程结束");
  CloseLogFile();
  std::_Exit(kExitAfterRestart);
}

// The process of that id is a run of this very program that started before
// this one: the run this one follows, not a process that got its id since.
bool IsEarlierRunOfThisProgram(ProcessId pid) {
  const ProcessId self = GetCurrentProcessId();
  const std::string program = ProcessPath(self);
  const std::uint64_t started = ProcessStartTicks(pid);
  return pid != self && !program.empty() && ProcessPath(pid) == program && started != 0 &&
         started < ProcessStartTicks(self);
}

}  // namespace

RestartOrder ReadRestartOrder(int argc, const char* const* argv) {
  RestartOrder order;
  long after = 0;
  long inARow = 0;
  if (argc != 4 || std::strcmp(argv[1], kRestartArgument) != 0 || !ReadNumber(argv[2], &after) ||
      !ReadNumber(argv[3], &inARow) || after <= 0 || after > UINT32_MAX || inARow < 0 || inARow > kLastRestart) {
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
  return quick ? std::min(thisRun.inARow + 1, kLastRestart) : 1;
}

ComingBack ComingBackAfter(int inARow) {
  if (inARow <= kMaxQuickRestarts) return {};
  if (inARow >= kLastRestart) return {true, std::chrono::seconds(0)};
  return {true, kFirstSlowPause * (1 << (inARow - kMaxQuickRestarts - 1))};
}

void WaitForEarlierRun(const RestartOrder& thisRun) {
  if (thisRun.after == 0) return;
  const std::string pid = std::to_string(thisRun.after);
  LogInfo("考试机在致命错误后重新启动，等待上一进程结束: " + pid);
  // The handle holds on to the process whatever becomes of its id, so the
  // checks below and the end speak of one process.
  ProcessHandle earlier = ProcessHandle::Open(static_cast<pid_t>(thisRun.after));
  if (!earlier.valid()) {
    // Gone already, or none to be had: then it is only waited for.
    if (!WaitProcess(thisRun.after, kEarlierRunWaitMs)) LogError("上一进程仍未结束");
    return;
  }
  if (earlier.WaitForEnd(kEarlierRunWaitMs)) return;
  if (!IsEarlierRunOfThisProgram(thisRun.after)) {
    LogError("进程" + pid + "不是本程序先前的进程，不结束它");
    return;
  }
  LogError("上一进程迟迟未结束，将其结束: " + pid);
  earlier.Terminate();
  if (!earlier.WaitForEnd(kEndedRunWaitMs)) LogError("上一进程仍未结束");
}

RestartOrder ComeBack(const RestartOrder& thisRun) {
  const ComingBack how = ComingBackAfter(thisRun.inARow);
  if (!how.notice) return thisRun;
  const bool waitsForTheTeacher = how.pause.count() == 0;
  LogError("考试程序多次异常退出（连续" + std::to_string(thisRun.inARow) + "次），提示学生举手告知监考老师" +
           (waitsForTheTeacher ? "，等待监考老师重新启动" : "，" + std::to_string(how.pause.count()) + "秒后重新启动"));
  if (!(new CRestartNoticeWnd(how.pause))->ShowModal()) {
    LogError("提示窗口未能显示");
    // Never at once: a page that always dies would have the program spin.
    std::this_thread::sleep_for(waitsForTheTeacher ? ComingBackAfter(kLastRestart - 1).pause : how.pause);
  } else if (waitsForTheTeacher) {
    LogInfo("考试机由监考老师重新启动");
  }
  if (!waitsForTheTeacher) {
    LogInfo("考试机在等待后重新启动");
    return thisRun;
  }
  return {thisRun.after, 0};
}

void RestartOnFatalError(const RestartOrder& thisRun) {
  const auto started = std::chrono::steady_clock::now();
  web::SetFatalErrorHandler(
      [thisRun, started](const std::string& text) { RestartAfterFatalError(thisRun, started, text); });
}
