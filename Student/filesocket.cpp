#include "Student/filesocket.h"

#include <string>

#include "Student/daylog.h"
#include "platform/net/sock.h"

std::atomic<int> m_tcpFileSocket{net::kNoSocket};

void CloseFileSocket() {
  int old = m_tcpFileSocket.exchange(net::kNoSocket);
  if (old == net::kNoSocket) return;
  LogInfo("close m_tcpFileSocket sock->" + std::to_string(old));
  // Whoever closes it has given up on its transfer (a new command channel,
  // the next transfer, the end of the program): bytes still queued must not
  // go on by themselves and be stored after the student stopped waiting.
  net::DropUnsentOnClose(old);
  net::Shutdown(old);
  net::Close(old);
}
