#include "pcclient/Wakerly/clientlauncher.h"

#include <string>
#include <system_error>

#include "pcclient/common/helpers.h"
#include "pcclient/common/processlog.h"
#include "platform/win/mutex.h"
#include "platform/win/process.h"

namespace wakerly {

void StartClientUnlessRunning(bool logAlreadyRunning) {
  // Only a probe: taking the mutex, even for a moment, could make a client
  // starting in that instant believe another one runs.
  if (NamedMutexExists(kClientMutex)) {
    if (logAlreadyRunning) smallprog::LogInfo("vevidaz.exe already run");
    return;
  }
  const std::string path = smallprog::GetModuleDir() + "/" + kClientProgram;
  smallprog::LogInfo("vevidaz.exe path: " + path);
  const int err = StartDetachedProcess(path, {});
  if (err != 0) {
    smallprog::LogError(" run vevidaz.exe fail! error " + std::to_string(err) + ": " +
                        std::generic_category().message(err));
    return;
  }
  smallprog::LogInfo(" run vevidaz.exe success");
}

}  // namespace wakerly
