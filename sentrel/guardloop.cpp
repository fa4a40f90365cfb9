#include "sentrel/guardloop.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win/profile.h"
#include "sentrel/failurerounds.h"
#include "sentrel/sessionstart.h"
#include "sentrel/sessionwatch.h"

namespace sentrel {

namespace {

// [PROGRAM] CMD of config.ini: the agent's command line, at most 199 bytes.
std::string AgentCommandLine(const std::string& configPath) {
  char buffer[200] = {};
  GetPrivateProfileString("PROGRAM", "CMD", "", buffer, sizeof buffer, configPath.c_str());
  return buffer;
}

// Starts the agent and keeps it as the guarded process; false when nothing
// was started. The round's log lines go through rounds.
bool StartAgent(KeepAlive& service, const std::string& agentPath, const std::string& commandLine, FailureRounds& rounds,
                UserSession* session) {
  std::vector<std::string> lines;
  ProcessHandle agent = StartProcessInActiveSession(agentPath, commandLine, service.sessions, &lines, session);
  if (!agent.valid()) {
    // A stop cut the round short: nothing failed.
    if (!service.running) return false;
    lines.push_back("创建进程失败失败");
    lines.push_back("被守护进程退出");
    rounds.Failed(lines);
    return false;
  }
  rounds.Started(lines);
  service.guarded.Hold(std::move(agent));
  // A stop that came while the agent was starting found nothing to end.
  if (!service.running) service.guarded.Terminate();
  return true;
}

// Waits until the agent ends, and ends it once the session it was started
// for has ended; then releases it. A lookup given up on its bounds is
// logged once for each run of such failures.
void WaitForAgent(KeepAlive& service, const UserSession& session) {
  bool ended = false;
  int lastError = 0;
  while (!service.guarded.WaitForEnd(service.sessionCheckMs)) {
    if (ended || !service.running) continue;
    int err = 0;
    const bool sessionEnded = SessionHasEnded(service.sessions, session, &err);
    if (err != lastError && !BoundedLookupFailure(err).empty()) service.log.Write(BoundedLookupFailure(err));
    lastError = err;
    if (!sessionEnded) continue;
    service.log.Write("登录会话已结束，结束被守护进程，会话ID为：" + session.id);
    service.guarded.Terminate();
    ended = true;
  }
  service.guarded.WaitAndRelease();
}

}  // namespace

void GuardAgentLoop(KeepAlive& service) {
  const std::string configPath = service.folder + "/config.ini";
  std::error_code ec;
  if (!std::filesystem::exists(configPath, ec)) service.log.Write("配置文件不存在");
  const std::string commandLine = AgentCommandLine(configPath);
  const std::string agentPath = service.folder + "/" + kAgentProgram;
  service.log.Write("active path=" + agentPath);
  FailureRounds rounds(service.log);
  while (service.running) {
    UserSession session;
    if (StartAgent(service, agentPath, commandLine, rounds, &session)) {
      WaitForAgent(service, session);
      service.log.Write("被守护进程退出");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(service.restartPauseMs));
  }
  rounds.Finish();
}

}  // namespace sentrel
