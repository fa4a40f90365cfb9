#include "Student/studentapp.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Student/cefbrowserapp.h"
#include "Student/consultwnd.h"
#include "Student/daylog.h"
#include "Student/examsession.h"
#include "Student/examwnd.h"
#include "Student/fatalrestart.h"
#include "Student/fileutil.h"
#include "Student/mainwnd.h"
#include "Student/popwnd1.h"
#include "Student/probeserver.h"
#include "Student/proxysettings.h"
#include "Student/recordwnd1.h"
#include "Student/socketclient.h"
#include "Student/versionini.h"
#include "platform/crash/endsignals.h"
#include "platform/power/power.h"
#include "platform/ui/automation.h"
#include "platform/ui/paintmanager.h"
#include "platform/win/mutex.h"
#include "platform/win/process.h"
#include "platform/win/window.h"

const char* const kOtherEditionText = "当前已启动Vedizi考试机，不可同时启动Zuvuva考试机";

namespace {

// The reachability probe of the start; joined before the process ends.
std::jthread& ProbeThread() {
  static std::jthread probe;
  return probe;
}

void PrepareSession() {
  OpenLogFile();
  LogInfo("----------------------CStudentApp--------------------------");
  LogInfo("log init successfully.");
  // A signal that ends the client is in its log before the client goes.
  endsignals::Watch([](int, const std::string& name) { LogError("收到信号" + name + "，程序结束"); });
  SetIeProxy(0);
  ProbeThread() = std::jthread(ProbeServerThread);
  // The screen saver and sleep stay away while the client runs.
  InhibitIdleAndSleep("Vevidaz", "exam in progress");
  LogInfo("SystemParametersInfo successfully.");
  LogInfo("SetThreadExecutionState successfully.");
  InitSockets();
  LogInfo("finish socket init");
}

void StartToolkit() {
  CPaintManagerUI::SetInstance(nullptr);
  CPaintManagerUI::SetResourcePath(GetModuleDir() + "/res/xml");
}

void StartAgent() {
  if (NamedMutexExists("auto_qel")) {
    LogInfo("Wakerly.exe already run!");
    return;
  }
  const std::string agent = GetModuleDir() + "/Wakerly";
  if (!FileExists(agent)) {
    LogInfo("没有找到Wakerly.exe文件！ run Wakerly.exe fail!");
    return;
  }
  StartDetachedProcess(agent, {}, GetModuleDir());
  LogInfo("run Wakerly.exe success");
}

[[noreturn]] void EndProcess(NamedMutex& own) {
  ProbeThread().request_stop();
  if (ProbeThread().joinable()) ProbeThread().join();
  own.Release();
  LogInfo("close hObject");
  LogInfo("程序结束");
  WriteVersionIni("running", "main", "0");
  ReleaseIdleAndSleep();
  CloseLogFile();
  CleanupSockets();
  ui::StopAutomation();
  std::_Exit(0);
}

// Another run of this very program that still runs. A run being ended
// (killed) no longer shows its program once its main thread is gone, while
// its other threads, which keep its files open, are still being torn down.
bool AnotherRunIsRunning() {
  const ProcessId self = GetCurrentProcessId();
  const std::string program = ProcessPath(self);
  if (program.empty()) return false;
  for (ProcessId pid : FindProcessIds(ProcessName(self), true)) {
    if (ProcessPath(pid) == program) return true;
  }
  return false;
}

// The client's lock may still be held for a moment by the run before this
// one: by the run a fatal error ended, which started this one, or by one
// that was killed just before this one was started by hand. This run waits
// for it. A copy of this edition that runs, or another edition's client
// (the flag says this edition was not running), gets one look.
NamedMutex TakeClientLock(const RestartOrder& restart, const std::string& runStatus) {
  NamedMutex own = NamedMutex::Create("vudaze client");
  if (!own.already_exists()) return own;
  if (restart.after == 0) {
    if (runStatus == "0") return own;
    if (AnotherRunIsRunning()) {
      LogInfo("考试机已在运行，本进程结束");
      return own;
    }
    LogInfo("考试机的单实例锁仍被占用，等待上一进程结束");
  }
  const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (own.already_exists() && std::chrono::steady_clock::now() < due) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    own = NamedMutex::Create("vudaze client");
  }
  if (own.already_exists()) LogError("考试机的单实例锁仍被占用，本进程结束");
  return own;
}

}  // namespace

int RunStudentApp(int argc, const char* const* argv) {
  const RestartOrder restart = ReadRestartOrder(argc, argv);
  PrepareSession();
  WaitForEarlierRun(restart);
  const std::string runStatus = ReadVersionIni("running", "main", "0");
  LogInfo("runStatus=" + runStatus);
  NamedMutex own = TakeClientLock(restart, runStatus);
  const bool existed = own.already_exists();
  WriteVersionIni("running", "main", "1");
  LogInfo("考试机开始运行");
  if (existed) {
    if (runStatus == "0") {
      StartToolkit();
      (new CPopWnd1(nullptr))->ShowWarning(kOtherEditionText);
      WriteVersionIni("running", "main", "0");
      LogInfo("考试机停止运行");
    }
    CloseLogFile();
    return 0;
  }
  StartToolkit();
  LogInfo("CStudentApp::InitInstance successfully");
  StartAgent();
  const RestartOrder goOn = ComeBack(restart);
  RestartOnFatalError(goOn);
  CCefBrowserApp::Start(GetModuleDir() + "/logs/cef.log");
  TheExamSessionWindows().runDeviceTest = RunDeviceTest;
  TheExamSessionWindows().runExam = CExamWnd::Run;
  TheExamSessionWindows().runConsult = CConsultWnd::Run;
  auto* main = new CMainWnd(TheStudentSession());
  if (!main->CreateWnd(0)) {
    LogError("the main window could not be made");
    EndProcess(own);
  }
  LogInfo("create win finish");
  main->ShowWindow(true);
  LogInfo("show win finish");
  CPaintManagerUI::MessageLoop();
  EndProcess(own);
}
