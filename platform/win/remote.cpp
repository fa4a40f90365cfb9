#include "platform/win/remote.h"

#include <dirent.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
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
//   request: u32 magic, u32 op, u64 hwnd, u32 msg, u32 timeout_ms,
//            i64 deadline (the caller's, in nanoseconds of the monotonic
//            clock, which processes of one machine share), u64 wParam,
//            i64 lParam, u64 dwData, u32 data length, then the data bytes
//   reply:   u32 ok, i64 result
// A caller sends nothing more on a connection while its request waits for
// its answer.
// Both ends are processes of one user on one machine, so fields are in the
// machine's own byte order.
namespace {

constexpr std::uint32_t kMagic = 0x4E49574Bu;
constexpr std::uint32_t kMaxCopyData = 64u << 20;

// kRescue asks the process to take its waiting connections back from busy
// threads (see RescueWaitingConnections); it has no answer.
enum Op : std::uint32_t { kPost = 1, kSend = 2, kIsWindow = 3, kRescue = 4 };

struct Request {
  std::uint32_t op = 0;
  std::uint64_t hwnd = 0;
  std::uint32_t msg = 0;
  std::uint32_t timeout_ms = 0;
  std::int64_t deadline_ns = 0;
  std::uint64_t wparam = 0;
  std::int64_t lparam = 0;
  std::uint64_t dw_data = 0;
  // The bytes of a WM_COPYDATA: the caller's own while calling, the
  // connection's buffer while serving.
  const char* data = nullptr;
  std::uint32_t size = 0;
};

constexpr std::size_t kHeaderSize = 4 + 4 + 8 + 4 + 4 + 8 + 8 + 8 + 8 + 4;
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

// The requests of one connection as they arrive, read without waiting:
// whatever the socket holds is taken at once, so a request and its bytes
// usually take one read, and a request that arrives in pieces is completed
// by later reads.
class RequestReader {
 public:
  enum class Got { kRequest, kWaiting, kClosed };

  explicit RequestReader(int fd) : fd_(fd), buf_(4 * 1024) {}

  // The next request; its data points into this reader until the next call.
  // kClosed: the peer ended the connection or sent something that is not a
  // request.
  Got Next(Request* req) {
    Consume();
    while (true) {
      if (end_ - start_ >= kHeaderSize) {
        if (!ParseHeader(req)) return Got::kClosed;
        if (end_ - start_ >= kHeaderSize + req->size) {
          req->data = buf_.data() + start_ + kHeaderSize;
          used_ = kHeaderSize + req->size;
          return Got::kRequest;
        }
        MakeRoom(kHeaderSize + req->size);
      } else {
        MakeRoom(kHeaderSize);
      }
      ssize_t got = recv(fd_, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
      if (got > 0) {
        end_ += static_cast<std::size_t>(got);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Got::kWaiting;
      return Got::kClosed;
    }
  }

  // Nothing is buffered beyond the request handed out last.
  bool Drained() const { return start_ + used_ == end_; }

 private:
  bool ParseHeader(Request* req) const {
    const char* p = buf_.data() + start_;
    if (Get<std::uint32_t>(p) != kMagic) return false;
    req->op = Get<std::uint32_t>(p);
    req->hwnd = Get<std::uint64_t>(p);
    req->msg = Get<std::uint32_t>(p);
    req->timeout_ms = Get<std::uint32_t>(p);
    req->deadline_ns = Get<std::int64_t>(p);
    req->wparam = Get<std::uint64_t>(p);
    req->lparam = Get<std::int64_t>(p);
    req->dw_data = Get<std::uint64_t>(p);
    req->size = Get<std::uint32_t>(p);
    return req->size <= kMaxCopyData;
  }
  // Drops the request handed out last.
  void Consume() {
    start_ += used_;
    used_ = 0;
    if (start_ == end_) start_ = end_ = 0;
  }
  // Makes room for n bytes from start_ on.
  void MakeRoom(std::size_t n) {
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
  }

  int fd_;
  std::vector<char> buf_;
  std::size_t start_ = 0, end_ = 0, used_ = 0;
};

// One accepted connection of the window socket.
struct Connection {
  Connection(int descriptor, unsigned peer_pid, std::uint64_t connection_tag)
      : fd(descriptor), peer(peer_pid), tag(connection_tag), reader(descriptor) {}
  ~Connection() { close(fd); }

  const int fd;
  const unsigned peer;  // the process at the other end
  const std::uint64_t tag;
  std::mutex mu;  // held while its requests are read and served
  // Guarded by mu:
  unsigned owner = 0;  // the thread that serves it; 0: the socket's thread
  RequestReader reader;
  // Taken from a thread that did not look at its connections: it gets the
  // connection back once it has looked again.
  unsigned rescued_from = 0;
  std::uint64_t rescued_looks = 0;
  // A send of this connection waits for its answer (a caller sends nothing
  // more until then).
  std::atomic<bool> awaiting{false};
};

// Every connection by its tag; a reply still to be written keeps its
// connection (and descriptor) alive after it left here.
struct Connections {
  std::mutex mu;
  std::unordered_map<std::uint64_t, std::shared_ptr<Connection>> all;
  std::uint64_t next_tag = 1;
};

Connections& Served() {
  static Connections* connections = new Connections;
  return *connections;
}

std::shared_ptr<Connection> FindConnection(std::uint64_t tag) {
  Connections& c = Served();
  std::lock_guard<std::mutex> lock(c.mu);
  auto it = c.all.find(tag);
  return it == c.all.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Connection>> AllConnections() {
  Connections& c = Served();
  std::lock_guard<std::mutex> lock(c.mu);
  std::vector<std::shared_ptr<Connection>> out;
  out.reserve(c.all.size());
  for (auto& [tag, conn] : c.all) out.push_back(conn);
  return out;
}

// The socket's own thread: accepts connections and serves those no window's
// thread serves (new ones, ones of threads without windows, ones taken back
// from a busy thread).
constexpr std::uint64_t kListenTag = ~0ull;
constexpr std::uint64_t kStopTag = ~0ull - 1;

struct SocketThread {
  int epoll_fd = -1;
  int listen_fd = -1;
  int stop_fd = -1;
  pid_t pid = 0;
  std::thread thread;
};

SocketThread& Socket() {
  static SocketThread* socket_thread = new SocketThread;
  return *socket_thread;
}

void WatchBySocket(Connection& c) {
  epoll_event e{};
  e.events = EPOLLIN | EPOLLRDHUP;
  e.data.u64 = c.tag;
  epoll_ctl(Socket().epoll_fd, EPOLL_CTL_ADD, c.fd, &e);
  c.owner = 0;
}

// Takes the connection out of what its thread waits on. c.mu held.
void Detach(Connection& c) {
  if (c.owner == 0)
    epoll_ctl(Socket().epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
  else
    win_queue::Unwatch(c.owner, c.fd, c.tag);
}

// Hands the connection to thread tid, or to the socket's thread when tid
// cannot serve it. c.mu held, c detached.
void AttachTo(Connection& c, unsigned tid) {
  if (tid != 0 && win_queue::Watch(tid, c.fd, c.tag)) {
    c.owner = tid;
    return;
  }
  WatchBySocket(c);
}

// Ends a connection (the peer went, or broke the protocol). c.mu held.
void Drop(Connection& c) {
  Detach(c);
  Connections& all = Served();
  std::lock_guard<std::mutex> lock(all.mu);
  all.all.erase(c.tag);
}

// Writes the answer without waiting: a caller reads each answer before it
// asks again, so the socket always has room unless the peer stopped reading,
// and then the connection is ended rather than the thread blocked.
void Answer(Connection& c, bool ok, std::int64_t result) {
  char buf[kReplySize];
  char* p = buf;
  Put<std::uint32_t>(p, ok ? 1 : 0);
  Put<std::int64_t>(p, result);
  c.awaiting = false;
  ssize_t put;
  do {
    put = send(c.fd, buf, sizeof buf, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (put < 0 && errno == EINTR);
  // The reader then sees the end and drops the connection.
  if (put != static_cast<ssize_t>(sizeof buf)) shutdown(c.fd, SHUT_RDWR);
}

// The bytes of a WM_COPYDATA from another process, kept until the window's
// procedure has had them.
struct CopiedData {
  std::vector<char> bytes;
  COPYDATASTRUCT cds;
};

// When the caller stops waiting for a send: its own deadline, unless the
// clock it was read from is not ours (another time namespace); then the
// time-out counted from now.
Clock::time_point GiveUpTime(const Request& req) {
  if (req.timeout_ms == 0) return Clock::time_point::max();
  const auto now = Clock::now();
  const auto timeout = std::chrono::milliseconds(req.timeout_ms);
  const Clock::time_point deadline{std::chrono::nanoseconds(req.deadline_ns)};
  if (deadline > now - timeout && deadline <= now + timeout) return deadline;
  return now + timeout;
}

bool QueueRemoteSend(const std::shared_ptr<Connection>& conn, const Request& req) {
  std::shared_ptr<CopiedData> copy;
  LPARAM lparam = static_cast<LPARAM>(req.lparam);
  if (req.msg == WM_COPYDATA) {
    copy = std::make_shared<CopiedData>();
    copy->bytes.assign(req.data, req.data + req.size);
    copy->cds.dwData = req.dw_data;
    copy->cds.cbData = req.size;
    copy->cds.lpData = req.size == 0 ? nullptr : copy->bytes.data();
    lparam = reinterpret_cast<LPARAM>(&copy->cds);
  }
  conn->awaiting = true;
  return win_queue::QueueSend(conn->peer, req.hwnd, req.msg, req.wparam, lparam, GiveUpTime(req), copy,
                              [conn](bool ok, std::intptr_t result) { Answer(*conn, ok, result); });
}

void RescueWaitingConnections(const Connection& asking);

// Carries out one request against our own windows. Returns the thread that
// owns the window it was for (0: none), which serves the connection next.
unsigned ServeRequest(const std::shared_ptr<Connection>& conn, const Request& req) {
  Connection& c = *conn;
  if (req.op == kRescue) {
    RescueWaitingConnections(c);
    return 0;
  }
  HWND hwnd = req.hwnd;
  // Only handles of this process are served; anything else would let a peer
  // bounce messages on to third processes.
  if (HandleProcessId(hwnd) != GetCurrentProcessId()) {
    Answer(c, false, 0);
    return 0;
  }
  switch (req.op) {
    case kPost: {
      // The poster waits for the answer, not for the window's thread to wake.
      win_queue::HoldWakes();
      bool ok = win_queue::PostFrom(c.peer, hwnd, req.msg, req.wparam, req.lparam);
      Answer(c, ok, 0);
      win_queue::ReleaseWakes();
      return ok ? win_queue::OwnerThread(hwnd) : 0;
    }
    case kIsWindow:
      Answer(c, IsWindow(hwnd), 0);
      return 0;
    case kSend:
      if (!QueueRemoteSend(conn, req)) {
        Answer(c, false, 0);
        return 0;
      }
      return win_queue::OwnerThread(hwnd);
    default:
      Answer(c, false, 0);
      return 0;
  }
}

// After a request for a window of thread target: that thread serves the
// connection from now on, unless it is the busy thread the connection was
// taken from and has not looked at its connections since.
void MoveTowards(Connection& c, unsigned target) {
  if (target == 0 || target == c.owner) return;
  if (c.rescued_from == target && win_queue::Looks(target) == c.rescued_looks) return;
  c.rescued_from = 0;
  Detach(c);
  AttachTo(c, target);
}

// Serves what has arrived on a connection, on the thread that serves it.
void ServeArrived(const std::shared_ptr<Connection>& conn, unsigned me) {
  Connection& c = *conn;
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.owner != me) return;  // moved on since the thread saw it ready
  Request req;
  while (true) {
    RequestReader::Got got = c.reader.Next(&req);
    if (got == RequestReader::Got::kWaiting) return;
    // A caller asks nothing more while its send waits for the answer.
    if (got == RequestReader::Got::kClosed || c.awaiting) {
      Drop(c);
      return;
    }
    unsigned target = ServeRequest(conn, req);
    // Only a connection with nothing more read moves: its next bytes then
    // wake the thread it moved to.
    if (c.reader.Drained()) {
      MoveTowards(c, target);
      return;
    }
  }
}

// Asked by a caller whose answer is late: connections with requests that
// wait in a thread that does not look at them (a long handler, a thread
// blocked elsewhere) are served by the socket's thread from now on.
void RescueWaitingConnections(const Connection& asking) {
  for (const auto& conn : AllConnections()) {
    Connection& c = *conn;
    if (&c == &asking) continue;
    std::unique_lock<std::mutex> lock(c.mu, std::try_to_lock);
    if (!lock.owns_lock() || c.owner == 0) continue;  // being served right now
    char byte;
    if (c.reader.Drained() && recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0) continue;
    const unsigned from = c.owner;
    const std::uint64_t looks = win_queue::Looks(from);
    Detach(c);
    WatchBySocket(c);
    c.rescued_from = from;
    c.rescued_looks = looks;
  }
}

// Returns true when it stopped for want of descriptors.
bool AcceptConnections(int listen_fd) {
  while (true) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS;
    }
    if (!PeerIsOurUser(fd)) {
      close(fd);
      continue;
    }
    Connections& all = Served();
    std::shared_ptr<Connection> conn;
    {
      std::lock_guard<std::mutex> lock(all.mu);
      conn = std::make_shared<Connection>(fd, PeerProcessId(fd), all.next_tag++);
      all.all[conn->tag] = conn;
    }
    std::lock_guard<std::mutex> lock(conn->mu);
    WatchBySocket(*conn);
  }
}

void ListenAgain(const SocketThread& s) {
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = kListenTag;
  epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, s.listen_fd, &e);
}

void RunSocketThread() {
  SocketThread& s = Socket();
  // Out of descriptors, connections wait in the backlog and the thread looks
  // again after a pause, instead of being woken by them at once.
  bool listening = true;
  while (true) {
    epoll_event events[32];
    int n = epoll_wait(s.epoll_fd, events, 32, listening ? -1 : 50);
    if (n < 0 && errno != EINTR) return;
    if (!listening) {
      ListenAgain(s);
      listening = true;
    }
    for (int i = 0; i < n; ++i) {
      std::uint64_t tag = events[i].data.u64;
      if (tag == kStopTag) return;
      if (tag == kListenTag) {
        if (AcceptConnections(s.listen_fd)) {
          epoll_ctl(s.epoll_fd, EPOLL_CTL_DEL, s.listen_fd, nullptr);
          listening = false;
        }
        continue;
      }
      if (auto conn = FindConnection(tag)) ServeArrived(conn, 0);
    }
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

// At exit: no new connections can start (the socket is gone), and the
// socket's thread ends. Posts and sends are answered by the threads that
// take them, before their windows see them, so no answer is left to wait for.
void StopSocketThread() {
  SocketThread& s = Socket();
  // A child forked without exec has the handler but neither the thread nor
  // the socket.
  if (s.pid != getpid()) return;
  RemoveSocket();
  if (!s.thread.joinable()) return;
  std::uint64_t one = 1;
  if (write(s.stop_fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) s.thread.join();
}

// ---- Calling ------------------------------------------------------------------

// Connections of this thread to other processes, kept for the next call so
// that one thread's posts to a process arrive in the order they were made.
struct Link {
  int fd = -1;
  unsigned receive_timeout_ms = 0;  // as set on the socket; 0: none
};

struct Links {
  std::unordered_map<DWORD, Link> kept;
  ~Links() {
    for (auto& [pid, c] : kept) close(c.fd);
  }
  void Drop(DWORD pid) {
    auto it = kept.find(pid);
    if (it == kept.end()) return;
    close(it->second.fd);
    kept.erase(it);
  }
};

thread_local Links t_links;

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
Link* LinkTo(DWORD pid, bool* kept) {
  auto it = t_links.kept.find(pid);
  *kept = it != t_links.kept.end();
  if (*kept) return &it->second;
  int fd = Connect(pid);
  if (fd < 0) return nullptr;
  Link& c = t_links.kept[pid];
  c.fd = fd;
  return &c;
}

// How long a caller waits for its answer before it asks the process to
// take its connection back from a thread that is not looking at it.
constexpr int kRescueAfterMs = 50;

bool WriteRequest(int fd, const Request& req);

// Asks process pid to serve connections that wait in busy threads, over a
// connection of its own (the kept one is in the busy thread's hands).
void AskForRescue(DWORD pid) {
  int fd = Connect(pid);
  if (fd < 0) return;
  Request req;
  req.op = kRescue;
  WriteRequest(fd, req);
  close(fd);
}

bool SetReceiveTimeout(Link* c, unsigned timeout_ms) {
  if (c->receive_timeout_ms == timeout_ms) return true;
  timeval tv{static_cast<time_t>(timeout_ms / 1000), static_cast<suseconds_t>(timeout_ms % 1000) * 1000};
  if (setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  c->receive_timeout_ms = timeout_ms;
  return true;
}

// The answer for a thread that no send can reach (it has no windows):
// blocking reads, bounded by the socket's receive time-out; a late answer
// asks for a rescue once.
bool ReadReplyWithoutWindows(Link* c, DWORD pid, char* reply, const Clock::time_point& deadline) {
  std::size_t have = 0;
  bool asked = false;
  while (have < kReplySize) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    unsigned wait_ms = static_cast<unsigned>(asked ? left : std::min<long long>(left, kRescueAfterMs));
    if (!SetReceiveTimeout(c, std::max(1u, wait_ms))) return false;
    ssize_t got = recv(c->fd, reply + have, kReplySize - have, MSG_WAITALL);
    if (got > 0) {
      have += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!asked) AskForRescue(pid);
    asked = true;
  }
  return true;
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
  Put<std::int64_t>(p, req.deadline_ns);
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
// A late answer asks for a rescue once.
bool AwaitReply(int fd, DWORD pid, const Clock::time_point& deadline) {
  const auto rescue_at = Clock::now() + std::chrono::milliseconds(kRescueAfterMs);
  bool asked = false;
  bool drained = false;
  bool answered = false;
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    if (!asked && now >= rescue_at) {
      AskForRescue(pid);
      asked = true;
    }
    const auto until = asked ? deadline : std::min(deadline, rescue_at);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    if (left <= 0 && asked) break;
    int wait_ms = win_queue::BoundWait(static_cast<int>(std::max<long long>(left, 1)));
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
  Link* c = LinkTo(pid, &kept);
  if (!c) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  Request sent = req;
  sent.deadline_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  bool written = WriteRequest(c->fd, sent);
  if (!written && kept) {
    // The process the kept connection led to has ended (nothing was read
    // of the request): one more try reaches whoever listens there now.
    t_links.Drop(pid);
    c = LinkTo(pid, &kept);
    written = c && WriteRequest(c->fd, sent);
  }
  char reply[kReplySize];
  bool answered = written && (win_queue::HasWindows()
                                  ? AwaitReply(c->fd, pid, deadline) && ReadFull(c->fd, reply, sizeof reply, deadline)
                                  : ReadReplyWithoutWindows(c, pid, reply, deadline));
  if (!answered) {
    // A late answer would be taken for the next call's: start afresh.
    t_links.Drop(pid);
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
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    SocketThread& s = Socket();
    s.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    s.stop_fd = eventfd(0, EFD_CLOEXEC);
    s.listen_fd = fd;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.u64 = kStopTag;
    if (s.epoll_fd < 0 || s.stop_fd < 0 || epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, s.stop_fd, &stop) != 0) {
      unlink(path.c_str());
      close(fd);
      return;
    }
    ListenAgain(s);
    g_socket_path = path;
    SweepStaleSockets(SocketDir());
    s.pid = getpid();
    s.thread = std::thread(RunSocketThread);
    std::atexit(StopSocketThread);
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

bool Send(std::uint64_t hwnd, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam, const COPYDATASTRUCT* cds,
          unsigned timeout_ms, std::intptr_t* result) {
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

namespace win_remote {

void Serve(std::uint64_t tag) {
  if (auto conn = FindConnection(tag)) ServeArrived(conn, GetCurrentThreadId());
}

void Orphan(std::uint64_t tag, unsigned thread_id, int epoll_fd) {
  auto conn = FindConnection(tag);
  if (!conn) return;
  std::lock_guard<std::mutex> lock(conn->mu);
  if (epoll_fd >= 0) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, conn->fd, nullptr);
  if (conn->owner == thread_id) WatchBySocket(*conn);
}

}  // namespace win_remote
