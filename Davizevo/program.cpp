/*
 * Brings the services up, pumps window messages on the calling thread and takes the services down
 * again. Shutdown travels through the hidden window: kShutDown ends the manager and destroys the
 * window, WM_DESTROY posts the quit message, and that ends the loop. The day log is opened before
 * the other services and closed after them, because the steps between write to it.
 */
#include "Davizevo/program.h"

#include <glog/logging.h>

#include <memory>

#include "Davizevo/daylog.h"
#include "Davizevo/evaluatemanager.h"
#include "Davizevo/pingwrapper.h"
#include "Davizevo/settings.h"
#include "base/curlmulti.h"
#include "platform/win/win.h"

namespace {

constexpr UINT kPeerNotify = WM_USER + 1;  // 1025 to the console
constexpr UINT kShutDown = WM_USER + 2;    // 1026 to the own window

LRESULT WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_DESTROY:
      LogInfo("WM_DESTROY::退出程序!");
      PostQuitMessage(0);
      return 0;
    case kShutDown:
      // The manager was given this window's handle, so it is ended while the window still exists.
      EvaluateManager::GetInstance().Destroy();
      DestroyWindow(hwnd);
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void SetUpLibraryLog() {
  google::InitGoogleLogging("Davizevo");
  // The web client's lines belong in the day log, and nowhere else.
  for (auto severity : {google::GLOG_INFO, google::GLOG_WARNING, google::GLOG_ERROR, google::GLOG_FATAL}) {
    google::SetLogDestination(severity, "");
  }
  RouteLibraryLogToDayLog();
}

}  // namespace

int RunScoringProcess(const std::string& commandLine) {
  const std::string dir = GetProgramDir();
  OpenDayLog(dir);
  SetUpLibraryLog();
  StartArgs args = ParseStartArgs(commandLine);
  EvaluateManager& manager = EvaluateManager::GetInstance();
  if (args.given) LogInfo("监考机传递的命令行参数：" + commandLine);

  HWND own = CreateMessageWindow(WndProc);
  if (own == 0) {
    CloseDayLog();
    return 0;
  }
  if (args.consoleWnd != 0) PostMessage(args.consoleWnd, kPeerNotify, 1, static_cast<LPARAM>(own));
  LogInfo("InitInstance::CreateWindow HWnd=" + std::to_string(own) + ", hMainWnd=" + std::to_string(args.consoleWnd));

  EngineSettings engines = ReadEngineSettings(dir + "/setting.ini");
  LogInfo(DescribeEngineSettings(engines));
  SiteKeys keys = ReadSiteKeys();
  // Handed to the log before the manager gets the keys, so that the log knows them before a
  // service using them can write a line.
  AddLogSecret(keys.appKey);
  AddLogSecret(keys.secretKey);

  EvaluateManager::Options options;
  options.programDir = dir;
  options.port = args.port;
  options.consoleWnd = args.consoleWnd;
  options.ownWnd = own;
  options.engines = engines;
  options.keys = keys;
  manager.Configure(options);
  manager.Init();
  auto web = std::make_unique<CCurlMulti>();

  CPingWrapper& ping = CPingWrapper::GetInstance();
  ping.SetWakeUp([] {
    // The ping thread runs independently of the scoring object, so there may be no instance at
    // this moment.
    if (CVoxemEvaluate* scoring = CVoxemEvaluate::Instance()) scoring->WakeUp();
  });
  if (ping.Init(keys.pingHost.c_str())) ping.Start();

  if (!manager.ConnectConsole()) {
    if (args.consoleWnd != 0) PostMessage(args.consoleWnd, kPeerNotify, 0, 0);
    manager.Destroy();
    // WndProc answers with PostQuitMessage, so the loop below ends and the common exit path runs.
    // Destroy is then called a second time and has to tolerate that.
    DestroyWindow(own);
  }
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  LogInfo("评分进程退出");
  // The loop also ends without the console's request (the link gave up):
  // the manager's threads are ended here then.
  manager.Destroy();
  // Released after the manager, whose web calls have callbacks that point back to it.
  web.reset();
  CloseDayLog();
  return 0;
}
