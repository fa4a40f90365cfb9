#include "base/crashbox.h"

#include <cstdlib>
#include <cstring>

#include "platform/crash/crash.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/paintmanager.h"
#include "platform/win/paths.h"

namespace {

// The caption a box gets when its owner gives none.
constexpr const char* kDefaultCaption = "错误";

void ShowBox(const char* text) {
  CPaintManagerUI::SetInstance(nullptr);
  // Without a screen and without a test to answer it, nobody could ever
  // close the box, and the crashed process would wait for it for good.
  const char* automation = std::getenv("UI_AUTOMATION");
  if (CPaintManagerUI::IsHeadless() && (automation == nullptr || *automation == '\0')) return;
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
