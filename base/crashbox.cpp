#include "base/crashbox.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/crash/crash.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/paintmanager.h"
#include "platform/win/paths.h"

namespace {

// The caption a box gets when its owner gives none.
constexpr const char* kDefaultCaption = "错误";

// The box answers automation on a socket of its own beside the one it
// inherited: that one still belongs to the crashed program (or, for the
// scoring process, to the console that started it).
bool MoveAutomationAside() {
  const char* inherited = std::getenv("UI_AUTOMATION");
  if (inherited == nullptr || *inherited == '\0') return false;
  setenv("UI_AUTOMATION", (std::string(inherited) + ".box").c_str(), 1);
  return true;
}

void ShowBox(const char* text) {
  const bool automated = MoveAutomationAside();
  CPaintManagerUI::SetInstance(nullptr);
  // Without a screen and without a test to answer it, nobody could ever
  // close the box, and the crashed process would wait for it for good.
  if (CPaintManagerUI::IsHeadless() && !automated) return;
  CPaintManagerUI::SetResourcePath(GetProgramDir() + "/res/xml");
  MessageBox(0, text, kDefaultCaption, MB_OK);
}

}  // namespace

bool RunCrashBox(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kCrashBoxArgument) == 0) {
    ShowBox(argv[2]);
    return true;
  }
  SetCrashBoxArgument(kCrashBoxArgument);
  return false;
}
