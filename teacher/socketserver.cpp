#include "teacher/socketserver.h"

#include <glog/logging.h>
#include <rapidjson/document.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <list>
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
#include "teacher/discovery.h"
#include "teacher/itemfile.h"
#include "teacher/msgcb.h"
#include "teacher/threadsafety.h"
#include "teacher/tool.h"
#include "teacher/zipwrapper.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::atomic<int32_t> g_evaluatePort{0};
std::atomic<bool> g_isEvaluateStarted{false};
std::atomic<bool> g_isEvaluateRunning{false};
std::atomic<int64_t> m_evaluaetLastPingTime{0};

namespace {

using classroom::OwnedThreads;
using classroom::SharedSocket;
using classroom::Discovery;
using classroom::CommandServer;
using classroom::FileChannel;

// Send time-out of the scoring link: the reader thread sends on it too, and a
// scoring process that stops reading must not hold that thread for ever.
constexpr int kEvaluateSendTimeoutMs = 1000;

// ---- the parts of the network -----------------------------------------------------

// The link to the scoring process: the process it starts, its connection,
// the queue of jobs, and the accept, receive and job threads.
class ScoringLink {
 public:
  ScoringLink(StudentMessageHandler& handler, FileChannel& files) : handler_(handler), files_(files) {}
  ScoringLink(const ScoringLink&) = delete;
  ScoringLink& operator=(const ScoringLink&) = delete;
  ~ScoringLink();

  void Start();  // startEvaluateProcess
  void Stop() EXCLUDES(linkLock_);
  void Check();  // CheckEvaluateProcess
  uint32_t ProcessId() const { return pid_.load(); }
  bool ProcessGone() const;
  // Connected for the other senders only once the link's 101 went out: the
  // scoring process files the exam information (113) and the jobs under what
  // the 101 told it, so neither may overtake it.
  bool IsConnected() const { return greeted_.load() && socket_.Get() != net::kNoSocket; }
  int SocketValue() const { return socket_.Get(); }
  long Send(const wire::Bytes& msg) EXCLUDES(sendLock_);
  // The jobs wait while a task runs: the task sends the exam information
  // (113), under whose exam number the scoring process files the jobs.
  void RunTask(std::function<void()> task);
  EvaluateEchoInfo Echo() const { return echo_.Get(); }
  void SetEcho(const EvaluateEchoInfo& echo) { echo_.Set(echo); }

  void Push(const EvaluateQueueItem& item) EXCLUDES(jobLock_);
  void PushFront(const EvaluateQueueItem& item) EXCLUDES(jobLock_);
  EvaluateQueueItem Pop() EXCLUDES(jobLock_);
  std::vector<EvaluateQueueItem> Snapshot() EXCLUDES(jobLock_);
  void Clear() EXCLUDES(jobLock_);
  bool HasQueuedJobOf(int32_t uid) EXCLUDES(jobLock_);

 private:
  bool Pause(int ms) EXCLUDES(waitLock_);
  void AcceptLoop();  // runEvaluateTcp
  void ReceiveLoop();
  void JobLoop();
  void SendJob(const EvaluateQueueItem& item);
  void Retire(int fd) EXCLUDES(sendLock_);
  void Drop(int fd);

  StudentMessageHandler& handler_;
  FileChannel& files_;
  SharedSocket socket_;
  SharedSocket listenSocket_;
  std::atomic<bool> greeted_{false};  // the 101 of this link was sent
  std::atomic<int> tasksRunning_{0};
  std::atomic<uint32_t> pid_{0};
  Mutex sendLock_;
  std::vector<int> retiredSockets_ GUARDED_BY(sendLock_);  // shut down; closed when the link stops
  Mutex jobLock_;
  std::deque<EvaluateQueueItem> jobs_ GUARDED_BY(jobLock_);
  Mutex waitLock_;
  CondVar wake_;
  Mutex linkLock_;  // start and stop of the link (UI thread)
  std::thread acceptThread_ GUARDED_BY(linkLock_);
  // Started by the accept thread, joined by Stop after it.
  std::thread receiveThread_;
  std::thread jobThread_;
  SharedValue<EvaluateEchoInfo> echo_;
  OwnedThreads tasks_;
};

// Work held back while the console restores an interrupted exam, run in order
// on a thread of its own once the restore is done or declined.
class RestoreWaiter {
 public:
  RestoreWaiter() = default;
  RestoreWaiter(const RestoreWaiter&) = delete;
  RestoreWaiter& operator=(const RestoreWaiter&) = delete;
  // Ends the thread and drops what still waits.
  ~RestoreWaiter();

  bool Add(std::function<void()> task, int64_t key) EXCLUDES(lock_);
  bool IsWaiting() EXCLUDES(lock_);

 private:
  struct Held {
    int64_t key;
    std::function<void()> task;
    // When the first task of this place began to wait; a task that replaces
    // it keeps the time.
    std::chrono::steady_clock::time_point since;
  };
  // The front task may run: the restore settled, or it waited its bound.
  bool FrontMayRun() REQUIRES(lock_);
  void Loop() EXCLUDES(lock_);

  Mutex lock_;
  CondVar wake_;
  std::deque<Held> tasks_ GUARDED_BY(lock_);  // the front one leaves only once it ran
  bool running_ GUARDED_BY(lock_) = false;    // the front one runs
  bool stop_ GUARDED_BY(lock_) = false;
  std::thread thread_ GUARDED_BY(lock_);
};

// The whole network. Its parts are made in the order the console starts
// them and destroyed in the reverse order, each stopping and joining its own
// threads: the restore waiter, the scoring link, the file channel, the
// command server (its reader before its connections), discovery.
class ClassroomNetwork {
 public:
  explicit ClassroomNetwork(std::unique_ptr<StudentMessageHandler> messages) : handler(std::move(messages)) {}
  ClassroomNetwork(const ClassroomNetwork&) = delete;
  ClassroomNetwork& operator=(const ClassroomNetwork&) = delete;

  std::unique_ptr<StudentMessageHandler> handler;
  Discovery discovery;
  CommandServer commands{*handler};
  FileChannel files{commands, *handler, {IsEvaluateProcessGone, PushEvaluateJob}};
  ScoringLink scoring{*handler, files};
  RestoreWaiter restore;
};

// ---- the one network of the process ----

// Where the entry points find the network. A caller holds a Use while it
// works with the network; the network is destroyed only once it is out of
// the slot and no Use is left, so a thread outside the network (the web
// client's worker, the UI) never sees it half gone.
class NetworkSlot {
 public:
  class Use {
   public:
    Use(NetworkSlot* slot, ClassroomNetwork* net) : slot_(slot), net_(net) {}
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use() {
      if (net_) slot_->Leave();
    }
    explicit operator bool() const { return net_ != nullptr; }
    ClassroomNetwork* operator->() const { return net_; }

   private:
    NetworkSlot* slot_;
    ClassroomNetwork* net_;
  };

  Use Enter() EXCLUDES(lock_) {
    MutexLock guard(lock_);
    if (net_) ++users_;
    return Use(this, net_.get());
  }
  void Install(std::unique_ptr<ClassroomNetwork> net) EXCLUDES(lock_) {
    MutexLock guard(lock_);
    net_ = std::move(net);
  }
  // Takes the network out once nobody uses it any more; later entries find none.
  std::unique_ptr<ClassroomNetwork> Remove() EXCLUDES(lock_) {
    MutexLock guard(lock_);
    std::unique_ptr<ClassroomNetwork> net = std::move(net_);
    while (users_ > 0) idle_.Wait(lock_);
    return net;
  }

 private:
  void Leave() EXCLUDES(lock_) {
    MutexLock guard(lock_);
    if (--users_ == 0) idle_.NotifyAll();
  }

  Mutex lock_;
  CondVar idle_;
  std::unique_ptr<ClassroomNetwork> net_ GUARDED_BY(lock_);
  int users_ GUARDED_BY(lock_) = 0;
};

// The one process-wide instance behind the entry points.
NetworkSlot& TheNetwork() {
  static NetworkSlot slot;
  return slot;
}

NetworkSlot::Use UseNetwork() { return TheNetwork().Enter(); }

}  // namespace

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

std::vector<ConnPtr> GetAllSocketCtx() {
  auto net = UseNetwork();
  return net ? net->commands.All() : std::vector<ConnPtr>{};
}

ConnPtr FindConnection(uint64_t id) {
  auto net = UseNetwork();
  return net ? net->commands.Find(id) : nullptr;
}

ConnPtr FindUidSocket(int32_t uid) {
  auto net = UseNetwork();
  return net ? net->commands.FindUid(uid) : nullptr;
}

ConnPtr FindSeatSocket(int32_t seat) {
  auto net = UseNetwork();
  return net ? net->commands.FindSeat(seat) : nullptr;
}

void BindUid(const ConnPtr& conn, int32_t uid) {
  if (auto net = UseNetwork()) net->commands.BindUid(conn, uid);
}

bool BindHeaderUid(const ConnPtr& conn, int32_t uid) {
  auto net = UseNetwork();
  return net && net->commands.BindHeaderUid(conn, uid);
}

void BindSeat(const ConnPtr& conn, int32_t seat) {
  if (auto net = UseNetwork()) net->commands.BindSeat(conn, seat);
}

void DisConnSocket(const ConnPtr& conn) {
  if (auto net = UseNetwork()) net->commands.DisConnSocket(conn);
}

bool SendRelayAnswer(int32_t uid, const wire::Bytes& msg, int* socket) {
  auto net = UseNetwork();
  if (!net) {
    *socket = -1;
    return false;
  }
  return net->commands.SendRelayAnswer(uid, msg, socket);
}

// ---- restore waiter ------------------------------------------------------------

namespace {

using classroom::OwnedThreads;
using classroom::SharedSocket;
using classroom::Discovery;
using classroom::CommandServer;
using classroom::FileChannel;

bool RestoreSettled() { return g_isStuListRestored.load() || g_isRestoreDeclined.load(); }

std::atomic<int64_t> g_restoreWaitBoundMs{kRestoreWaitBound.count()};

std::chrono::milliseconds RestoreWaitBound() { return std::chrono::milliseconds(g_restoreWaitBoundMs.load()); }

bool RestoreWaiter::Add(std::function<void()> task, int64_t key) {
  MutexLock guard(lock_);
  if (stop_) return false;
  if (key >= 0) {
    for (size_t i = running_ ? 1 : 0; i < tasks_.size(); ++i) {
      if (tasks_[i].key == key) {
        tasks_[i].task = std::move(task);
        return true;
      }
    }
  }
  if (tasks_.size() >= kMaxHeldUntilRestored) return false;
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  tasks_.push_back({key, std::move(task), std::chrono::steady_clock::now()});
  wake_.NotifyOne();
  return true;
}

bool RestoreWaiter::IsWaiting() {
  MutexLock guard(lock_);
  return !tasks_.empty();
}

bool RestoreWaiter::FrontMayRun() {
  if (tasks_.empty()) return false;
  if (RestoreSettled()) return true;
  const auto waited = std::chrono::steady_clock::now() - tasks_.front().since;
  if (waited < RestoreWaitBound()) return false;
  LOG(WARNING) << "a student's message waited "
               << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
               << " ms for the restore of the exam, which has not settled; it is handled without it";
  return true;
}

void RestoreWaiter::Loop() {
  MutexLock guard(lock_);
  while (!stop_) {
    if (FrontMayRun()) {
      auto task = std::move(tasks_.front().task);
      running_ = true;
      lock_.Unlock();
      task();
      lock_.Lock();
      running_ = false;
      tasks_.pop_front();
      continue;
    }
    wake_.WaitFor(lock_, 5ms);
  }
}

RestoreWaiter::~RestoreWaiter() {
  std::thread thread;
  {
    MutexLock guard(lock_);
    stop_ = true;
    wake_.NotifyAll();
    thread.swap(thread_);
  }
  if (thread.joinable()) thread.join();
}

}  // namespace

bool RunWhenRestored(std::function<void()> task, int64_t key) {
  auto net = UseNetwork();
  return net && net->restore.Add(std::move(task), key);
}

void SetRestoreWaitBound(std::chrono::milliseconds bound) { g_restoreWaitBoundMs = bound.count(); }

bool IsWaitingForRestore() {
  auto net = UseNetwork();
  return net && net->restore.IsWaiting();
}

// ---- server life ---------------------------------------------------------------

void CSocketServer::SetProgramDir(const std::string& dir) {
  if (auto net = UseNetwork()) classroom::SetProgramFolder(dir);
}

std::string CSocketServer::ProgramDir() { return classroom::ProgramFolder(); }

int CSocketServer::FirstDiscoveryPort() {
  return SiteSettingInt("discovery_first_port", proto::kDiscoveryFirstPort);
}

void CSocketServer::Init(std::unique_ptr<StudentMessageHandler> handler) {
  Destroy();
  g_localIpStr = "";
  g_udpPort = 0;
  g_isServerRunning = true;
  TheNetwork().Install(std::make_unique<ClassroomNetwork>(std::move(handler)));
}

void CSocketServer::Destroy() {
  g_isServerRunning = false;
  std::unique_ptr<ClassroomNetwork> net = TheNetwork().Remove();
  // The folder was the network's: out of reach with it.
  classroom::SetProgramFolder("");
  if (!net) return;
  net.reset();
  LOG(INFO) << "CSocketServer::OnDestroy";
}

void CSocketServer::StartAutoBind(int port) {
  if (auto net = UseNetwork()) net->discovery.Start(port);
}

void CSocketServer::StartTcpServer(int port) {
  if (auto net = UseNetwork()) {
    // A new command server ends the one before and its file server.
    net->commands.StopListening();
    net->files.StopListening();
    net->commands.Start(port);
  }
}

void CSocketServer::StartTcpFileServer(int port) {
  if (auto net = UseNetwork()) net->files.Start(port);
}

// The thread procedures run on threads the network owns.
int CSocketServer::RunAutoBind(int port) {
  StartAutoBind(port);
  return 0;
}

int CSocketServer::RunTcpServer(int port) {
  StartTcpServer(port);
  return 0;
}

int CSocketServer::RunTcpFileServer(int port) {
  StartTcpFileServer(port);
  return 0;
}

// ---- wake-up -------------------------------------------------------------------

void SetWakeUpTarget(const std::string& ip, int port, std::function<std::vector<std::string>()> localAddresses) {
  if (auto net = UseNetwork()) net->discovery.SetWakeUpTarget(ip, port, std::move(localAddresses));
}

// Without a network the machines are woken on the usual port.
void BroadCastUdpStart() {
  auto net = UseNetwork();
  if (net) {
    net->discovery.BroadCastUdpStart();
    return;
  }
  Discovery plain;
  plain.BroadCastUdpStart();
}

void BroadCastUdp(const std::string& ip) {
  auto net = UseNetwork();
  if (net) {
    net->discovery.BroadCastUdp(ip);
    return;
  }
  Discovery plain;
  plain.BroadCastUdp(ip);
}

// ---- file channel --------------------------------------------------------------

void LoadExamPackage() {
  if (auto net = UseNetwork()) net->files.LoadExam();
}

void LoadUpdatePackage() {
  if (auto net = UseNetwork()) net->files.LoadUpdate();
}

size_t ExamPackageLength() {
  auto net = UseNetwork();
  return net ? net->files.ExamLength() : 0;
}

bool recvFileStream(int s, int32_t uid) {
  auto net = UseNetwork();
  return net && net->files.ReceiveAnswers(s, uid);
}

bool IsReceivingAnswers(int32_t uid) {
  auto net = UseNetwork();
  return net && net->files.IsReceiving(uid);
}

// ---- scoring link --------------------------------------------------------------

namespace {

using classroom::OwnedThreads;
using classroom::SharedSocket;
using classroom::Discovery;
using classroom::CommandServer;
using classroom::FileChannel;

// Waits ms unless the link stops first; false when it stopped.
bool ScoringLink::Pause(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MutexLock guard(waitLock_);
  while (g_isEvaluateRunning.load()) {
    if (!wake_.WaitUntil(waitLock_, deadline)) return g_isEvaluateRunning.load();
  }
  return false;
}

long ScoringLink::Send(const wire::Bytes& msg) {
  MutexLock guard(sendLock_);
  int fd = socket_.Get();
  if (fd < 0) return -1;
  return net::SendAll(fd, msg.data(), msg.size());
}

void ScoringLink::RunTask(std::function<void()> task) {
  ++tasksRunning_;
  tasks_.Start([this, task = std::move(task)] {
    task();
    --tasksRunning_;
  });
}

void ScoringLink::Push(const EvaluateQueueItem& item) {
  MutexLock guard(jobLock_);
  jobs_.push_back(item);
}

void ScoringLink::PushFront(const EvaluateQueueItem& item) {
  MutexLock guard(jobLock_);
  jobs_.push_front(item);
}

EvaluateQueueItem ScoringLink::Pop() {
  MutexLock guard(jobLock_);
  if (jobs_.empty()) {
    EvaluateQueueItem none;
    none.job.type = 0;
    return none;
  }
  EvaluateQueueItem front = jobs_.front();
  jobs_.pop_front();
  return front;
}

std::vector<EvaluateQueueItem> ScoringLink::Snapshot() {
  MutexLock guard(jobLock_);
  return {jobs_.begin(), jobs_.end()};
}

void ScoringLink::Clear() {
  MutexLock guard(jobLock_);
  jobs_.clear();
}

bool ScoringLink::HasQueuedJobOf(int32_t uid) {
  MutexLock guard(jobLock_);
  for (const auto& item : jobs_) {
    if (!item.stuFinish && item.job.uid == uid) return true;
  }
  return false;
}

// A job that cannot reach the scoring process goes the upload path.
void GiveUpJob(const proto::EvaluateJob& job) {
  proto::AnswerPackageName name{std::to_string(job.exam_id), job.exam_no, std::to_string(job.content_id),
                                std::to_string(job.uid), std::to_string(job.model_id)};
  MutexLock guard(g_evaluateLock);
  g_uploadFailQueue.push_back({true, job.uid, name.FileName()});
  m_handledItemMap[job.exam_no][job.uid][job.model_id] = 0;
}

void ScoringLink::SendJob(const EvaluateQueueItem& item) {
  const proto::EvaluateJob& job = item.job;
  LOG(INFO) << (job.type == EvaluateListenJob ? "听力题去评分, uid=" : "口语题去评分, uid=") << job.uid
            << ", modelId=" << job.model_id << ", contentId=" << job.content_id;
  wire::Bytes msg = job.Encode();
  if (Send(msg) >= 0) return;
  LOG(INFO) << "监考机向评分进程发送评分消息失败,errCode = " << net::LastError();
  if (!Pause(5000)) {
    PushFront(item);
    return;
  }
  if (Send(msg) >= 0) return;
  LOG(INFO) << "睡眠5S后监考机向评分进程发送评分消息仍失败,errCode = " << net::LastError();
  GiveUpJob(job);
}

// EvaluateJobThread
void ScoringLink::JobLoop() {
  while (g_isEvaluateRunning.load()) {
    if (g_isServerRunning.load() && IsConnected() && tasksRunning_.load() == 0) {
      EvaluateQueueItem item = Pop();
      if (item.stuFinish) {
        // A student's end of answering waits until its packages are in and
        // its jobs are out.
        if (files_.IsReceiving(item.job.uid) || HasQueuedJobOf(item.job.uid)) {
          Push(item);
        } else {
          handler_.OnStudentFinished(item.job.uid, item.job.exam_no);
        }
      } else if (item.job.type != 0) {
        SendJob(item);
      }
    }
    Pause(150);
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
void ScoringLink::Retire(int fd) {
  if (fd == net::kNoSocket) return;
  net::Shutdown(fd);
  MutexLock guard(sendLock_);
  retiredSockets_.push_back(fd);
}

void ScoringLink::Drop(int fd) {
  int expected = fd;
  if (socket_.CompareExchange(expected, net::kNoSocket)) {
    LOG(INFO) << "评分进程连接断开";
    Retire(fd);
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

// EvaluateRecvThread
void ScoringLink::ReceiveLoop() {
  auto lastTick = std::chrono::steady_clock::now();
  while (g_isEvaluateRunning.load()) {
    if (std::chrono::steady_clock::now() - lastTick >= 3s) {
      lastTick = std::chrono::steady_clock::now();
      EvaluateHeartbeatTimerProc();
    }
    int fd = socket_.Get();
    if (fd < 0) {
      Pause(100);
      continue;
    }
    if (!net::WaitReadable(fd, 500)) continue;
    wire::Bytes msg(proto::kHeaderSize);
    if (net::RecvFull(fd, msg.data(), msg.size()) < 0) {
      LOG(INFO) << "checkRecvEvaluate error len:-1";
      Drop(fd);
      continue;
    }
    auto header = proto::TcpMsg::Decode(msg.data(), msg.size());
    size_t size = EvaluateReadSize(header->type);
    msg.resize(size);
    if (size > proto::kHeaderSize &&
        net::RecvFull(fd, msg.data() + proto::kHeaderSize, size - proto::kHeaderSize) < 0) {
      LOG(INFO) << "socket error:" << net::LastError();
      Drop(fd);
      continue;
    }
    handler_.OnScoringMessage(msg);
  }
}

// runEvaluateTcp
void ScoringLink::AcceptLoop() {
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
  listenSocket_.Exchange(fd);
  // A stop that came while the link was being set up wins.
  if (!g_isEvaluateRunning.load()) {
    listenSocket_.Release(fd);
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
    listenSocket_.Release(fd);
    return;
  }
  pid_ = pid;
  g_isEvaluateStarted = true;
  LOG(INFO) << "评分进程启动成功！";
  bool threadsStarted = false;
  while (g_isEvaluateRunning.load()) {
    int s = net::Accept(fd);
    if (s < 0) {
      if (g_isEvaluateRunning.load()) Pause(10);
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
    int old = socket_.Exchange(s);
    LOG(INFO) << "评分进程连接成功，socekt=" << s;
    if (old != net::kNoSocket) {
      LOG(ERROR) << "评分进程重置了socket";
      Retire(old);
    }
    if (!threadsStarted) {
      threadsStarted = true;
      jobThread_ = std::thread([this] { JobLoop(); });
      receiveThread_ = std::thread([this] { ReceiveLoop(); });
      handler_.OnScoringConnected();
      greeted_ = true;
    }
  }
  listenSocket_.Release(fd);
  LOG(INFO) << "runEvaluateTcp end...";
}

// StopEvaluateLink
void ScoringLink::Stop() {
  MutexLock guard(linkLock_);
  {
    MutexLock wait(waitLock_);
    g_isEvaluateRunning = false;
  }
  wake_.NotifyAll();
  listenSocket_.Stop();
  greeted_ = false;
  Retire(socket_.Exchange(net::kNoSocket));
  // The accept thread starts the other two; once it ended they are set.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (std::thread* t : {&jobThread_, &receiveThread_}) {
    if (t->joinable()) t->join();
  }
  {
    MutexLock send(sendLock_);
    for (int fd : retiredSockets_) net::Close(fd);
    retiredSockets_.clear();
  }
  uint32_t pid = pid_.exchange(0);
  if (pid != 0 && IsProcessRunning(pid)) KillProcessTree(pid);
}

// startEvaluateProcess
void ScoringLink::Start() {
  Stop();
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
  MutexLock guard(linkLock_);
  // Running from here on, so that a stop during the set-up is not undone.
  g_isEvaluateRunning = true;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  LOG(INFO) << "startEvaluateProcess...2";
}

// CheckEvaluateProcess
void ScoringLink::Check() {
  uint32_t pid = pid_.load();
  bool running = pid != 0 && IsProcessRunning(pid);
  if (IsConnected() && running) {
    handler_.OnScoringConnected();
    LOG(INFO) << "评分进程存在且已经建立连接，向评分进程发送获取标准答案的消息";
    return;
  }
  if (running && g_isEvaluateRunning.load()) {
    LOG(INFO) << "评分进程已启动, 等待连接";
    return;
  }
  if (IsConnected() || g_isEvaluateRunning.load()) {
    LOG(INFO) << "评分进程被异常终止，需要重新启动评分进程并建立连接";
  }
  Start();
}

bool ScoringLink::ProcessGone() const {
  if (g_isStartErr.load()) return true;
  const uint32_t pid = pid_.load();
  return pid != 0 && !IsProcessRunning(pid);
}

ScoringLink::~ScoringLink() {
  Stop();
  tasks_.JoinAll();
}

}  // namespace

int FirstScoringPort() { return SiteSettingInt("scoring_first_port", proto::kScoringFirstPort); }

uint32_t EvaluateProcessId() {
  auto net = UseNetwork();
  return net ? net->scoring.ProcessId() : 0;
}

bool IsEvaluateProcessGone() {
  auto net = UseNetwork();
  return net && net->scoring.ProcessGone();
}

bool IsEvaluateConnected() {
  auto net = UseNetwork();
  return net && net->scoring.IsConnected();
}

int EvaluateSocketValue() {
  auto net = UseNetwork();
  return net ? net->scoring.SocketValue() : net::kNoSocket;
}

long SendToEvaluate(const wire::Bytes& msg) {
  auto net = UseNetwork();
  return net ? net->scoring.Send(msg) : -1;
}

bool RunOnScoringLink(std::function<void()> task) {
  auto net = UseNetwork();
  if (!net) return false;
  net->scoring.RunTask(std::move(task));
  return true;
}

EvaluateEchoInfo LastEvaluateEcho() {
  auto net = UseNetwork();
  return net ? net->scoring.Echo() : EvaluateEchoInfo{};
}

void SetLastEvaluateEcho(const EvaluateEchoInfo& echo) {
  if (auto net = UseNetwork()) net->scoring.SetEcho(echo);
}

void PushEvaluateJob(const proto::EvaluateJob& job) {
  if (auto net = UseNetwork()) net->scoring.Push({false, job});
}

void PushEvaluateStuFinish(int32_t uid, const std::string& examNo) {
  EvaluateQueueItem item;
  item.stuFinish = true;
  item.job.uid = uid;
  item.job.exam_no = examNo;
  if (auto net = UseNetwork()) net->scoring.Push(item);
}

EvaluateQueueItem PopEvaluateJob() {
  auto net = UseNetwork();
  if (net) return net->scoring.Pop();
  EvaluateQueueItem none;
  none.job.type = 0;
  return none;
}

std::vector<EvaluateQueueItem> EvaluateQueueSnapshot() {
  auto net = UseNetwork();
  return net ? net->scoring.Snapshot() : std::vector<EvaluateQueueItem>{};
}

void ClearEvaluateJobs() {
  if (auto net = UseNetwork()) net->scoring.Clear();
}

void startEvaluateProcess() {
  if (auto net = UseNetwork()) net->scoring.Start();
}

void CheckEvaluateProcess() {
  if (auto net = UseNetwork()) net->scoring.Check();
}
