#include "pcclient/Wakerly/autorun.h"

#include "pcclient/common/helpers.h"
#include "pcclient/common/processlog.h"
#include "platform/win/autostart.h"
#include "platform/win/paths.h"

namespace wakerly {

namespace {

constexpr const char* kEntryName = "AppName";
constexpr const char* kAutoArgument = "-auto";

bool IsRegistered() { return smallprog::ReadIniString("Register", "Register", "0", "") == "1"; }

}  // namespace

bool RegisterAutoRun() {
  if (IsRegistered()) {
    smallprog::LogInfo("registered already!");
    return false;
  }
  switch (WriteAutostartEntry(kEntryName, {GetProgramPath(), kAutoArgument})) {
    case AutostartResult::kNoFolder:
      smallprog::LogError("func[RegOpenKeyEx] can not open!");
      return false;
    case AutostartResult::kWriteFailed:
      smallprog::LogError("func[RegSetValueEx] can not register!");
      return false;
    case AutostartResult::kWritten:
      break;
  }
  smallprog::LogInfo("auto run with windows success!");
  smallprog::WriteIniString("Register", "Register", "1", "");
  return true;
}

}  // namespace wakerly
