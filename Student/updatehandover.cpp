/*
 * Hands the machine over to the updater: the agent is told to close, the updater is started, and a
 * thread watches the version file for its running flag. The outcome reaches the main window as a
 * posted message.
 */
#include "Student/updatehandover.h"

#include <chrono>

#include "Student/clientmsg.h"
#include "Student/daylog.h"
#include "Student/fileutil.h"
#include "Student/sessionstate.h"
#include "Student/versionini.h"
#include "base/ownedthreads.h"
#include "platform/net/sock.h"
#include "platform/win/process.h"
#include "platform/win/site.h"
#include "protocol/discovery.h"

namespace {

void TellAgentToClose() {
  int fd = net::UdpSocket();
  if (fd == net::kNoSocket) return;
  // One datagram without an answer: a failure is not noticed, and the update goes on.
  const std::string order(proto::kWakeUpClose);
  net::SendDatagram(fd, order.data(), order.size(), "127.0.0.1", proto::kWakeUpPort);
  net::Close(fd);
}

void WaitForUpdater(std::stop_token stop, int seconds) {
  // Two looks a second: 30 seconds make 60 looks.
  for (int i = 0; i < seconds * 2; ++i) {
    if (ReadVersionIni("running", "update", "0") == "1") {
      ::PostMessage(g_hStudentMainWnd, kWmClient, Mt_UpdaterRunning, 0);
      return;
    }
    // When stopped, the thread ends without posting either message.
    if (!PauseUnlessStopped(stop, std::chrono::milliseconds(500))) return;
  }
  LogError("the updater did not report that it runs within " + std::to_string(seconds) + " s");
  ::PostMessage(g_hStudentMainWnd, kWmClient, Mt_UpdateFailed, 0);
}

}  // namespace

int UpdaterWaitSeconds() { return SiteSettingInt("updater_wait_seconds", 30); }

void StartUpdater(OwnedThreads& threads) {
  TellAgentToClose();
  const std::string updater = GetModuleDir() + "/Vidura";
  int rc = StartDetachedProcess(updater, {}, GetModuleDir());
  if (rc == 0)
    LogInfo("run vidura.exe");
  else
    LogError("run vidura.exe failed, error " + std::to_string(rc));
  // Runs after a failed start too, so the main window still gets its message once the wait is
  // over.
  threads.Start([seconds = UpdaterWaitSeconds()](std::stop_token stop) { WaitForUpdater(stop, seconds); });
}
