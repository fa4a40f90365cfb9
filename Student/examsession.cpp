#include "Student/examsession.h"

#include "Student/daylog.h"
#include "Student/popwnd1.h"
#include "Student/recordwnd1.h"
#include "Student/socketclient.h"

namespace {

// The box answers 1 when its button is pressed.
UINT NotAvailable(CPaintManagerUI& owner, const std::string& what) {
  LogInfo(what + " not available in this build");
  return (new CPopWnd1(owner.GetRoot()))->ShowWarning(what + "暂不可用");
}

}  // namespace

ExamSessionWindows& TheExamSessionWindows() {
  static ExamSessionWindows windows{
      [](CPaintManagerUI& pm, StudentSession&) { return NotAvailable(pm, "设备检测"); },
      [](CPaintManagerUI& pm, StudentSession&) { return NotAvailable(pm, "考试窗口"); },
      [](CPaintManagerUI& pm, StudentSession&) { return NotAvailable(pm, "成绩查阅"); },
  };
  return windows;
}

HWND OpenSessionWindow() {
  if (g_hRecordWnd != 0) return g_hRecordWnd;
  return g_hExamWnd.load();
}
