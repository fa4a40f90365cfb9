#include "teacher/socketserver.h"

#include <glog/logging.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/net/sendfile.h"
#include "platform/net/sock.h"
#include "platform/win/site.h"
#include "protocol/command.h"
#include "protocol/discovery.h"
#include "protocol/filechannel.h"
#include "protocol/proxy.h"
#include "teacher/database.h"
#include "teacher/itemfile.h"
#include "teacher/msgcb.h"
#include "teacher/response.h"
#include "teacher/tool.h"
#include "teacher/zipwrapper.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SharedText g_localIpStr;
std::atomic<int32_t> g_udpPort{0};
std::atomic<bool> g_isServerRunning{true};
CCriticalSectionLock g_proxyLock;

std::atomic<int32_t> g_evaluatePort{0};
std::atomic<bool> g_isEvaluateStarted{false};
std::atomic<bool> g_isEvaluateRunning{false};
std::atomic<int64_t> m_evaluaetLastPingTime{0};

namespace {

// A student machine that vanished without closing its command channel (a
// pulled cable, a sleeping laptop) is noticed within about a minute: after
// 30 s of silence, three probes 10 s apart.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;
// Send and receive time-out of a file transfer: a student that stops reading
// or sending cannot hold its thread for ever.
constexpr int kFileTimeoutMs = 60000;
// Largest answer package taken. A package holds one item's answers: an item
// file and a few minutes of compressed recordings, a few megabytes at most;
// the bound leaves room for a long item many times over.
constexpr int64_t kMaxAnswerPackageBytes = 200ll * 1024 * 1024;
// Send time-out of the scoring link: the reader thread sends on it too, and a
// scoring process that stops reading must not hold that thread for ever.
constexpr int kEvaluateSendTimeoutMs = 1000;

// ---- server state ----
std::atomic<int> g_udpSocket{net::kNoSocket};
std::atomic<int> g_tcpListenSocket{net::kNoSocket};
std::atomic<int> g_fileListenSocket{net::kNoSocket};
SharedText g_programDir;

std::mutex g_threadsLock;
std::vector<std::thread> g_serverThreads;

void StartServerThread(std::function<void()> body) {
  std::lock_guard<std::mutex> guard(g_threadsLock);
  g_serverThreads.emplace_back(std::move(body));
}

// Stops the thread that waits on a shared socket; that thread closes the
// descriptor itself when it ends, so it is never closed under its feet.
void StopShared(std::atomic<int>& socket) { net::Shutdown(socket.exchange(net::kNoSocket)); }

// Closes fd, clearing the shared slot when it still holds it.
void ReleaseShared(std::atomic<int>& socket, int fd) {
  int expected = fd;
  socket.compare_exchange_strong(expected, net::kNoSocket);
  net::Close(fd);
}

// Puts a server thread's new socket where Destroy can shut it down. False when
// the server is stopping already: Destroy may have looked at the slot before
// the socket was in it, so the socket is closed and the thread must end.
bool PublishShared(std::atomic<int>& socket, int fd) {
  socket = fd;
  if (g_isServerRunning.load()) return true;
  ReleaseShared(socket, fd);
  return false;
}

void PostToMainWnd(int32_t cb, int port) { PostMessage(g_hMainWnd.load(), WM_MAINWND_CB, cb, port); }

// ---- connections ----
std::mutex g_mapLock;
std::map<uint64_t, ConnPtr> g_socketMap;
std::map<int32_t, ConnPtr> g_uidMap;
std::map<int32_t, ConnPtr> g_seatMap;
std::atomic<uint64_t> g_nextConnId{1};

// ---- the reader thread ----
std::unique_ptr<net::Poller> g_poller;
std::thread g_readerThread;
std::atomic<bool> g_readerRunning{false};

// ---- restore waiter ----

// Work held back while the console restores an interrupted exam, run in order
// on a thread of its own once the restore is done or declined.
class RestoreWaiter {
 public:
  bool Add(std::function<void()> task, int64_t key);
  bool IsWaiting();
  // Ends the thread and drops what still waits.
  void Stop();

 private:
  struct Held {
    int64_t key;
    std::function<void()> task;
  };
  void Loop();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Held> tasks_;  // the front one leaves only once it ran
  bool running_ = false;    // the front one runs
  std::thread thread_;
  bool stop_ = false;
};
RestoreWaiter g_restoreWaiter;

// ---- wake-up ----
std::mutex g_wakeLock;
std::string g_wakeIp = "255.255.255.255";
int g_wakePort = proto::kWakeUpPort;
std::function<std::vector<std::string>()> g_wakeAddresses;

// ---- file channel ----
// A package is sent from its file, never read into memory: the transfers
// share the open file, which stays readable (with the bytes it had when it
// was loaded, as long as it is replaced by renaming) until the last of them
// ends, also when the package is loaded again meanwhile.
using PackageBuffer = std::shared_ptr<const net::SendableFile>;
SharedValue<PackageBuffer> g_examPackage;
SharedValue<PackageBuffer> g_updatePackage;
// The transfers running, each on a thread of its own.
struct FileTransfers {
  std::mutex lock;
  std::condition_variable done;
  std::set<int> sockets;
  std::map<int32_t, int> receivingUids;  // uid -> answer packages being received
  bool overLimitLogged = false;          // since the count was last below the limit
};
FileTransfers g_transfers;

// ---- scoring link ----
std::atomic<int> g_evaluateSocket{net::kNoSocket};
std::atomic<int> g_evaluateListenSocket{net::kNoSocket};
std::atomic<uint32_t> g_evaluatePid{0};
std::mutex g_evaluateSendLock;
std::mutex g_evaluateJobLock;
std::deque<EvaluateQueueItem> g_evaluateJobQueue;
std::mutex g_linkLock;  // start and stop of the link (UI thread)
std::thread g_evaluateAcceptThread;
std::thread g_evaluateRecvThread;
std::thread g_evaluateJobThread;
std::vector<int> g_retiredEvaluateSockets;  // shut down; closed when the link stops
std::mutex g_linkWaitLock;
std::condition_variable g_linkWake;

// Waits ms unless the link stops first; false when it stopped.
bool LinkPause(int ms) {
  std::unique_lock<std::mutex> guard(g_linkWaitLock);
  return !g_linkWake.wait_for(guard, std::chrono::milliseconds(ms), [] { return !g_isEvaluateRunning.load(); });
}

}  // namespace

// ---- SocketContext ---------------------------------------------------------------

void SocketContext::Attach(int fd, net::Poller* poller) {
  std::lock_guard<std::mutex> guard(sendLock_);
  socket_ = fd;
  poller_ = poller;
}

void SocketContext::WatchWritable(bool on) {
  if (watchingWritable_ == on || !poller_) return;
  watchingWritable_ = on;
  poller_->WatchWritable(socket_.load(), id, on);
}

bool SocketContext::Send(const wire::Bytes& msg) {
  std::lock_guard<std::mutex> guard(sendLock_);
  int fd = socket_.load();
  if (fd < 0 || hungUp_) return false;
  size_t waiting = queue_.size() - queueStart_;
  size_t sent = 0;
  if (waiting == 0) {
    long n = net::SendWithoutWaiting(fd, msg.data(), msg.size());
    if (n < 0) return false;
    sent = static_cast<size_t>(n);
    if (sent == msg.size()) return true;
  } else if (waiting + msg.size() > kMaxQueuedBytes) {
    // One message always fits an empty queue, however long it is.
    LOG(ERROR) << "socket " << fd << ": " << waiting << " bytes wait for a student that does not read; "
               << "connection closed";
    hungUp_ = true;
    queue_.clear();
    queueStart_ = 0;
    net::Shutdown(fd);
    return false;
  }
  if (queueStart_ > 0 && queueStart_ >= queue_.size() / 2) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(queueStart_));
    queueStart_ = 0;
  }
  queue_.insert(queue_.end(), msg.begin() + static_cast<long>(sent), msg.end());
  WatchWritable(true);
  return true;
}

void SocketContext::Flush() {
  std::lock_guard<std::mutex> guard(sendLock_);
  int fd = socket_.load();
  if (fd < 0) return;
  while (queueStart_ < queue_.size()) {
    long n = net::SendWithoutWaiting(fd, queue_.data() + queueStart_, queue_.size() - queueStart_);
    if (n <= 0) return;  // no room yet, or an error that the next read reports
    queueStart_ += static_cast<size_t>(n);
  }
  queue_.clear();
  queueStart_ = 0;
  WatchWritable(false);
}

void SocketContext::Hangup() {
  std::lock_guard<std::mutex> guard(sendLock_);
  hungUp_ = true;
  queue_.clear();
  queueStart_ = 0;
  net::Shutdown(socket_.load());
}

void SocketContext::Close() {
  net::Shutdown(socket_.load());
  std::lock_guard<std::mutex> guard(sendLock_);
  int fd = socket_.exchange(net::kNoSocket);
  net::Close(fd);
  queue_.clear();
  queueStart_ = 0;
}

// ---- framing -----------------------------------------------------------------------

Frame TcpMsgLength(const uint8_t* data, size_t size) {
  if (size < proto::kHeaderSize) return {FrameStatus::NeedMore, 0};
  auto header = proto::TcpMsg::Decode(data, size);
  if (header->type == TcpProxyReq) {
    if (size < 12) return {FrameStatus::NeedMore, 0};
    auto length = proto::ProxyRequest::LengthField(data, size);
    if (!length) return {FrameStatus::Invalid, 0};
    size_t total = proto::kHeaderSize + static_cast<size_t>(*length);
    return {size >= total ? FrameStatus::Complete : FrameStatus::NeedMore, total};
  }
  size_t total = proto::LengthFromStudent(header->type);
  if (total == 0) total = proto::kHeaderSize;
  return {size >= total ? FrameStatus::Complete : FrameStatus::NeedMore, total};
}

std::string TcpMsgTypeName(int32_t type) {
  static const std::map<int32_t, std::string> names = {
      {0, "TcpNone"}, {1, "TcpStuPing"}, {2, "TcpStuCheckUpdate"}, {4, "TcpStuLogin"},
      {5, "TcpStuMultiLogin"}, {6, "TcpStuMultiConfirm"}, {7, "TcpStuLogout"}, {10, "TcpStuAnsCheckSuccess"},
      {11, "TcpStuAnsCheckError"}, {13, "TcpStuPermitUploadAns"}, {14, "TcpStuProhibitUploadAns"},
      {15, "TcpStuUploadLog"}, {16, "TcpStuDeviceTestStart"}, {17, "TcpStuDeviceTestEnd"},
      {18, "TcpStuProgress"}, {19, "TcpExamInfo"}, {20, "TcpClientExit"}, {21, "TcpLogoutStu"},
      {22, "TcpUpdateSeatNo"}, {24, "TcpExamMd5"}, {31, "TcpProxyReq"}, {110, "TcpTokenInfo"},
      {205, "TcpSubmitAns"}, {206, "TcpStuPreSubmitAns"}, {207, "TcpEvaluteStuUpdateTotals"}};
  auto it = names.find(type);
  return it != names.end() ? it->second : "Tcp Unknown type: " + std::to_string(type);
}

// ---- the chain of ports ---------------------------------------------------------

PortStep FirstPortStep(int savedPort, int firstPort) {
  int lastPort = firstPort + 4;
  if (savedPort == 0 || (savedPort >= firstPort && savedPort <= lastPort)) {
    return {PortAction::StartDiscovery, firstPort};
  }
  return {PortAction::StartCommandServer, savedPort};
}

PortStep NextPortStep(int cb, int port, int firstPort) {
  switch (cb) {
    case UdpOkCb:
    case SetPortCb:
      return {PortAction::StartCommandServer, port};
    case UdpErrCb:
      if (port + 1 <= firstPort + 4) return {PortAction::StartDiscovery, port + 1};
      return {PortAction::AskPort, port};
    case TcpOkCb:
      return {PortAction::StartFileServer, port};
    case TcpErrCb:
      return {PortAction::AskPort, port};
    default:
      return {PortAction::None, port};
  }
}

// ---- connections ----------------------------------------------------------------

std::vector<ConnPtr> GetAllSocketCtx() {
  std::lock_guard<std::mutex> guard(g_mapLock);
  std::vector<ConnPtr> all;
  for (const auto& [id, conn] : g_socketMap) {
    if (conn && conn->sock.IsOpen()) all.push_back(conn);
  }
  return all;
}

ConnPtr FindConnection(uint64_t id) {
  std::lock_guard<std::mutex> guard(g_mapLock);
  auto it = g_socketMap.find(id);
  return it == g_socketMap.end() ? nullptr : it->second;
}

ConnPtr FindUidSocket(int32_t uid) {
  std::lock_guard<std::mutex> guard(g_mapLock);
  auto it = g_uidMap.find(uid);
  return it == g_uidMap.end() ? nullptr : it->second;
}

ConnPtr FindSeatSocket(int32_t seat) {
  std::lock_guard<std::mutex> guard(g_mapLock);
  auto it = g_seatMap.find(seat);
  return it == g_seatMap.end() ? nullptr : it->second;
}

void BindUid(const ConnPtr& conn, int32_t uid) {
  conn->io.uid = uid;
  ConnPtr left;
  {
    std::lock_guard<std::mutex> guard(g_mapLock);
    ConnPtr& holder = g_uidMap[uid];
    if (holder != conn) left = holder;
    holder = conn;
  }
  if (!left) return;
  // The connection the student left no longer speaks for it: its loss must
  // not mark the student as gone.
  int32_t expected = uid;
  left->io.uid.compare_exchange_strong(expected, 0);
  if (left->sock.IsOpen()) {
    LOG(INFO) << "uid " << uid << " came back on socket " << conn->sock.Socket() << "; its earlier socket "
              << left->sock.Socket() << " is closed";
    left->sock.Hangup();
  }
}

namespace {

bool IsStudentOfEnteredExam(int32_t uid) {
  if (stuMap.Has(uid)) return true;
  std::string examId = g_examIdStr.Get();
  if (examId.empty()) return false;
  CDatabase* db = CDatabase::GetInstance();
  if (!db->IsOpen()) return false;
  if (g_isConsultMode.load() == 1) {
    return db->GetConsultStudentRecord(examId, std::to_string(uid)).uid != 0;
  }
  return !db->GetStudentRecord(examId, std::to_string(uid)).uidStr.empty();
}

}  // namespace

bool BindHeaderUid(const ConnPtr& conn, int32_t uid) {
  if (conn->io.uid.load() != 0) return conn->io.uid.load() == uid;
  {
    std::lock_guard<std::mutex> guard(g_mapLock);
    auto it = g_uidMap.find(uid);
    if (it != g_uidMap.end() && it->second != conn && it->second->sock.IsOpen()) {
      if (!conn->io.bindRefusalLogged) {
        LOG(WARNING) << "uid " << uid << " is held by another open connection; not bound to socket "
                     << conn->sock.Socket();
      }
      conn->io.bindRefusalLogged = true;
      return false;
    }
  }
  if (!IsStudentOfEnteredExam(uid)) {
    if (!conn->io.bindRefusalLogged) {
      LOG(WARNING) << "uid " << uid << " is not a student of the entered exam; not bound";
    }
    conn->io.bindRefusalLogged = true;
    return false;
  }
  BindUid(conn, uid);
  return true;
}

void BindSeat(const ConnPtr& conn, int32_t seat) {
  int32_t old = conn->io.seatNo.exchange(seat);
  std::lock_guard<std::mutex> guard(g_mapLock);
  // A machine that moves to another seat leaves its old one.
  auto it = g_seatMap.find(old);
  if (old != seat && it != g_seatMap.end() && it->second == conn) g_seatMap.erase(it);
  if (seat > 0) g_seatMap[seat] = conn;
}

void PostToListWnd(int32_t cb, LPARAM lParam) { PostMessage(g_hListWnd.load(), WM_LISTWND_CB, cb, lParam); }

void LogRefusal(const ConnPtr& conn, const std::string& line, google::LogSeverity severity, const char* file,
                int lineNo) {
  uint64_t held = 0;
  if (!conn->io.refusalLog.Take(PaceClock::now(), &held)) return;
  google::LogMessage message(file, lineNo, severity);
  message.stream() << line;
  if (held > 0) message.stream() << " (" << held << " such lines of this connection held back)";
}

void DisConnSocket(const ConnPtr& conn) {
  int32_t uid = conn->io.uid.load();
  LOG(INFO) << "DisConnSocket socket:" << conn->sock.Socket() << ", uID=" << uid
            << ", seatNo=" << conn->io.seatNo.load();
  g_proxyLock.Lock();
  {
    std::lock_guard<std::mutex> guard(g_mapLock);
    g_socketMap.erase(conn->sock.id);
  }
  g_proxyLock.Unlock();
  if (g_poller) g_poller->Remove(conn->sock.Socket());
  conn->sock.Close();
  PostToListWnd(StuDisConnectCb, uid);
  if (auto record = m_consultLoginMap.Get(uid)) {
    PostPayload(g_hConsultWnd.load(), WM_CONSULTWND_CB, ConsultStuDisconnectCb,
                std::make_unique<StuLoginRecord>(*record));
  } else {
    LOG(INFO) << "DisConnSocket socket CCefConsultWnd::m_consultLoginMap not find logout student!";
  }
}

// ---- restore waiter ------------------------------------------------------------

namespace {

bool RestoreSettled() { return g_isStuListRestored.load() || g_isRestoreDeclined.load(); }

bool RestoreWaiter::Add(std::function<void()> task, int64_t key) {
  std::lock_guard<std::mutex> guard(lock_);
  if (key >= 0) {
    for (size_t i = running_ ? 1 : 0; i < tasks_.size(); ++i) {
      if (tasks_[i].key == key) {
        tasks_[i].task = std::move(task);
        return true;
      }
    }
  }
  if (tasks_.size() >= kMaxHeldUntilRestored) return false;
  if (!thread_.joinable()) {
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
  }
  tasks_.push_back({key, std::move(task)});
  wake_.notify_one();
  return true;
}

bool RestoreWaiter::IsWaiting() {
  std::lock_guard<std::mutex> guard(lock_);
  return !tasks_.empty();
}

void RestoreWaiter::Loop() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop_) {
    if (!tasks_.empty() && RestoreSettled()) {
      auto task = std::move(tasks_.front().task);
      running_ = true;
      guard.unlock();
      task();
      guard.lock();
      running_ = false;
      tasks_.pop_front();
      continue;
    }
    wake_.wait_for(guard, 5ms);
  }
}

void RestoreWaiter::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  tasks_.clear();
}

}  // namespace

bool RunWhenRestored(std::function<void()> task, int64_t key) { return g_restoreWaiter.Add(std::move(task), key); }

bool IsWaitingForRestore() { return g_restoreWaiter.IsWaiting(); }

// ---- server life ---------------------------------------------------------------

void CSocketServer::SetProgramDir(const std::string& dir) { g_programDir = dir; }

std::string CSocketServer::ProgramDir() {
  std::string dir = g_programDir.Get();
  return dir.empty() ? GetExeDir() : dir;
}

int CSocketServer::FirstDiscoveryPort() {
  return SiteSettingInt("discovery_first_port", proto::kDiscoveryFirstPort);
}

void CSocketServer::Init() {
  {
    std::lock_guard<std::mutex> guard(g_mapLock);
    g_socketMap.clear();
    g_uidMap.clear();
    g_seatMap.clear();
  }
  g_localIpStr = "";
  g_udpPort = 0;
  g_udpSocket = net::kNoSocket;
  g_tcpListenSocket = net::kNoSocket;
  g_fileListenSocket = net::kNoSocket;
  g_evaluateSocket = net::kNoSocket;
  g_examPackage.Set(nullptr);
  g_updatePackage.Set(nullptr);
  g_isServerRunning = true;
}

namespace {

void StopReader() {
  g_readerRunning = false;
  if (g_poller) g_poller->Wake();
  if (g_readerThread.joinable()) g_readerThread.join();
  g_poller.reset();
}

void StopTransfers() {
  std::unique_lock<std::mutex> guard(g_transfers.lock);
  for (int fd : g_transfers.sockets) net::Shutdown(fd);
  if (!g_transfers.done.wait_for(guard, 15s, [] { return g_transfers.sockets.empty(); })) {
    LOG(ERROR) << "file transfers still running at shutdown: " << g_transfers.sockets.size();
  }
}

void StopEvaluateLink();

}  // namespace

void CSocketServer::Destroy() {
  g_isServerRunning = false;
  StopShared(g_udpSocket);
  StopShared(g_tcpListenSocket);
  StopShared(g_fileListenSocket);
  StopEvaluateLink();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(g_threadsLock);
    threads.swap(g_serverThreads);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  StopTransfers();
  g_examPackage.Set(nullptr);
  g_updatePackage.Set(nullptr);
  LOG(INFO) << "CSocketServer::Destroy 关闭 udp tcp server";
  for (const auto& conn : GetAllSocketCtx()) conn->sock.Close();
  StopReader();
  LOG(INFO) << "CSocketServer::Destroy 关闭 iocp 线程";
  g_restoreWaiter.Stop();
  LOG(INFO) << "CSocketServer::OnDestroy";
}

void CSocketServer::StartAutoBind(int port) {
  StartServerThread([port] { RunAutoBind(port); });
}
void CSocketServer::StartTcpServer(int port) {
  StartServerThread([port] { RunTcpServer(port); });
}
void CSocketServer::StartTcpFileServer(int port) {
  StartServerThread([port] { RunTcpFileServer(port); });
}

// Addresses come from the interfaces; the host name of a Debian machine
// resolves to 127.0.1.1.
void CSocketServer::GetLocalIps(int port) {
  g_udpPort = port;
  bool found = false;
  for (const std::string& ip : ::GetLocalIps()) {
    LOG(INFO) << "本机所有IP:" << ip;
    if (!found && !ip.empty()) {
      g_localIpStr = ip;
      found = true;
    }
  }
}

// ---- discovery ---------------------------------------------------------------

namespace {

void AnswerDiscovery(int fd, const net::Datagram& d) {
  // A datagram that fills the read buffer is longer than any the students
  // send; it is not answered.
  if (d.data.size() >= proto::kDiscoveryReadSize) {
    LOG(WARNING) << "discovery datagram refused: too long, from " << d.fromIp << ":" << d.fromPort;
    return;
  }
  std::string text(reinterpret_cast<const char*>(d.data.data()), d.data.size());
  text = text.substr(0, text.find('\0'));
  proto::DiscoveryReply reply;
  if (text == proto::kDiscoveryNoSeatClient) {
    reply.with_seat = false;
  } else if (proto::IsMacText(text)) {
    reply.seat_no = CDatabase::GetInstance()->IsOpen() ? CDatabase::GetSeatNoByMac(text) : 0;
  } else {
    // A machine without a usable MAC address (none, or not six bytes) must
    // still find the console; it gets no seat, and its text is never looked up.
    LOG(WARNING) << "discovery datagram without a MAC address text from " << d.fromIp << ":" << d.fromPort
                 << "; answered without a seat";
  }
  reply.teacher_name = g_realNameStr.Get();
  reply.exam_name = g_examNameStr.Get();
  wire::Bytes bytes = reply.Encode();
  net::SendDatagram(fd, bytes.data(), bytes.size(), d.fromIp, d.fromPort, d.localIp);
}

}  // namespace

int CSocketServer::RunAutoBind(int port) {
  StopShared(g_udpSocket);
  std::this_thread::sleep_for(100ms);
  int fd = net::UdpSocket();
  if (!PublishShared(g_udpSocket, fd)) return 0;
  net::SetBroadcast(fd);
  net::SetPacketInfo(fd);
  GetLocalIps(port);
  // Bound to every address: a socket bound to one unicast address never sees
  // datagrams sent to 255.255.255.255. Answers leave from the address each
  // datagram arrived on.
  if (fd < 0 || !net::Bind(fd, "", port)) {
    LOG(ERROR) << "自动绑定UDP失败";
    ReleaseShared(g_udpSocket, fd);
    PostToMainWnd(UdpErrCb, port);
    return 0;
  }
  PostToMainWnd(UdpOkCb, port);
  LOG(INFO) << "UDP server 开始监听 IP:" << g_localIpStr.Get() << " PORT:" << port;
  net::Datagram d;
  while (net::RecvDatagram(fd, proto::kDiscoveryReadSize, &d) && g_udpSocket.load() == fd) {
    AnswerDiscovery(fd, d);
  }
  ReleaseShared(g_udpSocket, fd);
  LOG(INFO) << "工作线程 CSocketServer::RunAutoBind 结束";
  return 0;
}

// ---- command server ------------------------------------------------------------

namespace {

void HandleCompleteMessage(const ConnPtr& conn, const wire::Bytes& msg) {
  auto header = proto::TcpMsg::Decode(msg.data(), msg.size());
  auto line = [&] {
    std::ostringstream text;
    text << "CSocketServer recv 客户端消息 TcpMsg.uid->" << header->uid << " socket->" << conn->sock.Socket()
         << " TcpMsg.type->" << TcpMsgTypeName(header->type);
    return text.str();
  };
  if (!HasStudentHandler(header->type)) {
    LogRefusal(conn, line() + ", dropped: the console does not handle it", google::GLOG_INFO);
  } else if (header->type != TcpStuPing && header->type != TcpStuProgress) {
    LOG(INFO) << line();
  }
  if (header->uid != 0) BindHeaderUid(conn, header->uid);
  HandleStudentMessage(conn, msg);
}

void ReadConnection(const ConnPtr& conn) {
  if (conn->sock.IsHungUp()) {
    DisConnSocket(conn);
    return;
  }
  uint8_t buffer[proto::kMessageBufferSize];
  long n = net::Recv(conn->sock.Socket(), buffer, sizeof buffer);
  if (n <= 0) {
    LOG(INFO) << "学生端断开" << " uid:" << conn->io.uid.load() << " isOk:" << (n == 0) << " transBytes:" << n;
    DisConnSocket(conn);
    return;
  }
  auto& pending = conn->io.pending;
  pending.insert(pending.end(), buffer, buffer + n);
  while (conn->sock.IsOpen() && !conn->sock.IsHungUp()) {
    Frame frame = TcpMsgLength(pending.data(), pending.size());
    if (frame.status == FrameStatus::NeedMore) return;
    if (frame.status == FrameStatus::Invalid) {
      LOG(ERROR) << "proxy request with a length outside its bounds, socket " << conn->sock.Socket()
                 << "; connection closed";
      DisConnSocket(conn);
      return;
    }
    wire::Bytes msg(pending.begin(), pending.begin() + static_cast<long>(frame.length));
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(frame.length));
    HandleCompleteMessage(conn, msg);
  }
}

void ReaderLoop() {
  while (g_readerRunning.load()) {
    for (const net::Poller::Event& event : g_poller->Wait(1000)) {
      if (event.key == net::Poller::kWakeKey) continue;
      ConnPtr conn = FindConnection(event.key);
      if (!conn) continue;
      if (event.writable) conn->sock.Flush();
      if (event.readable) ReadConnection(conn);
    }
  }
  LOG(INFO) << "工作线程 CSocketServer::TcpWorkerThread 结束 m_threadNum->0";
}

bool EnsureReader() {
  if (g_readerThread.joinable()) return true;
  g_poller = std::make_unique<net::Poller>();
  if (!g_poller->Ok()) {
    g_poller.reset();
    return false;
  }
  g_readerRunning = true;
  g_readerThread = std::thread(ReaderLoop);
  LOG(INFO) << "创建IOCP工作线程成功，线程数：1";
  return true;
}

void AcceptStudent(int fd, const std::string& ip, int port) {
  net::SetKeepAlive(fd, kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveProbes);
  auto conn = std::make_shared<Connection>();
  conn->sock.id = g_nextConnId++;
  conn->sock.peerIp = ip;
  conn->sock.peerPort = port;
  conn->sock.Attach(fd, g_poller.get());
  {
    std::lock_guard<std::mutex> guard(g_mapLock);
    g_socketMap[conn->sock.id] = conn;
  }
  if (!g_poller->Add(fd, conn->sock.id)) {
    LOG(ERROR) << "考试机tcp socket绑定IOCP失败" << ", nErr=" << net::LastError();
    std::lock_guard<std::mutex> guard(g_mapLock);
    g_socketMap.erase(conn->sock.id);
    conn->sock.Close();
    return;
  }
  SendExamInfo({}, conn, g_isRestoreDeclined.load());
  LOG(INFO) << "考试机tcp socket连接成功,IP:" << ip << " PORT:" << port << " socket: " << fd;
}

}  // namespace

int CSocketServer::RunTcpServer(int port) {
  StopShared(g_tcpListenSocket);
  StopShared(g_fileListenSocket);
  std::this_thread::sleep_for(100ms);
  LOG(INFO) << "RunTcpServer begin...";
  int fd = net::TcpSocket();
  if (!PublishShared(g_tcpListenSocket, fd)) return 0;
  net::SetReuseAddress(fd);
  // Every local address: students connect to the address the discovery
  // answer came from, which may be any of them.
  if (fd < 0 || !net::Bind(fd, "", port)) {
    LOG(ERROR) << "自动绑定TCP失败, 绑定IP:" << g_localIpStr.Get() << " 绑定Port:" << port;
    ReleaseShared(g_tcpListenSocket, fd);
    PostToMainWnd(UdpErrCb, port);
    return 0;
  }
  if (!net::Listen(fd)) {
    LOG(ERROR) << "自动监听TCP失败";
    ReleaseShared(g_tcpListenSocket, fd);
    PostToMainWnd(UdpErrCb, port);
    return 0;
  }
  LOG(INFO) << "TCP server 开始监听 IP:" << g_localIpStr.Get() << " PORT:" << port;
  if (!EnsureReader()) {
    LOG(ERROR) << "创建IOCP失败";
    ReleaseShared(g_tcpListenSocket, fd);
    PostToMainWnd(UdpErrCb, port);
    return 0;
  }
  PostToMainWnd(TcpOkCb, port);
  while (g_isServerRunning.load()) {
    std::string ip;
    int peerPort = 0;
    int s = net::Accept(fd, &ip, &peerPort);
    if (g_tcpListenSocket.load() != fd) {
      net::Close(s);
      LOG(INFO) << "监考机 tcp socket 断开";
      break;
    }
    if (s < 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    AcceptStudent(s, ip, peerPort);
  }
  ReleaseShared(g_tcpListenSocket, fd);
  LOG(INFO) << "工作线程 CSocketServer::RunTcpServer 结束";
  return 0;
}

// ---- wake-up -------------------------------------------------------------------

void SetWakeUpTarget(const std::string& ip, int port, std::function<std::vector<std::string>()> localAddresses) {
  std::lock_guard<std::mutex> guard(g_wakeLock);
  g_wakeIp = ip;
  g_wakePort = port;
  g_wakeAddresses = std::move(localAddresses);
}

void BroadCastUdpStart() {
  std::function<std::vector<std::string>()> lister;
  {
    std::lock_guard<std::mutex> guard(g_wakeLock);
    lister = g_wakeAddresses;
  }
  for (const std::string& ip : lister ? lister() : ::GetLocalIps()) BroadCastUdp(ip);
  LOG(INFO) << "broad cast udp: start";
}

void BroadCastUdp(const std::string& ip) {
  if (ip.empty()) {
    LOG(INFO) << "BroadCastUdp IP empty!";
    return;
  }
  std::string target;
  int port;
  {
    std::lock_guard<std::mutex> guard(g_wakeLock);
    target = g_wakeIp;
    port = g_wakePort;
  }
  std::string subnet = ip.substr(0, ip.rfind('.') + 1) + "255";
  int fd = net::UdpSocket();
  if (fd < 0) {
    std::printf("socket init error!\n");
    return;
  }
  LOG(INFO) << "Boardcast IP=" << subnet << ", Port=" << port;
  if (!net::Bind(fd, ip, 0)) LOG(INFO) << "BroadCastUdp bind local ip error! IP->" << ip;
  net::SetBroadcast(fd);
  net::SendDatagram(fd, proto::kWakeUpStart.data(), proto::kWakeUpStart.size(), target, port);
  net::Close(fd);
}

// ---- file channel --------------------------------------------------------------

namespace {

class TransferGuard {
 public:
  // The accept loop registered fd before the thread started.
  explicit TransferGuard(int fd) : fd_(fd) {}
  ~TransferGuard() {
    net::Close(fd_);
    std::lock_guard<std::mutex> guard(g_transfers.lock);
    g_transfers.sockets.erase(fd_);
    g_transfers.done.notify_all();
  }

 private:
  int fd_;
};

class ReceivingMark {
 public:
  explicit ReceivingMark(int32_t uid) : uid_(uid) {
    std::lock_guard<std::mutex> guard(g_transfers.lock);
    ++g_transfers.receivingUids[uid];
  }
  ~ReceivingMark() {
    std::lock_guard<std::mutex> guard(g_transfers.lock);
    if (--g_transfers.receivingUids[uid_] <= 0) g_transfers.receivingUids.erase(uid_);
  }

 private:
  int32_t uid_;
};

void FileTransferThread(int s) {
  TransferGuard guard(s);
  net::SetRecvTimeout(s, kFileTimeoutMs);
  net::SetSendTimeout(s, kFileTimeoutMs);
  uint8_t head[proto::kHeaderSize];
  if (net::RecvFull(s, head, sizeof head) < 0) return;
  auto header = proto::TcpMsg::Decode(head, sizeof head);
  int32_t uid = header->uid;
  if (header->type == TcpFileUpdate) {
    LOG(INFO) << "发送更新包开始:" << uid;
    SendFile(s, uid, g_updatePackage.Get().get());
    LOG(INFO) << "发送更新包结束:" << uid;
  } else if (header->type == TcpFileDownload) {
    LOG(INFO) << "发送考试包开始:" << uid;
    PostToListWnd(StuDownloadStartCb, uid);
    if (!SendFile(s, uid, g_examPackage.Get().get())) {
      LOG(INFO) << "发送考试包失败,errCode = " << net::LastError();
      PostToListWnd(StuLogoutCb, uid);
    } else {
      PostToListWnd(StuDownloadEndCb, uid);
    }
    LOG(INFO) << "发送考试包结束:" << uid;
  } else if (header->type == TcpFileUploadAns) {
    LOG(INFO) << "接收答案包开始:" << uid;
    if (!recvFileStream(s, uid)) {
      ConnPtr conn = FindUidSocket(uid);
      if (conn && conn->sock.IsOpen()) SendTcpMsg(conn, TcpStuAnsCheckError);
      PostToListWnd(StuUploadAnsErrCb, uid);
    }
    LOG(INFO) << "接收答案包结束:" << uid;
  }
}

bool ReadFileToBuffer(SharedValue<PackageBuffer>& slot, const std::string& path) {
  slot.Set(nullptr);
  net::SendableFile::OpenError error;
  PackageBuffer package = net::SendableFile::Open(path, &error);
  if (error == net::SendableFile::OpenError::kOpen) {
    LOG(ERROR) << "打开文件失败 fPath->" << path;
    return false;
  }
  if (!package) {
    LOG(ERROR) << "读取文件失败 fPath->" << path;
    return false;
  }
  slot.Set(std::move(package));
  return true;
}

// Counts s among the running transfers; false when kMaxFileTransfers run.
bool RegisterTransfer(int s) {
  std::lock_guard<std::mutex> guard(g_transfers.lock);
  if (g_transfers.sockets.size() >= kMaxFileTransfers) {
    if (!g_transfers.overLimitLogged) {
      LOG(ERROR) << kMaxFileTransfers << " file transfers run; further connections are closed at once";
    }
    g_transfers.overLimitLogged = true;
    return false;
  }
  g_transfers.overLimitLogged = false;
  g_transfers.sockets.insert(s);
  return true;
}

}  // namespace

int CSocketServer::RunTcpFileServer(int port) {
  int fd = net::TcpSocket();
  if (!PublishShared(g_fileListenSocket, fd)) return 0;
  net::SetReuseAddress(fd);
  if (fd < 0 || !net::Bind(fd, "", port + 1)) {
    LOG(ERROR) << "自动绑定TCP FILE失败, 绑定IP:" << g_localIpStr.Get() << " 绑定Port:" << port + 1;
    ReleaseShared(g_fileListenSocket, fd);
    PostToMainWnd(TcpErrCb, port);
    return 0;
  }
  if (!net::Listen(fd)) {
    LOG(ERROR) << "自动绑定TCP FILE失败";
    ReleaseShared(g_fileListenSocket, fd);
    PostToMainWnd(TcpErrCb, port);
    return 0;
  }
  PostToMainWnd(SavePortCb, port);
  while (g_fileListenSocket.load() == fd) {
    int s = net::Accept(fd);
    if (s < 0) {
      if (g_fileListenSocket.load() == fd) std::this_thread::sleep_for(10ms);
      continue;
    }
    if (!RegisterTransfer(s)) {
      net::Close(s);
      continue;
    }
    std::thread([s] { FileTransferThread(s); }).detach();
  }
  ReleaseShared(g_fileListenSocket, fd);
  LOG(INFO) << "工作线程 CSocketServer::RunTcpFileServer 结束";
  return 0;
}

bool SendFile(int s, int32_t uid, const net::SendableFile* package) {
  LOG(INFO) << "开始发送文件...";
  const size_t length = package ? package->size() : 0;
  if (length == 0) {
    LOG(INFO) << "Tcp send 发送文件失败 TcpMsg->uid:" << uid;
    return false;
  }
  proto::DownloadMsg head;
  head.file_size = static_cast<int32_t>(length);
  wire::Bytes bytes = head.Encode();
  if (net::Send(s, bytes.data(), bytes.size()) != static_cast<long>(bytes.size())) {
    LOG(INFO) << "Tcp send 发送文件失败 send DownloadMsg,errCode = " << net::LastError();
    return false;
  }
  LOG(INFO) << "考试包路径： " << CSocketServer::ProgramDir() << "/download/" << g_examIdStr.Get() << ".zip";
  // The kernel takes the file's bytes in whatever pieces suit it; on the wire
  // they are the same bytes as any other way of sending them. A transfer
  // reads through an open file of its own where it can (read-ahead per
  // student, not one for the whole room).
  std::unique_ptr<const net::SendableFile> own = package->OpenForOneSender();
  const net::SendableFile* from = own ? own.get() : package;
  for (size_t offset = 0; offset < length;) {
    long n = from->SendTo(s, offset, length - offset);
    if (n <= 0) {
      LOG(INFO) << "Tcp send 发送文件失败 send buf,errCode = " << net::LastError();
      return false;
    }
    offset += static_cast<size_t>(n);
  }
  LOG(INFO) << "Tcp send 发送文件完成 TcpMsg->uid:" << uid;
  return true;
}

void LoadExamPackage() {
  std::string path = CSocketServer::ProgramDir() + "/download/" + g_examIdStr.Get() + ".zip";
  LOG(INFO) << "考试包路径： " << path;
  ReadFileToBuffer(g_examPackage, path);
}

void LoadUpdatePackage() {
  std::string path = CSocketServer::ProgramDir() + "/update/student.zip";
  LOG(INFO) << "更新包路径： " << path;
  ReadFileToBuffer(g_updatePackage, path);
}

size_t ExamPackageLength() {
  PackageBuffer package = g_examPackage.Get();
  return package ? package->size() : 0;
}

std::string GetUploadDir(const std::string& examId, const std::string& examNo) {
  return CSocketServer::ProgramDir() + "/upload/" + (examId.empty() ? g_examIdStr.Get() : examId) + "/" +
         (examNo.empty() ? g_examNoStr.Get() : examNo);
}

void CollectFiles(const std::string& folder, std::vector<std::string>& list) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) list.push_back(it->path().string());
  }
}

bool IsReceivingAnswers(int32_t uid) {
  std::lock_guard<std::mutex> guard(g_transfers.lock);
  return g_transfers.receivingUids.count(uid) != 0;
}

namespace {

// The handled items of a student (under g_evaluateLock).
bool IsHandledItem(const std::string& examNo, int32_t uid, int32_t modelId) {
  auto e = m_handledItemMap.find(examNo);
  if (e == m_handledItemMap.end()) return false;
  auto u = e->second.find(uid);
  return u != e->second.end() && u->second.count(modelId) != 0;
}

bool HasHandledItems(const std::string& examNo, int32_t uid) {
  auto e = m_handledItemMap.find(examNo);
  if (e == m_handledItemMap.end()) return false;
  auto u = e->second.find(uid);
  return u != e->second.end() && !u->second.empty();
}

void PostAddUpload(int32_t uid, const std::string& name) {
  PostPayload(g_hListWnd.load(), WM_LISTWND_CB, AddUploadCb,
              std::make_unique<UploadFailRecord>(UploadFailRecord{true, uid, name}));
}

// Receives the announced bytes into path; false when the stream ends early.
bool ReceiveFileBody(int s, const std::string& path, int64_t count, int64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    LOG(ERROR) << "创建文件失败 path:" << path;
    return false;
  }
  std::vector<char> buffer(proto::kFileChunkSize);
  while (count < size) {
    size_t want = static_cast<size_t>(std::min<int64_t>(proto::kFileChunkSize, size - count));
    long n = net::Recv(s, buffer.data(), want);
    if (n <= 0) return false;
    out.write(buffer.data(), n);
    count += n;
  }
  out.flush();
  return static_cast<bool>(out);
}

void CountUpload(int32_t uid, bool isNewFile) {
  CDatabase* db = CDatabase::GetInstance();
  std::string examId = g_examIdStr.Get();
  StudentData row = db->GetStudentRecord(examId, std::to_string(uid));
  if (row.uidStr.empty()) return;
  row.uploadNum += 1;
  db->UpdateStudentRecord(examId, g_examNum.load(), row);
  bool sendTotals = false;
  int32_t total = 0;
  bool held = stuMap.Update(uid, [&](StudentData& entry) {
    // Columns come from the fresh row; what the database does not store
    // stays with the entry.
    StudentData fresh = row;
    fresh.tokenStr = entry.tokenStr;
    fresh.portStr = entry.portStr;
    fresh.ansFileName = entry.ansFileName;
    fresh.loginTime = entry.loginTime;
    fresh.practiceNumSt = entry.practiceNumSt;
    fresh.ansTotal = entry.ansTotal + (isNewFile ? 1 : 0);
    fresh.sendTotals = entry.sendTotals;
    fresh.lastEvaluateSuccess = entry.lastEvaluateSuccess;
    fresh.lastContentId = entry.lastContentId;
    fresh.lastResultSent = entry.lastResultSent;
    fresh.reserveStr = entry.reserveStr;
    fresh.seqProxy = entry.seqProxy;
    entry = fresh;
    sendTotals = entry.sendTotals;
    total = entry.ansTotal;
  });
  if (held) {
    LOG(INFO) << "stuMap uID=" << row.uidStr << ", token =***";
    if (sendTotals) sendStuUpdateTotals(uid, total);
  }
}

// Reads the item file of an answer package: first_type and model_type of its
// first element. False when the file is not of that shape.
bool ReadItemFile(const std::string& path, int& firstType, int& modelType) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseItemFile(text, firstType, modelType);
}

// Instant scoring: the package is extracted and each of its item files
// becomes a job. False when an item file cannot be read.
bool QueueScoringJobs(const std::string& path, const proto::AnswerPackageName& parts, int32_t uid,
                      const std::string& name) {
  std::string folder = path.substr(0, path.size() - 4);
  if (!UnzipAll(path, folder)) {
    LOG(ERROR) << "答案包解压失败, 转上传: " << name;
    PostAddUpload(uid, name);
    return true;
  }
  std::vector<std::string> files;
  CollectFiles(folder, files);
  std::string key = parts.model_id + ".txt";
  for (const std::string& file : files) {
    if (file.find(key) == std::string::npos) continue;
    int firstType = 0, modelType = 0;
    if (!ReadItemFile(file, firstType, modelType)) return false;
    if (firstType != 1 && firstType != 2) continue;
    proto::EvaluateJob job;
    job.type = firstType == 1 ? EvaluateSpeakJob : EvaluateListenJob;
    job.exam_id = StringToInt(parts.exam_id);
    job.model_type = modelType;
    job.exam_no = parts.exam_no.substr(0, 19);
    job.content_id = StringToInt(parts.content_id);
    job.uid = StringToInt(parts.uid);
    job.model_id = StringToInt(parts.model_id);
    PushEvaluateJob(job);
  }
  UploadData upload;
  upload.exam_id = StringToInt(g_examIdStr.Get());
  upload.exam_num = g_examNum.load();
  upload.exam_no = g_examNoStr.Get();
  upload.uid = StringToInt(parts.uid);
  upload.file_name = name;
  upload.upload_dir = "upload/" + g_examIdStr.Get() + "/" + g_examNoStr.Get() + "/" + name;
  upload.upload_type = 1;
  upload.status = 0;
  CDatabase::GetInstance()->AddUploadRecordExplain(upload);
  return true;
}

bool RoutePackage(const std::string& path, const proto::AnswerPackageName& parts, int32_t uid,
                  const std::string& name) {
  bool instant = g_examType.load() == 3 && g_modeType.Get() != "41";
  std::string examNo = g_examNoStr.Get();
  if (instant && IsInstantEvaluate(examNo)) return QueueScoringJobs(path, parts, uid, name);
  if (instant) {
    UploadFailRecord record{true, uid, ""};
    g_evaluateLock.Lock();
    bool handled = HasHandledItems(examNo, uid);
    g_evaluateLock.Unlock();
    if (handled) {
      PostAddUpload(uid, name);
    } else {
      CheckStuAnswerPackages(record, true);
      g_evaluateLock.Lock();
      m_handledItemMap[examNo][uid][0] = 0;
      g_evaluateLock.Unlock();
    }
    return true;
  }
  PostAddUpload(uid, name);
  return true;
}

// Why an announced answer package is not taken; "" when it is. A package
// is taken only for the entered exam, from the student it belongs to, and
// no longer than a package can be.
std::string AnswerPackageRefusal(const proto::DownloadMsg& msg, const proto::AnswerPackageName& parts,
                                 int32_t uploader) {
  const std::string examId = g_examIdStr.Get();
  if (examId.empty()) return "no exam is entered";
  if (parts.exam_id != examId) return "it belongs to another exam";
  if (parts.uid != std::to_string(uploader)) return "it belongs to another student than the uploader";
  if (!IsStudentOfEnteredExam(uploader)) return "the uploader is no student of the entered exam";
  if (msg.file_size > kMaxAnswerPackageBytes) return "it is larger than any answer package";
  return "";
}

}  // namespace

bool recvFileStream(int s, int32_t uid) {
  uint8_t head[proto::DownloadMsg::kSize];
  if (net::RecvFull(s, head, sizeof head) < 0) {
    LOG(ERROR) << "接收文件大小失败 DownloadMsg";
    return false;
  }
  auto msg = proto::DownloadMsg::Decode(head, sizeof head);
  auto parts = msg ? proto::ParseAnswerPackageName(msg->file_name) : std::nullopt;
  if (!parts || msg->file_size < 0 || msg->already < 0 || msg->already > msg->file_size) {
    LOG(ERROR) << "答案包文件头无效, 拒收 uid=" << uid;
    return false;
  }
  std::string refusal = AnswerPackageRefusal(*msg, *parts, uid);
  if (!refusal.empty()) {
    LOG(ERROR) << "答案包拒收 uid=" << uid << ", name=" << msg->file_name << ": " << refusal;
    return false;
  }
  const std::string name = msg->file_name;
  std::string folder = GetUploadDir("", "");
  if (!CreateDirs(folder)) {
    LOG(ERROR) << "创建文件夹失败 path:" << folder;
    return false;
  }
  std::string path = folder + "/" + name;
  bool existed = FileExists(path);
  // The package is received beside its place and moved there whole, so a
  // broken transfer never replaces or leaves a package.
  std::string partial = path + ".part";
  ReceivingMark receiving(uid);
  LOG(INFO) << "recvFileStream student uid:" << uid;
  PostPayload(g_hListWnd.load(), WM_LISTWND_CB, StuUploadAnsStartCb,
              std::make_unique<UploadFailRecord>(UploadFailRecord{true, uid, name}));
  std::error_code ec;
  if (!ReceiveFileBody(s, partial, msg->already, msg->file_size)) {
    LOG(ERROR) << "接收文件流失败, name=" << name << ", uid= " << uid;
    fs::remove(partial, ec);
    return false;
  }
  fs::rename(partial, path, ec);
  if (ec) {
    LOG(ERROR) << "创建文件失败 path:" << path;
    fs::remove(partial, ec);
    return false;
  }
  CountUpload(uid, !existed);
  if (g_examStatus.load() == 4 && g_examMode.load() == 1) PostToListWnd(StuUploadAnsEndCb, uid);
  LOG(INFO) << "学生上传答案完毕, uid->" << uid;
  return RoutePackage(path, *parts, uid, name);
}

void CheckStuAnswerPackages(const UploadFailRecord& record, bool postEach) {
  std::string uidText = IntToString(record.uid);
  for (const std::string& path : ListFiles(GetUploadDir("", ""))) {
    std::string name = path.substr(path.rfind('/') + 1);
    std::vector<std::string> parts = SplitString(name, "_");
    if (parts.size() != 5 || parts[3] != uidText) continue;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot) != ".zip") continue;
    int32_t item = StringToInt(parts[4].substr(0, parts[4].find('.')));
    g_evaluateLock.Lock();
    bool handled = IsHandledItem(parts[1], record.uid, item);
    if (!handled && !postEach) g_uploadFailQueue.push_back({true, record.uid, name});
    g_evaluateLock.Unlock();
    if (!handled && postEach) PostAddUpload(record.uid, name);
  }
}

// ---- scoring link --------------------------------------------------------------

int FirstScoringPort() { return SiteSettingInt("scoring_first_port", proto::kScoringFirstPort); }

uint32_t EvaluateProcessId() { return g_evaluatePid.load(); }

bool IsEvaluateConnected() { return g_evaluateSocket.load() != net::kNoSocket; }

int EvaluateSocketValue() { return g_evaluateSocket.load(); }

long SendToEvaluate(const wire::Bytes& msg) {
  std::lock_guard<std::mutex> guard(g_evaluateSendLock);
  int fd = g_evaluateSocket.load();
  if (fd < 0) return -1;
  return net::SendAll(fd, msg.data(), msg.size());
}

void PushEvaluateJob(const proto::EvaluateJob& job) {
  std::lock_guard<std::mutex> guard(g_evaluateJobLock);
  g_evaluateJobQueue.push_back({false, job});
}

void PushEvaluateStuFinish(int32_t uid, const std::string& examNo) {
  EvaluateQueueItem item;
  item.stuFinish = true;
  item.job.uid = uid;
  item.job.exam_no = examNo;
  std::lock_guard<std::mutex> guard(g_evaluateJobLock);
  g_evaluateJobQueue.push_back(item);
}

EvaluateQueueItem PopEvaluateJob() {
  std::lock_guard<std::mutex> guard(g_evaluateJobLock);
  if (g_evaluateJobQueue.empty()) {
    EvaluateQueueItem none;
    none.job.type = 0;
    return none;
  }
  EvaluateQueueItem front = g_evaluateJobQueue.front();
  g_evaluateJobQueue.pop_front();
  return front;
}

std::vector<EvaluateQueueItem> EvaluateQueueSnapshot() {
  std::lock_guard<std::mutex> guard(g_evaluateJobLock);
  return {g_evaluateJobQueue.begin(), g_evaluateJobQueue.end()};
}

void ClearEvaluateJobs() {
  std::lock_guard<std::mutex> guard(g_evaluateJobLock);
  g_evaluateJobQueue.clear();
}

namespace {

bool HasQueuedJobOf(int32_t uid) {
  std::lock_guard<std::mutex> guard(g_evaluateJobLock);
  for (const auto& item : g_evaluateJobQueue) {
    if (!item.stuFinish && item.job.uid == uid) return true;
  }
  return false;
}

void RequeueFront(const EvaluateQueueItem& item) {
  std::lock_guard<std::mutex> guard(g_evaluateJobLock);
  g_evaluateJobQueue.push_front(item);
}

void RequeueBack(const EvaluateQueueItem& item) {
  std::lock_guard<std::mutex> guard(g_evaluateJobLock);
  g_evaluateJobQueue.push_back(item);
}

// A job that cannot reach the scoring process goes the upload path.
void GiveUpJob(const proto::EvaluateJob& job) {
  proto::AnswerPackageName name{std::to_string(job.exam_id), job.exam_no, std::to_string(job.content_id),
                                std::to_string(job.uid), std::to_string(job.model_id)};
  g_evaluateLock.Lock();
  g_uploadFailQueue.push_back({true, job.uid, name.FileName()});
  m_handledItemMap[job.exam_no][job.uid][job.model_id] = 0;
  g_evaluateLock.Unlock();
}

void SendJob(const EvaluateQueueItem& item) {
  const proto::EvaluateJob& job = item.job;
  LOG(INFO) << (job.type == EvaluateListenJob ? "听力题去评分, uid=" : "口语题去评分, uid=") << job.uid
            << ", modelId=" << job.model_id << ", contentId=" << job.content_id;
  wire::Bytes msg = job.Encode();
  if (SendToEvaluate(msg) >= 0) return;
  LOG(INFO) << "监考机向评分进程发送评分消息失败,errCode = " << net::LastError();
  if (!LinkPause(5000)) {
    RequeueFront(item);
    return;
  }
  if (SendToEvaluate(msg) >= 0) return;
  LOG(INFO) << "睡眠5S后监考机向评分进程发送评分消息仍失败,errCode = " << net::LastError();
  GiveUpJob(job);
}

void EvaluateJobThread() {
  while (g_isEvaluateRunning.load()) {
    if (g_isServerRunning.load() && IsEvaluateConnected()) {
      EvaluateQueueItem item = PopEvaluateJob();
      if (item.stuFinish) {
        // A student's end of answering waits until its packages are in and
        // its jobs are out.
        if (IsReceivingAnswers(item.job.uid) || HasQueuedJobOf(item.job.uid)) {
          RequeueBack(item);
        } else {
          SendStuFinishMessage(item.job.uid, item.job.exam_no);
        }
      } else if (item.job.type != 0) {
        SendJob(item);
      }
    }
    LinkPause(150);
  }
}

void EvaluateHeartbeatTimerProc() {
  int64_t last = m_evaluaetLastPingTime.load();
  if (last == 0) return;
  int64_t now = GetNowTime();
  int64_t elapsed = now - last;
  if (elapsed >= 15 && elapsed % 15 == 0) {
    LOG(INFO) << "nowTime=" << now;
    LOG(INFO) << "m_evaluaetLastPingTime=" << last;
    LOG(INFO) << "评分进程距离上次发送心跳已过去" << elapsed << "s";
  }
}

// A connection that is replaced or broken is shut down at once and closed
// only when no thread of the link can still be using its descriptor.
void RetireEvaluateSocket(int fd) {
  if (fd == net::kNoSocket) return;
  net::Shutdown(fd);
  std::lock_guard<std::mutex> guard(g_evaluateSendLock);
  g_retiredEvaluateSockets.push_back(fd);
}

void DropEvaluateSocket(int fd) {
  int expected = fd;
  if (g_evaluateSocket.compare_exchange_strong(expected, net::kNoSocket)) {
    LOG(INFO) << "评分进程连接断开";
    RetireEvaluateSocket(fd);
  }
}

// What the console reads of each type from the scoring process; every other
// type is its header alone.
size_t EvaluateReadSize(int32_t type) {
  switch (type) {
    case EvaluateExamInfo: return proto::EvalExamInfo::kSize;
    case EvaluateStatus: return proto::StudentEvaluateStatus::kSize;
    default: return proto::kHeaderSize;
  }
}

void EvaluateRecvThread() {
  auto lastTick = std::chrono::steady_clock::now();
  while (g_isEvaluateRunning.load()) {
    if (std::chrono::steady_clock::now() - lastTick >= 3s) {
      lastTick = std::chrono::steady_clock::now();
      EvaluateHeartbeatTimerProc();
    }
    int fd = g_evaluateSocket.load();
    if (fd < 0) {
      LinkPause(100);
      continue;
    }
    if (!net::WaitReadable(fd, 500)) continue;
    wire::Bytes msg(proto::kHeaderSize);
    if (net::RecvFull(fd, msg.data(), msg.size()) < 0) {
      LOG(INFO) << "checkRecvEvaluate error len:-1";
      DropEvaluateSocket(fd);
      continue;
    }
    auto header = proto::TcpMsg::Decode(msg.data(), msg.size());
    size_t size = EvaluateReadSize(header->type);
    msg.resize(size);
    if (size > proto::kHeaderSize &&
        net::RecvFull(fd, msg.data() + proto::kHeaderSize, size - proto::kHeaderSize) < 0) {
      LOG(INFO) << "socket error:" << net::LastError();
      DropEvaluateSocket(fd);
      continue;
    }
    HandleEvaluateMessage(msg);
  }
}

void runEvaluateTcp() {
  LOG(INFO) << "runEvaluateTcp begin...";
  int port = g_evaluatePort.load();
  int fd = net::TcpSocket();
  if (fd < 0) {
    LOG(INFO) << "RunTcpServer create socket failed, err=" << net::LastError();
    g_isEvaluateRunning = false;
    return;
  }
  net::SetReuseAddress(fd);
  if (!net::Bind(fd, "127.0.0.1", port)) {
    LOG(ERROR) << "自动绑定TCP失败, 绑定IP:" << "127.0.0.1" << " 绑定Port:" << port;
    g_isEvaluateRunning = false;
    net::Close(fd);
    return;
  }
  if (!net::Listen(fd)) {
    LOG(ERROR) << "自动绑定评分进程listen失败";
    g_isEvaluateRunning = false;
    net::Close(fd);
    return;
  }
  g_evaluateListenSocket = fd;
  // A stop that came while the link was being set up wins.
  if (!g_isEvaluateRunning.load()) {
    ReleaseShared(g_evaluateListenSocket, fd);
    return;
  }
  std::string program = CSocketServer::ProgramDir() + "/Davizevo";
  uint32_t pid = FileExists(program)
                     ? SpawnProcess(program,
                                    {"port:" + std::to_string(port), "hWnd:" + std::to_string(g_hListWnd.load())},
                                    CSocketServer::ProgramDir())
                     : 0;
  if (pid == 0) {
    int code = FileExists(program) ? errno : ENOENT;
    g_isEvaluateRunning = false;
    g_isStartErr = true;
    LOG(INFO) << "评分进程启动失败！code=" << code;
    ReleaseShared(g_evaluateListenSocket, fd);
    return;
  }
  g_evaluatePid = pid;
  g_isEvaluateStarted = true;
  LOG(INFO) << "评分进程启动成功！";
  bool threadsStarted = false;
  while (g_isEvaluateRunning.load()) {
    int s = net::Accept(fd);
    if (s < 0) {
      if (g_isEvaluateRunning.load()) LinkPause(10);
      continue;
    }
    // Only the process the console started may drive the scoring link.
    uint32_t peer = net::PeerProcessId(s);
    if (peer != pid) {
      LOG(ERROR) << "评分端口连接来自其他进程, pid=" << peer << ", 已拒绝";
      net::Close(s);
      continue;
    }
    net::SetSendTimeout(s, kEvaluateSendTimeoutMs);
    m_evaluaetLastPingTime = 0;
    int old = g_evaluateSocket.exchange(s);
    LOG(INFO) << "评分进程连接成功，socekt=" << s;
    if (old != net::kNoSocket) {
      LOG(ERROR) << "评分进程重置了socket";
      RetireEvaluateSocket(old);
    }
    if (!threadsStarted) {
      threadsStarted = true;
      g_evaluateJobThread = std::thread(EvaluateJobThread);
      g_evaluateRecvThread = std::thread(EvaluateRecvThread);
      sendSpeakAnsInfo();
    }
  }
  ReleaseShared(g_evaluateListenSocket, fd);
  LOG(INFO) << "runEvaluateTcp end...";
}

void StopEvaluateLink() {
  std::lock_guard<std::mutex> guard(g_linkLock);
  {
    std::lock_guard<std::mutex> wait(g_linkWaitLock);
    g_isEvaluateRunning = false;
  }
  g_linkWake.notify_all();
  StopShared(g_evaluateListenSocket);
  RetireEvaluateSocket(g_evaluateSocket.exchange(net::kNoSocket));
  for (std::thread* t : {&g_evaluateAcceptThread, &g_evaluateJobThread, &g_evaluateRecvThread}) {
    if (t->joinable()) t->join();
  }
  {
    std::lock_guard<std::mutex> send(g_evaluateSendLock);
    for (int fd : g_retiredEvaluateSockets) net::Close(fd);
    g_retiredEvaluateSockets.clear();
  }
  uint32_t pid = g_evaluatePid.exchange(0);
  if (pid != 0 && IsProcessRunning(pid)) KillProcessTree(pid);
}

}  // namespace

void startEvaluateProcess() {
  StopEvaluateLink();
  int fd = net::TcpSocket();
  if (fd < 0) {
    LOG(ERROR) << "评分进程绑定端口socket创建失败，err=" << net::LastError();
    return;
  }
  LOG(INFO) << "startEvaluateProcess...1";
  int first = FirstScoringPort();
  for (int port = first; port < first + 100; ++port) {
    g_evaluatePort = port;
    if (net::Bind(fd, "127.0.0.1", port)) {
      LOG(INFO) << "找到可用端口:" << port;
      break;
    }
    LOG(ERROR) << "评分端口绑定失败，查找下一个, err=" << net::LastError();
  }
  net::Close(fd);
  std::lock_guard<std::mutex> guard(g_linkLock);
  // Running from here on, so that a stop during the set-up is not undone.
  g_isEvaluateRunning = true;
  g_evaluateAcceptThread = std::thread(runEvaluateTcp);
  LOG(INFO) << "startEvaluateProcess...2";
}

void CheckEvaluateProcess() {
  uint32_t pid = g_evaluatePid.load();
  bool running = pid != 0 && IsProcessRunning(pid);
  if (IsEvaluateConnected() && running) {
    sendSpeakAnsInfo();
    LOG(INFO) << "评分进程存在且已经建立连接，向评分进程发送获取标准答案的消息";
    return;
  }
  if (running && g_isEvaluateRunning.load()) {
    LOG(INFO) << "评分进程已启动, 等待连接";
    return;
  }
  if (IsEvaluateConnected() || g_isEvaluateRunning.load()) {
    LOG(INFO) << "评分进程被异常终止，需要重新启动评分进程并建立连接";
  }
  startEvaluateProcess();
}
