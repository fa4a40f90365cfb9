#include "teacher/browser/localproxy.h"

#include <glog/logging.h>

#include <atomic>

#include "platform/net/sock.h"
#include "teacher/browser/cefconsultwnd.h"
#include "teacher/network/examroomstate.h"
#include "teacher/foundation/tool.h"

namespace {

std::atomic<ProcessId> g_reviewProxy{0};

std::string Joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

}  // namespace

int FindFreePort(int first, int last) {
  int socket = net::TcpSocket();
  int port = first;
  for (; port <= last; ++port) {
    if (socket != net::kNoSocket && net::Bind(socket, "0.0.0.0", port)) {
      LOG(INFO) << "找到可用端口:" << port;
      net::Close(socket);
      return port;
    }
    LOG(ERROR) << "代理端口绑定失败，查找下一个";
  }
  if (socket != net::kNoSocket) net::Close(socket);
  return last;
}

int FindProxyPort() { return FindFreePort(kProxyFirstPort, kProxyLastPort); }

std::vector<std::string> ProxyCommand(const std::string& folder, int port) {
  return {folder + "/" + kProxyProgram, "-H", "0.0.0.0", "-p", std::to_string(port)};
}

ProcessId StartLocalProxy(const std::string& folder, int port) {
  std::vector<std::string> command = ProxyCommand(folder, port);
  const std::string program = command.front();
  command.erase(command.begin());
  const ProcessId pid = SpawnProcess(program, command);
  if (pid != 0) {
    LOG(INFO) << "代理启动成功！"
              << " " << program << " " << Joined(command);
  } else {
    LOG(ERROR) << "代理启动失败！code=" << errno;
  }
  return pid;
}

void terminateProcessTree(ProcessId program) {
  if (program == 0) return;
  KillProcessTree(program);
  // Ended once the process is gone; our own child is reaped here.
  if (WaitProcess(program, 5000)) {
    LOG(INFO) << "终止成功！";
  } else {
    LOG(ERROR) << "终止失败！";
  }
}

void StartReviewProxy() {
  // A proxy left running by an earlier review goes first: its port is free
  // again for this one, and no student is sent to it any more.
  EndReviewProxy();
  const int port = FindProxyPort();
  g_proxyPort = port;
  g_reviewProxy = StartLocalProxy(GetExeDir(), port);
}

void EndReviewProxy() {
  const ProcessId pid = g_reviewProxy.exchange(0);
  if (pid != 0) terminateProcessTree(pid);
}

ProcessId ReviewProxyProcess() { return g_reviewProxy.load(); }

UINT RunReviewWithProxy(HWND parent, bool defaultOp, const std::function<bool(UINT)>& endsProxy) {
  StartReviewProxy();
  UINT result = 0;
  {
    CCefConsultWnd review;
    if (review.CreateWnd(parent, defaultOp) != 0) result = review.ShowModal();
  }
  // Only a review the teacher closed himself (1) may have students still
  // working through its proxy; one whose page failed (2) or whose window
  // never came (0) has ended for everybody.
  if (result != 1 || (endsProxy && endsProxy(result))) {
    EndReviewProxy();
  } else {
    LOG(INFO) << "review closed with " << result << ", its proxy keeps running on port " << g_proxyPort.load();
  }
  return result;
}
