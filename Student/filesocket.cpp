#include "Student/filesocket.h"

#include "Student/daylog.h"
#include "base/threadsafety.h"
#include "platform/net/sock.h"

std::atomic<int> m_tcpFileSocket{net::kNoSocket};

namespace {

// The socket closed last and why: a transfer cut on this side asks for it
// once its send or its wait failed, to log the cut for what it was.
struct LastClosed {
  Mutex lock;
  int fd GUARDED_BY(lock) = net::kNoSocket;
  std::string why GUARDED_BY(lock);
};

LastClosed& TheLastClosed() {
  static LastClosed* last = new LastClosed();  // lives until the process ends, as its threads may
  return *last;
}

void CloseGivenUp(int old, const std::string& why) {
  LogInfo("close m_tcpFileSocket sock->" + std::to_string(old) + " (" + why + ")");
  {
    LastClosed& last = TheLastClosed();
    MutexLock g(last.lock);
    last.fd = old;
    last.why = why;
  }
  // Whoever closes it has given up on its transfer (a new command channel,
  // the next transfer, the end of the program): bytes still queued must not
  // go on by themselves and be stored after the student stopped waiting.
  net::DropUnsentOnClose(old);
  net::Shutdown(old);
  net::Close(old);
}

}  // namespace

void UseFileSocket(int fd) {
  {
    // The number is taken again: what was said of the old socket is not
    // said of this one.
    LastClosed& last = TheLastClosed();
    MutexLock g(last.lock);
    if (last.fd == fd) last.fd = net::kNoSocket;
  }
  m_tcpFileSocket = fd;
}

void CloseFileSocket(const std::string& why) {
  const int old = m_tcpFileSocket.exchange(net::kNoSocket);
  if (old != net::kNoSocket) CloseGivenUp(old, why);
}

void GiveUpFileSocket(int fd, const std::string& why) {
  if (fd != net::kNoSocket && m_tcpFileSocket.compare_exchange_strong(fd, net::kNoSocket)) CloseGivenUp(fd, why);
}

std::string WhyFileSocketClosed(int fd) {
  if (fd == net::kNoSocket || m_tcpFileSocket.load() == fd) return "";
  LastClosed& last = TheLastClosed();
  MutexLock g(last.lock);
  return last.fd == fd ? last.why : "";
}
