#include "pcclient/Wakerly/agent.h"

#include "pcclient/Wakerly/autorun.h"
#include "pcclient/Wakerly/udplistener.h"
#include "pcclient/common/helpers.h"
#include "pcclient/common/processlog.h"
#include "platform/win/mutex.h"
#include "platform/win/site.h"
#include "protocol/discovery.h"

namespace wakerly {

int AgentMain(int /*argc*/, char** /*argv*/) {
  smallprog::OpenDayLog(smallprog::GetModuleDir() + "/" + smallprog::kAgentLogFolder);
  smallprog::LogInfo("------------Wakerly--------------");
  NamedMutex instance = NamedMutex::Create(kAgentMutex);
  if (instance.already_exists()) {
    smallprog::LogInfo("wakerly client already run!");
    return 0;
  }
  RegisterAutoRun();
  // The port is fixed by the console; the setting lets several agents run
  // side by side on one test machine.
  RunUdpListener(SiteSettingInt("wake_port", proto::kWakeUpPort));
  instance.Release();
  return 0;
}

}  // namespace wakerly
