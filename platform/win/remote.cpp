#include "platform/win/remote.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/win/paths.h"
#include "platform/win/window.h"

// Requests on the socket, one after another on a connection, each answered
// before the next is read:
//   request: u32 magic, u32 op, u64 hwnd, u32 msg, u32 timeout_ms, u64 wParam,
//            i64 lParam, u64 dwData, u32 data length, then the data bytes
//   reply:   u32 ok, i64 result
// Both ends are processes of one user on one machine, so fields are in the
// machine's own byte order.
namespace {

constexpr std::uint32_t kMagic = 0x4E49574Bu;
constexpr std::uint32_t kMaxCopyData = 64u << 20;

enum Op : std::uint32_t { kPost = 1, kSend = 2, kIsWindow = 3 };

struct Request {
  std::uint32_t op = 0;
  std::uint64_t hwnd = 0;
  std::uint32_t msg = 0;
  std::uint32_t timeout_ms = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  std::uint64_t dw_data = 0;
  // The bytes of a WM_COPYDATA: the caller's own while calling, the
  // connection's buffer while serving.
  const char* data = nullptr;
  std::uint32_t size = 0;
};

constexpr std::size_t kHeaderSize = 4 + 4 + 8 + 4 + 4 + 8 + 8 + 8 + 4;
constexpr std::size_t kReplySize = 4 + 8;

template <class T>
void Put(char*& p, T v) {
  std::memcpy(p, &v, sizeof v);
  p += sizeof v;
}

template <class T>
T Get(const char*& p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  p += sizeof v;
  return v;
}

using Clock = std::chrono::steady_clock;

// Reads exactly n bytes before the deadline. What is there already is read
// without a wait.
bool ReadFull(int fd, char* buf, std::size_t n, const Clock::time_point& deadline) {
  while (n > 0) {
    ssize_t got = recv(fd, buf, n, MSG_DONTWAIT);
    if (got > 0) {
      buf += got;
      n -= static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
  }
  return true;
}

bool WriteFull(int fd, const char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t put = send(fd, buf, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    buf += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

std::string SocketDir() {
  std::string base = UserRuntimeBase();
  if (base.empty()) return "";
  std::string dir = base + "/vudaze-win";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return "";
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return "";
  return dir;
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

bool PeerIsOurUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

unsigned PeerProcessId(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  return static_cast<unsigned>(cred.pid);
}

// ---- Serving ----------------------------------------------------------------

// The requests of one connection as they arrive: whatever the socket holds
// is read at once, so a request and its bytes usually take one read.
class RequestReader {
 public:
  explicit RequestReader(int fd) : fd_(fd), buf_(64 * 1024) {}

  // The next request; its data points into this reader until the next call.
  bool Next(Request* req) {
    Consume();
    if (!Fill(kHeaderSize)) return false;
    const char* p = buf_.data() + start_;
    if (Get<std::uint32_t>(p) != kMagic) return false;
    req->op = Get<std::uint32_t>(p);
    req->hwnd = Get<std::uint64_t>(p);
    req->msg = Get<std::uint32_t>(p);
    req->timeout_ms = Get<std::uint32_t>(p);
    req->wparam = Get<std::uint64_t>(p);
    req->lparam = Get<std::int64_t>(p);
    req->dw_data = Get<std::uint64_t>(p);
    req->size = Get<std::uint32_t>(p);
    if (req->size > kMaxCopyData || !Fill(kHeaderSize + req->size)) return false;
    req->data = buf_.data() + start_ + kHeaderSize;
    used_ = kHeaderSize + req->size;
    return true;
  }

 private:
  // Drops the request handed out last.
  void Consume() {
    start_ += used_;
    used_ = 0;
    if (start_ == end_) start_ = end_ = 0;
  }
  // Reads until n bytes from start_ on are in the buffer.
  bool Fill(std::size_t n) {
    if (buf_.size() < n) {
      std::vector<char> bigger(n);
      std::memcpy(bigger.data(), buf_.data() + start_, end_ - start_);
      buf_.swap(bigger);
      end_ -= start_;
      start_ = 0;
    } else if (buf_.size() - start_ < n) {
      std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    while (end_ - start_ < n) {
      ssize_t got = read(fd_, buf_.data() + end_, buf_.size() - end_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      end_ += static_cast<std::size_t>(got);
    }
    return true;
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t start_ = 0, end_ = 0, used_ = 0;
};

bool WriteReply(int fd, bool ok, std::int64_t result) {
  char buf[kReplySize];
  char* p = buf;
  Put<std::uint32_t>(p, ok ? 1 : 0);
  Put<std::int64_t>(p, result);
  return WriteFull(fd, buf, sizeof buf);
}

// Requests between being read and being answered. A post is answered after
// it is queued, and the window may end the process as soon as it handles it:
// the process then waits (briefly) for those answers before it goes, so the
// poster is not told that a delivered post failed.
std::atomic<int> g_unanswered{0};

using Answer = std::function<void(bool ok, std::int64_t result)>;

// Carries out one request against our own windows and answers it through
// answer, exactly once. Returns when the window is done with the request's
// bytes.
void Serve(const Request& req, const Answer& answer) {
  HWND hwnd = req.hwnd;
  // Only handles of this process are served; anything else would let a peer
  // bounce messages on to third processes.
  if (HandleProcessId(hwnd) != GetCurrentProcessId()) return answer(false, 0);
  switch (req.op) {
    case kPost: {
      // The poster waits for the answer, not for the window's thread to wake.
      win_queue::HoldWakes();
      bool ok = PostMessage(hwnd, req.msg, req.wparam, req.lparam);
      answer(ok, 0);
      win_queue::ReleaseWakes();
      return;
    }
    case kIsWindow:
      return answer(IsWindow(hwnd), 0);
    case kSend: {
      // The window's thread answers as soon as the procedure returns.
      auto reply = [&answer](bool ok, std::intptr_t result) { answer(ok, result); };
      if (req.msg == WM_COPYDATA) {
        COPYDATASTRUCT cds;
        cds.dwData = req.dw_data;
        cds.cbData = req.size;
        cds.lpData = req.size == 0 ? nullptr : const_cast<char*>(req.data);
        win_queue::SendWithReply(hwnd, req.msg, req.wparam, reinterpret_cast<LPARAM>(&cds), req.timeout_ms, reply);
      } else {
        win_queue::SendWithReply(hwnd, req.msg, req.wparam, req.lparam, req.timeout_ms, reply);
      }
      return;
    }
    default:
      return answer(false, 0);
  }
}

void ServeConnection(int fd) {
  win_queue::SetRemoteSender(PeerProcessId(fd));
  RequestReader reader(fd);
  Request req;
  std::atomic<bool> written{true};
  const Answer answer = [fd, &written](bool ok, std::int64_t result) {
    written = WriteReply(fd, ok, result);
    --g_unanswered;
  };
  while (written && reader.Next(&req)) {
    ++g_unanswered;
    Serve(req, answer);
  }
  close(fd);
}

void AcceptLoop(int listen_fd) {
  while (true) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    if (!PeerIsOurUser(fd)) {
      close(fd);
      continue;
    }
    std::thread(ServeConnection, fd).detach();
  }
}

// Removes sockets left by processes that ended without cleaning up (killed or
// crashed). Only old files are touched, so that a process that just started
// under a reused id keeps its new socket.
void SweepStaleSockets(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  time_t now = time(nullptr);
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    if (pid == 0 || !end || std::strcmp(end, ".sock") != 0) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && now - st.st_mtime > 60) unlink(path.c_str());
  }
  closedir(d);
}

std::string g_socket_path;  // set once by the listener start

void RemoveSocket() {
  if (!g_socket_path.empty()) unlink(g_socket_path.c_str());
}

// At exit: no new connections can start (the socket is gone); answers being
// written get up to a second.
void FinishAnswers() {
  RemoveSocket();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (g_unanswered.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- Calling ------------------------------------------------------------------

// Connections of this thread to other processes, kept for the next call so
// that one thread's posts to a process arrive in the order they were made.
struct Connection {
  int fd = -1;
  unsigned receive_timeout_ms = 0;  // as set on the socket; 0: none
};

struct Connections {
  std::unordered_map<DWORD, Connection> kept;
  ~Connections() {
    for (auto& [pid, c] : kept) close(c.fd);
  }
  void Drop(DWORD pid) {
    auto it = kept.find(pid);
    if (it == kept.end()) return;
    close(it->second.fd);
    kept.erase(it);
  }
};

thread_local Connections t_connections;

int Connect(DWORD pid) {
  sockaddr_un addr;
  if (!FillAddress(WindowSocketPath(pid), &addr)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !PeerIsOurUser(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The kept connection to pid, or a new one (fd -1 when none can be made);
// *kept tells which.
Connection* ConnectionTo(DWORD pid, bool* kept) {
  auto it = t_connections.kept.find(pid);
  *kept = it != t_connections.kept.end();
  if (*kept) return &it->second;
  int fd = Connect(pid);
  if (fd < 0) return nullptr;
  Connection& c = t_connections.kept[pid];
  c.fd = fd;
  return &c;
}

// The answer for a thread that no send can reach (it has no windows): one
// blocking read, bounded by the socket's receive time-out.
bool ReadReplyWithoutWindows(Connection* c, char* reply, unsigned timeout_ms) {
  if (c->receive_timeout_ms != timeout_ms) {
    timeval tv{static_cast<time_t>(timeout_ms / 1000), static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
    if (setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    c->receive_timeout_ms = timeout_ms;
  }
  ssize_t got;
  do {
    got = recv(c->fd, reply, kReplySize, MSG_WAITALL);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(kReplySize);
}

// Writes the request in one call, header and bytes together.
bool WriteRequest(int fd, const Request& req) {
  char head[kHeaderSize];
  char* p = head;
  Put<std::uint32_t>(p, kMagic);
  Put<std::uint32_t>(p, req.op);
  Put<std::uint64_t>(p, req.hwnd);
  Put<std::uint32_t>(p, req.msg);
  Put<std::uint32_t>(p, req.timeout_ms);
  Put<std::uint64_t>(p, req.wparam);
  Put<std::int64_t>(p, req.lparam);
  Put<std::uint64_t>(p, req.dw_data);
  Put<std::uint32_t>(p, req.size);
  iovec parts[2] = {{head, sizeof head}, {const_cast<char*>(req.data), req.size}};
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = req.size == 0 ? 1 : 2;
  std::size_t left = sizeof head + req.size;
  while (left > 0) {
    ssize_t put = sendmsg(fd, &m, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    left -= static_cast<std::size_t>(put);
    // A short write: move past what went out.
    while (put > 0 && m.msg_iovlen > 0) {
      std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(put), m.msg_iov->iov_len);
      m.msg_iov->iov_base = static_cast<char*>(m.msg_iov->iov_base) + n;
      m.msg_iov->iov_len -= n;
      put -= static_cast<ssize_t>(n);
      if (m.msg_iov->iov_len == 0) {
        ++m.msg_iov;
        --m.msg_iovlen;
      }
    }
  }
  return true;
}

// Waits until the answer starts to arrive, answering sends made to this
// thread's windows meanwhile (the peer may be sending to us in its handler).
bool AwaitReply(int fd, const Clock::time_point* deadline) {
  bool drained = false;
  bool answered = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) break;
    int wait_ms = win_queue::BoundWait(static_cast<int>(left));
    pollfd p[2] = {{fd, POLLIN, 0}, {win_queue::WakeFd(), POLLIN, 0}};
    int r = poll(p, 2, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (p[0].revents) {
      answered = true;
      break;
    }
    // Without a wake descriptor the sends are looked for after each slice.
    if (p[1].revents || p[1].fd < 0) {
      win_queue::AnswerSends();
      drained = true;
    }
  }
  // The drain may have taken a wake meant for a post: the loop that runs
  // after this call must look at its queue again.
  if (drained) win_queue::Rewake();
  return answered;
}

bool Call(const Request& req, unsigned timeout_ms, std::int64_t* result) {
  DWORD pid = HandleProcessId(req.hwnd);
  if (pid == 0 || pid == GetCurrentProcessId()) return false;
  if (req.size > kMaxCopyData) return false;
  bool kept = false;
  Connection* c = ConnectionTo(pid, &kept);
  if (!c) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool written = WriteRequest(c->fd, req);
  if (!written && kept) {
    // The process the kept connection led to has ended (nothing was read
    // of the request): one more try reaches whoever listens there now.
    t_connections.Drop(pid);
    c = ConnectionTo(pid, &kept);
    written = c && WriteRequest(c->fd, req);
  }
  char reply[kReplySize];
  bool answered = written && (win_queue::HasWindows()
                                  ? AwaitReply(c->fd, &deadline) && ReadFull(c->fd, reply, sizeof reply, deadline)
                                  : ReadReplyWithoutWindows(c, reply, timeout_ms));
  if (!answered) {
    // A late answer would be taken for the next call's: start afresh.
    t_connections.Drop(pid);
    return false;
  }
  const char* r = reply;
  bool ok = Get<std::uint32_t>(r) != 0;
  std::int64_t value = Get<std::int64_t>(r);
  if (result) *result = value;
  return ok;
}

}  // namespace

std::string WindowSocketPath(unsigned pid) {
  std::string dir = SocketDir();
  if (dir.empty()) return "";
  return dir + "/" + std::to_string(pid) + ".sock";
}

bool StartWindowListener() {
  static std::once_flag once;
  static bool listening = false;
  std::call_once(once, [] {
    std::string path = WindowSocketPath(static_cast<unsigned>(getpid()));
    sockaddr_un addr;
    if (!FillAddress(path, &addr)) return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A file of our own process id can only be left over from a process that
    // had this id before and is gone.
    unlink(path.c_str());
    mode_t old_mask = umask(077);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 64) != 0) {
      close(fd);
      return;
    }
    g_socket_path = path;
    SweepStaleSockets(SocketDir());
    std::atexit(FinishAnswers);
    std::thread(AcceptLoop, fd).detach();
    listening = true;
  });
  return listening;
}

namespace win_remote {

bool Post(std::uint64_t hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  Request req;
  req.op = kPost;
  req.hwnd = hwnd;
  req.msg = msg;
  req.wparam = wParam;
  req.lparam = lParam;
  return Call(req, kRemoteSendTimeoutMs, nullptr);
}

bool Send(std::uint64_t hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam,
          const COPYDATASTRUCT* cds, unsigned timeout_ms, std::intptr_t* result) {
  Request req;
  req.op = kSend;
  req.hwnd = hwnd;
  req.msg = msg;
  req.timeout_ms = timeout_ms;
  req.wparam = wParam;
  req.lparam = lParam;
  if (cds) {
    req.lparam = 0;
    req.dw_data = cds->dwData;
    if (cds->cbData > 0) {
      if (!cds->lpData) return false;
      req.data = static_cast<const char*>(cds->lpData);
      req.size = cds->cbData;
    }
  }
  std::int64_t value = 0;
  bool ok = Call(req, timeout_ms, &value);
  if (ok && result) *result = static_cast<std::intptr_t>(value);
  return ok;
}

bool IsWindow(std::uint64_t hwnd) {
  Request req;
  req.op = kIsWindow;
  req.hwnd = hwnd;
  return Call(req, kRemoteSendTimeoutMs, nullptr);
}

}  // namespace win_remote
