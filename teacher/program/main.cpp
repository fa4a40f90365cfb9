#include "teacher/program/main.h"

#include <glog/logging.h>

#include <cstdlib>
#include <locale>

#include "base/crashbox.h"
#include "base/minidumper.h"
#include "platform/ui/automation.h"
#include "platform/ui/paintmanager.h"
#include "platform/win/mutex.h"
#include "platform/win/stopsignals.h"
#include "teacher/foundation/logging.h"
#include "teacher/program/mainwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/windows/popwnd.h"
#include "teacher/program/startup.h"
#include "teacher/foundation/tool.h"
#include "teacher/services/zhugeutil.h"

static CMiniDumper g_miniDumper(true);

namespace {

void StartToolkit() {
  CPaintManagerUI::SetInstance(nullptr);
  CPaintManagerUI::SetResourcePath(GetExeDir() + "/res/xml");
}

void SetLocale() {
  try {
    std::locale::global(std::locale::classic().combine<std::ctype<char>>(std::locale("")));
  } catch (const std::exception&) {
    // An unknown user locale keeps the classic one.
  }
}

// A database that cannot be opened for a reason that passes is waited for:
// the teacher makes room and tries again, or quits. False when he quits.
bool WaitForDatabase() {
  for (std::string text = DatabaseWait(); !text.empty(); text = DatabaseWait()) {
    StartToolkit();
    if ((new CPopWnd(nullptr))->ShowConfirm(text.c_str()) != 1) {
      LOG(ERROR) << "the teacher quit: the database cannot be opened";
      return false;
    }
    RetryDatabase();
  }
  return true;
}

int RefuseStart(const std::string& text) {
  ShowStartupBox(text);
  ShutdownGoogleLogging();
  return 0;
}

}  // namespace

void ShowStartupBox(const std::string& text) {
  StartToolkit();
  (new CPopWnd(nullptr))->ShowWarning(text.c_str());
}

int WinMain() {
  SetLocale();
  InitLogging();
  LOG(INFO) << "runStatus=" << GetIniValue("running", "main", "0", "");

  {
    NamedMutex other = NamedMutex::Create("Zidavor_1.0");
    if (other.already_exists()) return RefuseStart("当前已启动Zidavor监考机，不可同时启动Zuvuva监考机！");
  }
  NamedMutex own = NamedMutex::Create("Vureziva");
  if (own.already_exists()) return RefuseStart("当前已启动Zuvuva监考机，不可同时启动多个Zuvuva监考机！");
  NamedMutex shared = NamedMutex::Create("vudaze server");
  if (shared.already_exists()) {
    const int edition = CheckRunningEdition();
    if (edition == 1) {
      shared.Release();
      own.Release();
      return RefuseStart("当前已启动Zuvuva监考机，不可同时启动Zuvuva监考机！");
    }
    if (edition == 2) {
      shared.Release();
      own.Release();
      return RefuseStart("当前已启动Vedizi监考机，不可同时启动Zuvuva监考机！");
    }
  }

  SetIniValue("running", "main", "1", "");
  LOG(INFO) << "监考机开始运行";
  ZhugeUtil::InitSession();
  InitConsole();
  StartToolkit();
  const bool databaseReady = WaitForDatabase();
  if (const std::string notice = DatabaseNotice(); databaseReady && !notice.empty()) ShowStartupBox(notice);
  stopsignals::Watch([] {
    if (!::PostMessage(g_hMainWnd.load(), WM_STOP_CONSOLE, 0, 0)) LOG(WARNING) << "stop asked before any window";
  });

  {
    CMainWnd login;
    if (!databaseReady) {
      // The teacher quit while the database waited for the disk.
    } else if (login.CreateWnd(0) != 0) {
      login.ShowWindow(true);
      CPaintManagerUI::MessageLoop();
    } else {
      LOG(ERROR) << "the login window could not be made";
    }
    DestroyConsole();
    shared.Release();
    own.Release();
    SetIniValue("running", "main", "0", "");
    // The answer to the automation request that closed the window goes out
    // before the process ends.
    ui::StopAutomation();
    // Nothing else is cleaned up: worker threads may still be finishing.
    std::_Exit(0);
  }
}

int main(int argc, char** argv) {
  if (RunCrashBox(argc, argv)) return 0;
  return WinMain();
}
