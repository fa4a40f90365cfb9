/*
 * Wraps Linux IPv4 socket calls so that failures come back as plain return values, with the errno
 * of most of them kept in a per-thread variable. Stream transfers loop over single sends and
 * receives, which repeat a call broken off by a signal. The bounded send alternates non-blocking
 * writes with looks at the unacknowledged byte count and the TCP state, to tell a slow peer from a
 * stalled one. Process lookup goes from an address pair to a socket inode, then to a process
 * holding that inode. The poller keeps an eventfd in its own epoll set, so another thread can end
 * a wait.
 */
#include "platform/net/sock.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace net {

namespace {

// A call that succeeds does not clear this, so the value means something only right after a call
// that reported failure.
thread_local int t_lastError = 0;

// Call it straight after the failed system call, before anything else can change errno. Functions
// that answer bool write "return Fail(), false": the error is stored and the -1 dropped.
int Fail() {
  t_lastError = errno;
  return -1;
}

bool MakeAddress(const std::string& ip, int port, sockaddr_in* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sin_family = AF_INET;
  // The cast keeps the low 16 bits, so 65537 would become port 1: callers must pass 0 to 65535.
  addr->sin_port = htons(static_cast<uint16_t>(port));
  if (ip.empty()) {
    addr->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  // Only 1 means success: inet_pton answers 0 for text that is not dotted IPv4. Host names are not
  // looked up.
  return inet_pton(AF_INET, ip.c_str(), &addr->sin_addr) == 1;
}

std::string DottedText(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool SetIntOption(int fd, int level, int name, int value) {
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) return Fail(), false;
  return true;
}

bool SetTimeout(int fd, int name, int ms) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 us. The kernel takes 0 ms as no time limit, not as an immediate
  // return.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, name, &tv, sizeof tv) != 0) return Fail(), false;
  return true;
}

// "0100007F:1B58" as /proc/net/tcp writes an IPv4 address and port.
std::string ProcAddress(const sockaddr_in& a) {
  char text[32];
  std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr),
                static_cast<unsigned>(ntohs(a.sin_port)));
  return text;
}

constexpr const char* kAnyState = "";
// The state column is the kernel's TCP state number in hex: 0A is 10, a listening socket.
constexpr const char* kListenState = "0A";

// Inode of the socket whose local and remote addresses are the given ones
// (and whose state is the given one, unless kAnyState).
unsigned long FindSocketInode(const std::string& local, const std::string& remote,
                              const std::string& wantedState = kAnyState) {
  // Read afresh for each lookup. This table lists IPv4 sockets only, and when it cannot be opened
  // the loop never runs and the answer is 0, "not found".
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column titles
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, loc, rem, state, queues, timer, retr, uid, timeout;
    unsigned long inode = 0;
    // Columns are split at white space, and paired values joined by a colon count as one, which
    // makes the inode the tenth. The order of the names must follow the table's.
    fields >> slot >> loc >> rem >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    if (loc == local && rem == remote && (wantedState.empty() || state == wantedState)) return inode;
  }
  return 0;
}

// Whether the process holds the socket of that inode among its files.
bool HoldsSocketInode(unsigned long pid, unsigned long inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(fdDir.c_str());
  // Also the answer when the process has ended meanwhile or its descriptors may not be read by
  // this user.
  if (!fds) return false;
  bool held = false;
  while (dirent* fdEntry = readdir(fds)) {
    char target[64] = {};
    std::string link = fdDir + "/" + fdEntry->d_name;
    // readlink writes no terminator, so the text is built from its length n. Entries that are no
    // links, such as "." and "..", fail here and are passed over.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && wanted == std::string(target, static_cast<size_t>(n))) {
      held = true;
      break;
    }
  }
  closedir(fds);
  return held;
}

// Tries the processes in the order /proc lists them and stops at the first holder. For a socket
// shared after a fork, that order decides which process is named.
uint32_t FindInodeOwner(unsigned long inode) {
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  uint32_t owner = 0;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    // Keeps only names that are numbers throughout: "self" parses to 0, and a name like "12ab"
    // stops before its end.
    if (pid == 0 || *end != '\0') continue;
    if (HoldsSocketInode(pid, inode)) {
      owner = static_cast<uint32_t>(pid);
      break;
    }
  }
  closedir(proc);
  return owner;
}

}  // namespace

int LastError() { return t_lastError; }

void SetLastError(int err) { t_lastError = err; }

std::string ErrorText(int err) { return std::strerror(err); }

int TcpSocket() {
  // Close-on-exec keeps the socket out of programs the process starts, which would otherwise hold
  // the connection open after Close here.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? Fail() : fd;
}

int UdpSocket() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return fd < 0 ? Fail() : fd;
}

bool SetReuseAddress(int fd) { return SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1); }
bool SetBroadcast(int fd) { return SetIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1); }
bool SetPacketInfo(int fd) { return SetIntOption(fd, IPPROTO_IP, IP_PKTINFO, 1); }
bool SetSendTimeout(int fd, int ms) { return SetTimeout(fd, SO_SNDTIMEO, ms); }
bool SetRecvTimeout(int fd, int ms) { return SetTimeout(fd, SO_RCVTIMEO, ms); }

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(), false;
  return true;
}

bool SetKeepAlive(int fd, int idleSeconds, int intervalSeconds, int probes) {
  // Idle 10 s with 3 probes 5 s apart gives (10 + 5 * 3) * 1000 = 25000 ms, so unacknowledged data
  // fails after the same time as a silent idle peer.
  const int silentMs = (idleSeconds + intervalSeconds * probes) * 1000;
  return SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) && SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds) &&
         SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds) &&
         SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, probes) &&
         SetIntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, silentMs);
}

bool Bind(int fd, const std::string& ip, int port) {
  sockaddr_in addr;
  if (!MakeAddress(ip == "0.0.0.0" ? "" : ip, port, &addr)) {
    // Bad address text sets no errno in inet_pton, so the error is given by hand.
    t_lastError = EINVAL;
    return false;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fail(), false;
  return true;
}

bool Listen(int fd) {
  if (::listen(fd, SOMAXCONN) != 0) return Fail(), false;
  return true;
}

int Accept(int fd, std::string* peerIp, int* peerPort) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int s;
  do {
    s = ::accept4(fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) return Fail();
  if (peerIp) *peerIp = DottedText(addr.sin_addr);
  if (peerPort) *peerPort = ntohs(addr.sin_port);
  return s;
}

bool Connect(int fd, const std::string& ip, int port) {
  sockaddr_in addr;
  if (!MakeAddress(ip, port, &addr)) {
    t_lastError = EINVAL;
    return false;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fail(), false;
  return true;
}

// Starts the connect in non-blocking mode, waits for the socket to become writable, then asks the
// socket for the outcome. Nothing here closes fd or cancels an attempt that timed out: fd remains
// the caller's to close.
bool ConnectWithin(int fd, const std::string& ip, int port, int ms) {
  sockaddr_in addr;
  if (!MakeAddress(ip, port, &addr)) {
    t_lastError = EINVAL;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(), false;
  int error = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = errno;
    // A connect interrupted by a signal goes on in the background, so it is waited for just like
    // one in progress.
    if (error == EINPROGRESS || error == EINTR) {
      using Clock = std::chrono::steady_clock;
      // The end is fixed once, so signals do not lengthen the wait: with 3000 ms, an interruption
      // after 1200 ms leaves 1800 ms for the next poll.
      const auto due = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
      int r = 0;
      do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        // Clamped because poll takes a negative time as no limit.
        r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
      } while (r < 0 && errno == EINTR);
      socklen_t len = sizeof error;
      // error still holds the code from connect here. Each way out must replace it: a time-out,
      // the outcome read from SO_ERROR (0 once connected), or the errno of the failed call.
      if (r == 0) {
        error = ETIMEDOUT;
      } else if (r < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        error = errno;
      }
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  if (error != 0) {
    t_lastError = error;
    return false;
  }
  return true;
}

// After a Bind to port 0 this tells which port the kernel chose.
int LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Fail();
  return ntohs(addr.sin_port);
}

long Send(int fd, const void* data, size_t size) {
  if (fd < 0) {
    t_lastError = EBADF;
    return -1;
  }
  ssize_t n;
  do {
    n = ::send(fd, data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? Fail() : static_cast<long>(n);
}

long SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // A send may take only part: of 10 bytes, 4 taken leaves 6 to send from p + 4. Size 0 makes no
    // call and answers 0.
    long n = Send(fd, p + done, size - done);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(size);
}

namespace {

// The longest a bounded send sleeps before it tries again and looks
// whether the peer acknowledged bytes, closed the connection or is done
// with it: the socket is reported writable only once a good part of its
// buffer is free, which on a slow link takes far longer, while a send takes
// bytes as soon as any room is made.
constexpr int kMoveCheckMs = 100;

// poll also reports errors and hang-ups unasked, so true does not promise room. The caller ignores
// the answer and lets its next send find out.
bool WaitWritable(int fd, int ms) {
  pollfd p{fd, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// The peer of the TCP connection fd closed it in order (a socket that
// cannot tell, or a reset, which the next send reports, answers false).
bool PeerHasClosed(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_CLOSE_WAIT;
}

}  // namespace

long SendAllWithin(int fd, const void* data, size_t size, int stallMs, const std::function<bool()>& giveUp) {
  using Clock = std::chrono::steady_clock;
  // A negative stallMs counts as 0, which gives up the first time the socket takes nothing and no
  // acknowledgement shows.
  const auto stall = std::chrono::milliseconds(std::max(stallMs, 0));
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  auto lastMove = Clock::now();
  long queued = UnsentBytes(fd);  // -1 where the socket cannot tell
  while (done < size) {
    // The caller's word first: it knows why the peer is done (a peer that
    // says so and then closes has both seen here by the next look).
    if (giveUp && giveUp()) {
      t_lastError = ECANCELED;
      return -1;
    }
    // Asked before every write: a kernel takes bytes into a connection its
    // peer closed as long as there is room, and they would count as moves.
    if (PeerHasClosed(fd)) {
      t_lastError = EPIPE;
      return -1;
    }
    const long n = SendWithoutWaiting(fd, p + done, size - done);
    if (n < 0) return -1;
    const auto now = Clock::now();
    if (n > 0) {
      done += static_cast<size_t>(n);
      lastMove = now;
      // The new bytes raise the queue, so the mark for later comparisons is taken again after
      // them.
      queued = UnsentBytes(fd);
      continue;
    }
    const long left = UnsentBytes(fd);
    // A shorter queue means the peer acknowledged bytes: from 5000 down to 4200 is 800 bytes of
    // progress though none could be written. Both counts must be known, or a -1 after 5000 would
    // pass for progress.
    if (left >= 0 && queued >= 0 && left < queued) lastMove = now;
    queued = left;
    const auto idle = now - lastMove;
    if (idle >= stall) {
      t_lastError = ETIMEDOUT;
      return -1;
    }
    // The cast drops fractions of a millisecond, and the added 1 keeps the last wait from being 0
    // and spinning. With a stall of 1000 ms, idle 970 waits 31 ms, while idle 200 waits only the
    // 100 ms of kMoveCheckMs.
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(stall - idle).count();
    WaitWritable(fd, static_cast<int>(std::min<long long>(rest + 1, kMoveCheckMs)));
  }
  return static_cast<long>(size);
}

long SendWithoutWaiting(int fd, const void* data, size_t size) {
  if (fd < 0) {
    t_lastError = EBADF;
    return -1;
  }
  ssize_t n;
  do {
    // MSG_DONTWAIT applies to this call alone, so the descriptor keeps its blocking mode for its
    // other users.
    n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return n < 0 ? Fail() : static_cast<long>(n);
}

long Recv(int fd, void* data, size_t size) {
  if (fd < 0) {
    t_lastError = EBADF;
    return -1;
  }
  ssize_t n;
  do {
    n = ::recv(fd, data, size, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? Fail() : static_cast<long>(n);
}

long UnsentBytes(int fd) {
  int queued = 0;
  // The count covers bytes in flight as well as bytes not yet sent, so it falls only when the peer
  // acknowledges. SendAllWithin relies on that.
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return Fail();
  return queued;
}

PeerEnd PeerEndOf(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) {
    Fail();
    return PeerEnd::kReset;
  }
  // States entered by this side's own shutdown, such as FIN_WAIT1, fall under the default and
  // count as open.
  switch (info.tcpi_state) {
    case TCP_CLOSE_WAIT:
      return PeerEnd::kClosed;
    case TCP_CLOSE:
      return PeerEnd::kReset;
    default:
      return PeerEnd::kOpen;
  }
}

bool DropUnsentOnClose(int fd) {
  linger l{};
  // Lingering switched on with a time of 0 makes close send a reset. Setting it sends nothing by
  // itself.
  l.l_onoff = 1;
  l.l_linger = 0;
  return ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0;
}

long RecvWithoutWaiting(int fd, void* data, size_t size) {
  if (fd < 0) {
    t_lastError = EBADF;
    return -1;
  }
  ssize_t n;
  do {
    n = ::recv(fd, data, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kNothingYet;
  return n < 0 ? Fail() : static_cast<long>(n);
}

long RecvFull(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    long n = Recv(fd, p + done, size - done);
    // A close before size bytes also gives -1, but stores no errno. The bytes already received are
    // in data, and their number is not reported.
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(size);
}

bool WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

void Shutdown(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

bool RecvDatagram(int fd, size_t maxSize, Datagram* out) {
  // Sized in full before iov takes its pointer, and not resized until recvmsg is done, since that
  // could move the storage. On a false answer it is still maxSize long.
  out->data.assign(maxSize, 0);
  sockaddr_in from{};
  iovec iov{out->data.data(), maxSize};
  char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(fd, &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(), false;
  // A shut-down datagram socket reports an empty datagram from nowhere.
  if (n == 0 && msg.msg_namelen == 0) return false;
  out->data.resize(static_cast<size_t>(n));
  out->fromIp = DottedText(from.sin_addr);
  out->fromPort = ntohs(from.sin_port);
  // With maxSize 1500, a datagram of 2000 bytes gives 1500 bytes and this flag; the other 500 are
  // gone.
  out->truncated = (msg.msg_flags & MSG_TRUNC) != 0;
  out->localIp.clear();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      // Copied out because the control bytes need not be aligned for in_pktinfo.
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      // The local address of the interface, also for a datagram sent to a
      // broadcast address (ipi_addr would be the broadcast address itself,
      // which no answer can leave from).
      out->localIp = DottedText(info.ipi_spec_dst);
    }
  }
  return true;
}

long SendDatagram(int fd, const void* data, size_t size, const std::string& toIp, int toPort,
                  const std::string& fromIp) {
  sockaddr_in to;
  if (!MakeAddress(toIp, toPort, &to)) {
    t_lastError = EINVAL;
    return -1;
  }
  iovec iov{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_name = &to;
  msg.msg_namelen = sizeof to;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  in_pktinfo info{};
  // Without a usable fromIp no control data is attached and the kernel picks the source address by
  // its routes.
  if (!fromIp.empty() && inet_pton(AF_INET, fromIp.c_str(), &info.ipi_spec_dst) == 1) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // CMSG_FIRSTHDR reads msg_control and msg_controllen, so both must be set before it.
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof info);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
  }
  ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  return n < 0 ? Fail() : static_cast<long>(n);
}

bool IsLoopbackIp(const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  return (ntohl(a.s_addr) >> 24) == IN_LOOPBACKNET;
}

// A loopback connection has two rows in the table, one for each end. With this end on port 8000
// and the peer on 50000, the row wanted is local 50000, remote 8000.
uint32_t PeerProcessId(int fd) {
  sockaddr_in self{}, peer{};
  socklen_t len = sizeof self;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) return 0;
  len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return 0;
  // The other end's socket has the peer's address as its local one.
  unsigned long inode = FindSocketInode(ProcAddress(peer), ProcAddress(self));
  return inode == 0 ? 0 : FindInodeOwner(inode);
}

bool ListensOn(uint32_t pid, const std::string& ip, int port) {
  sockaddr_in at{};
  if (pid == 0 || !MakeAddress(ip, port, &at)) return false;
  // A listening socket's row has an all-zero remote address and port. The local address must match
  // as bound: a socket bound to every address is not found by asking for 127.0.0.1.
  sockaddr_in nowhere{};
  unsigned long inode = FindSocketInode(ProcAddress(at), ProcAddress(nowhere), kListenState);
  return inode != 0 && HoldsSocketInode(pid, inode);
}

Poller::Poller() {
  epfd_ = epoll_create1(EPOLL_CLOEXEC);
  // Non-blocking, because Wait reads until the counter is empty and would otherwise hang on the
  // last read.
  wakefd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epfd_ >= 0 && wakefd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    // Keys given to Add must differ from this one, or their events would be taken for a wake-up.
    ev.data.u64 = kWakeKey;
    epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
  }
}

Poller::~Poller() {
  if (epfd_ >= 0) ::close(epfd_);
  if (wakefd_ >= 0) ::close(wakefd_);
}

bool Poller::Add(int fd, uint64_t key) {
  epoll_event ev{};
  // Without EPOLLET, input left unread is reported again by the next Wait.
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.u64 = key;
  if (epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) != 0) return Fail(), false;
  return true;
}

bool Poller::WatchWritable(int fd, uint64_t key, bool on) {
  epoll_event ev{};
  // A change replaces the whole mask and the key, so both are given in full each time.
  ev.events = EPOLLIN | EPOLLRDHUP | (on ? EPOLLOUT : 0u);
  ev.data.u64 = key;
  if (epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev) != 0) return Fail(), false;
  return true;
}

void Poller::Remove(int fd) {
  // Call it while fd is still open, as epoll_ctl needs a live descriptor.
  if (fd >= 0) epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
}

std::vector<Poller::Event> Poller::Wait(int timeoutMs) {
  epoll_event events[64];
  // At most 64 events come back, and descriptors still ready beyond those are left for later
  // calls. A failure or a signal gives -1, so the list is empty as after a time-out.
  int n = epoll_wait(epfd_, events, 64, timeoutMs);
  std::vector<Event> ready;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kWakeKey) {
      uint64_t count;
      while (::read(wakefd_, &count, sizeof count) > 0) {
      }
    }
    const uint32_t e = events[i].events;
    // An error sets both flags, so an owner waiting in either direction makes its call and learns
    // of it.
    ready.push_back({events[i].data.u64, (e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0,
                     (e & (EPOLLOUT | EPOLLERR)) != 0});
  }
  return ready;
}

void Poller::Wake() {
  uint64_t one = 1;
  // Wakes before the next Wait add up in the counter and show as one event. A full counter refuses
  // the write, but then a wake-up is already pending.
  ssize_t n = ::write(wakefd_, &one, sizeof one);
  (void)n;
}

}  // namespace net
