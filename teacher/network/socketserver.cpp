#include "teacher/network/socketserver.h"

#include <glog/logging.h>

#include <chrono>
#include <deque>
#include <optional>
#include <thread>

#include "base/threadsafety.h"
#include "platform/win/site.h"
#include "protocol/discovery.h"
#include "teacher/network/discovery.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/foundation/msgcb.h"

using namespace std::chrono_literals;

namespace {

// Work held back while the console restores an interrupted exam, run in order
// on a thread of its own once the restore is done or declined.
class RestoreWaiter {
 public:
  RestoreWaiter() = default;
  RestoreWaiter(const RestoreWaiter&) = delete;
  RestoreWaiter& operator=(const RestoreWaiter&) = delete;
  // Ends the thread and drops what still waits.
  ~RestoreWaiter();

  bool Add(std::function<void(RestoreWait)> task, int64_t key) EXCLUDES(lock_);
  bool IsWaiting() EXCLUDES(lock_);

 private:
  struct Held {
    int64_t key;
    std::function<void(RestoreWait)> task;
    // When the first task of this place began to wait; a task that replaces
    // it keeps the time.
    std::chrono::steady_clock::time_point since;
  };
  // How the front task's wait ended; none while it waits on.
  std::optional<RestoreWait> FrontWaitEnd() REQUIRES(lock_);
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
  classroom::Discovery discovery;
  classroom::CommandServer commands{*handler};
  classroom::FileChannel files{
      commands, *handler, {IsEvaluateProcessGone, PushEvaluateJob, WakeEvaluateJobs, PushEvaluateStuFinish}};
  classroom::ScoringLink scoring{*handler, files};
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

// ---- connections ----------------------------------------------------------------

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

ConnPtr FindStudentSocket(int32_t uid) {
  auto net = UseNetwork();
  return net ? net->commands.FindSpeaker(uid) : nullptr;
}

ConnPtr FindSeatSocket(int32_t seat) {
  auto net = UseNetwork();
  return net ? net->commands.FindSeat(seat) : nullptr;
}

void BindUid(const ConnPtr& conn, int32_t uid) {
  if (auto net = UseNetwork()) net->commands.BindUid(conn, uid);
}

bool TakeBackUid(const ConnPtr& conn, int32_t uid) {
  auto net = UseNetwork();
  return net && net->commands.TakeBackUid(conn, uid);
}

ConnPtr EndLogin(int32_t uid) {
  auto net = UseNetwork();
  return net ? net->commands.EndLogin(uid) : nullptr;
}

void EndLoginAtExit(int32_t uid) {
  if (auto net = UseNetwork()) net->commands.EndLoginAtExit(uid);
}

bool LoginEnded(int32_t uid) {
  auto net = UseNetwork();
  return net && net->commands.LoginEnded(uid);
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

bool RestoreSettled() { return g_isStuListRestored.load() || g_isRestoreDeclined.load(); }

std::atomic<int64_t> g_restoreWaitBoundMs{kRestoreWaitBound.count()};

std::chrono::milliseconds RestoreWaitBound() { return std::chrono::milliseconds(g_restoreWaitBoundMs.load()); }

bool RestoreWaiter::Add(std::function<void(RestoreWait)> task, int64_t key) {
  MutexLock guard(lock_);
  if (stop_) return false;
  auto since = std::chrono::steady_clock::now();
  if (key >= 0) {
    for (size_t i = running_ ? 1 : 0; i < tasks_.size(); ++i) {
      if (tasks_[i].key == key) {
        since = tasks_[i].since;
        tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  if (tasks_.size() >= kMaxHeldUntilRestored) return false;
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  tasks_.push_back({key, std::move(task), since});
  wake_.NotifyOne();
  return true;
}

bool RestoreWaiter::IsWaiting() {
  MutexLock guard(lock_);
  return !tasks_.empty();
}

std::optional<RestoreWait> RestoreWaiter::FrontWaitEnd() {
  if (tasks_.empty()) return std::nullopt;
  if (RestoreSettled()) return RestoreWait::kSettled;
  // An interrupted exam waits for its teacher, however long he takes.
  if (RestorePending()) return std::nullopt;
  const auto waited = std::chrono::steady_clock::now() - tasks_.front().since;
  if (waited < RestoreWaitBound()) return std::nullopt;
  LOG(WARNING) << "a student's message waited " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
               << " ms for an exam to be entered, and no restore is pending; it gets the answer of a console that "
                  "restored nothing";
  return RestoreWait::kBound;
}

void RestoreWaiter::Loop() {
  MutexLock guard(lock_);
  while (!stop_) {
    if (const std::optional<RestoreWait> end = FrontWaitEnd()) {
      auto task = std::move(tasks_.front().task);
      running_ = true;
      lock_.Unlock();
      task(*end);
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

bool RunWhenRestored(std::function<void(RestoreWait)> task, int64_t key) {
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

int CSocketServer::FirstDiscoveryPort() { return SiteSettingInt("discovery_first_port", proto::kDiscoveryFirstPort); }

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

// ---- discovery and wake-up -----------------------------------------------------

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
  classroom::Discovery plain;
  plain.BroadCastUdpStart();
}

void BroadCastUdp(const std::string& ip) {
  auto net = UseNetwork();
  if (net) {
    net->discovery.BroadCastUdp(ip);
    return;
  }
  classroom::Discovery plain;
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

void WakeEvaluateJobs() {
  if (auto net = UseNetwork()) net->scoring.Wake();
}

void PushEvaluateStuFinish(int32_t uid, const std::string& examNo) {
  EvaluateQueueItem item;
  item.stuFinish = true;
  item.job.uid = uid;
  item.job.exam_no = examNo;
  auto net = UseNetwork();
  if (!net) return;
  // Noted with the push, under the lock its going is noted under: a hand-in
  // told again sees it queued or gone, never neither.
  MutexLock guard(g_evaluateLock);
  NoteAnswersFinishQueued(examNo, uid);
  net->scoring.Push(item);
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
  auto net = UseNetwork();
  if (!net) return;
  // The ends of answering go with the queue.
  MutexLock guard(g_evaluateLock);
  m_answeringEndsQueued.clear();
  net->scoring.Clear();
}

void startEvaluateProcess() {
  if (auto net = UseNetwork()) net->scoring.Start();
}

void CheckEvaluateProcess() {
  if (auto net = UseNetwork()) net->scoring.Check();
}
