#include "pcclient/Update/updater.h"

#include <chrono>
#include <thread>

#include "pcclient/Update/consolestate.h"
#include "pcclient/Update/mainwnd.h"
#include "pcclient/Update/stagedinstall.h"
#include "pcclient/Update/unzip.h"
#include "pcclient/Update/updaterfolder.h"
#include "pcclient/common/helpers.h"
#include "pcclient/common/processlog.h"
#include "platform/ui/messagebox.h"
#include "platform/win/mutex.h"

namespace vidura {

namespace {

using smallprog::LogError;
using smallprog::LogInfo;
using smallprog::ReadIniString;
using smallprog::WriteIniString;

constexpr const char* kInstanceLock = "vudaze server update";
constexpr const char* kTip = "提示";
constexpr int kUnzipRetries = 6;
constexpr auto kRetryPause = std::chrono::milliseconds(1000);

void StartToolkit() {
  CPaintManagerUI::SetInstance(nullptr);
  CPaintManagerUI::SetResourcePath(UpdaterDir() + "/res/xml");
}

// The unpacking and its retries; false when the last retry failed too.
bool UnzipWithRetries() {
  if (UnzipUpdatePackage()) return true;
  for (int retry = 1; retry <= kUnzipRetries; ++retry) {
    std::this_thread::sleep_for(kRetryPause);
    const bool ok = UnzipUpdatePackage();
    LogInfo("正在重试，次数->" + IntToString(retry) + " 结果->" + (ok ? "ok" : "not ok"));
    if (ok) return true;
  }
  return false;
}

// The failure box, shown by the window's thread (the one with a message
// loop) while this thread waits for it.
void ShowFailure(CMainWnd* window) {
  auto show = [] { MessageBox(0, "更新失败", kTip, MB_OK | MB_ICONERROR); };
  if (window == nullptr || !RunOnWindowThread(window->GetHWND(), show)) show();
}

void RestartConsole(const char* line) {
  LogInfo(line);
  if (StartConsole()) WaitUntilConsoleRuns();
}

}  // namespace

void OpenUpdateLog() {
  const std::string folder = UpdaterDir() + "/logs";
  smallprog::CreateMultiDir(folder);
  smallprog::OpenProcessLog(folder + "/update.teacher.log", false);
}

int UpdateThreadProc(CMainWnd* window) {
  LogInfo("更新程序打开，等待主程序关闭");
  if (!NeedUpdate()) {
    LogInfo("检测不需要更新");
  } else {
    LogInfo("检测需要更新");
    WaitUntilConsoleEnded();
    if (UnzipWithRetries()) {
      UpdateCurrentVersion();
      RestartConsole("更新成功，打开主程序");
    } else {
      LogError("更新失败");
      ShowFailure(window);
      if (HasUnfinishedMove(UpdaterDir())) {
        // Old files that could not be put back: no console is started on a
        // folder that mixes two versions.
        LogError("更新失败，旧文件未能全部还原，不打开主程序");
      } else {
        // Nothing of the package stayed: the old console is whole.
        RestartConsole("更新失败，打开原主程序");
      }
    }
  }
  LogInfo("更新程序关闭");
  if (window != nullptr) window->CloseWhenDone();
  return 0;
}

bool NeedUpdate() {
  const std::string current = ReadIniString("current", "vureziva", "", VersionIniPath());
  const std::string pending = ReadIniString("update", "vureziva", "", VersionIniPath());
  return !current.empty() && !pending.empty() && current != pending;
}

bool UnzipUpdatePackage() {
  const std::string folder = UpdaterDir();
  return UnzipToDir(folder + "/update/teacher.zip", folder);
}

void UpdateCurrentVersion() {
  const std::string version = ReadIniString("update", "vureziva", "2.2.0", VersionIniPath());
  WriteIniString("current", "vureziva", version, VersionIniPath());
  LogInfo("修改当前版本号 [current] vureziva:" + version);
}

std::string IntToString(int value) { return std::to_string(value); }

int WinMain() {
  UpdaterDir();  // before anything could move the program
  NamedMutex instance = NamedMutex::Create(kInstanceLock);
  if (instance.already_exists()) {
    StartToolkit();
    MessageBox(0, "更新程序已经打开", kTip, MB_OK);
    return 0;
  }
  WriteIniString("running", "update", "1", VersionIniPath());
  OpenUpdateLog();
  StartToolkit();

  auto* window = new CMainWnd;  // deletes itself when its window is gone
  if (window->Create(0, window->GetWindowClassName(), UI_WNDSTYLE_FRAME, 0) == 0) {
    // Without its skin the window cannot be made; the update goes on all the same.
    LogError("更新窗口创建失败");
    UpdateThreadProc(nullptr);
  } else {
    window->ShowWindow(true, true);
    std::thread update(UpdateThreadProc, window);
    CPaintManagerUI::MessageLoop();
    update.join();  // done already: only the update thread closes the window
  }

  WriteIniString("running", "update", "0", VersionIniPath());
  smallprog::CloseProcessLog();
  instance.Release();
  return 0;
}

}  // namespace vidura
