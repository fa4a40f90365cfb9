#include "teacher/network/scoringlink.h"

#include <glog/logging.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>

#include "platform/net/sock.h"
#include "platform/win/payload.h"
#include "platform/win/process.h"
#include "platform/win/site.h"
#include "protocol/command.h"
#include "protocol/filechannel.h"
#include "teacher/network/commandserver.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/filechannel.h"
#include "teacher/network/handoffsteps.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"

using namespace std::chrono_literals;

std::atomic<int32_t> g_evaluatePort{0};
std::atomic<bool> g_isEvaluateStarted{false};
std::atomic<bool> g_isEvaluateRunning{false};
std::atomic<int64_t> m_evaluaetLastPingTime{0};

namespace {

// Send time-out of the scoring link: the reader thread sends on it too, and a
// scoring process that stops reading must not hold that thread for ever.
constexpr int kEvaluateSendTimeoutMs = 1000;

// The scoring process beats every 3 s and, once its link broke, tries to
// connect again every 3 s, six times, before it quits by itself: a link down
// for longer than that belongs to a process that cannot act any more, and so
// does one that keeps its link but sends no heartbeat for as long.
constexpr int kLinkLostAfterMs = 30000;

// Pace of the job thread: at most one job per pass.
constexpr int kJobPassMs = 150;
// While something waits in the queue with the socket server not running,
// the job thread looks again after this long: its start wakes nobody.
constexpr int kQueuedLookMs = 1000;

// A process that ends sooner than this after its start ended soon. The first
// one in a row is replaced at once, each next one after twice the pause of
// the one before (1 s, 2 s, 4 s); after kMostShortLives in a row no further
// one is started: every answer goes to object storage unscored.
constexpr int64_t kShortLifeMs = 30000;
constexpr int kMostShortLives = 4;

int LostBoundMs() { return SiteSettingInt("scoring_link_lost_ms", kLinkLostAfterMs); }

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int FirstScoringPort() { return SiteSettingInt("scoring_first_port", proto::kScoringFirstPort); }

// ---- scoring link --------------------------------------------------------------

namespace classroom {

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
  int fd = net::kNoSocket;
  return Send(msg, &fd);
}

void ScoringLink::RunTask(std::function<void()> task) {
  ++tasksRunning_;
  tasks_.Start([this, task = std::move(task)] {
    task();
    if (--tasksRunning_ == 0) Wake();
  });
}

void ScoringLink::Push(const EvaluateQueueItem& item) {
  {
    MutexLock guard(jobLock_);
    (item.stuFinish ? finishes_ : jobs_).push_back(item);
  }
  Wake();
}

void ScoringLink::PushFront(const EvaluateQueueItem& item) {
  {
    MutexLock guard(jobLock_);
    jobs_.push_front(item);
  }
  Wake();
}

void ScoringLink::Wake() {
  {
    MutexLock guard(waitLock_);
    workPending_ = true;
  }
  work_.NotifyAll();
}

void ScoringLink::WaitForWork(int limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  MutexLock guard(waitLock_);
  while (!workPending_ && g_isEvaluateRunning.load()) {
    if (limitMs < 0) {
      work_.Wait(waitLock_);
    } else if (!work_.WaitUntil(waitLock_, deadline)) {
      break;
    }
  }
  workPending_ = false;
}

bool ScoringLink::HasQueued() {
  MutexLock guard(jobLock_);
  return !jobs_.empty() || !finishes_.empty();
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
  std::vector<EvaluateQueueItem> all(jobs_.begin(), jobs_.end());
  all.insert(all.end(), finishes_.begin(), finishes_.end());
  return all;
}

void ScoringLink::Clear() {
  MutexLock guard(jobLock_);
  jobs_.clear();
  finishes_.clear();
}

bool ScoringLink::HasQueuedJobOf(int32_t uid) {
  for (const auto& item : jobs_) {
    if (item.job.uid == uid) return true;
  }
  return false;
}

std::vector<EvaluateQueueItem> ScoringLink::TakeReadyFinishes() {
  std::vector<int32_t> candidates;
  {
    MutexLock guard(jobLock_);
    for (const auto& item : finishes_) {
      if (!HasQueuedJobOf(item.job.uid)) candidates.push_back(item.job.uid);
    }
  }
  if (candidates.empty()) return {};
  // Asked outside the queue's lock: the file channel pushes jobs while it
  // receives.
  std::set<int32_t> ready;
  for (int32_t uid : candidates) {
    if (!files_.IsReceiving(uid)) ready.insert(uid);
  }
  std::vector<EvaluateQueueItem> taken;
  MutexLock guard(jobLock_);
  for (auto it = finishes_.begin(); it != finishes_.end();) {
    if (ready.count(it->job.uid) != 0 && !HasQueuedJobOf(it->job.uid)) {
      taken.push_back(*it);
      it = finishes_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// Like a job's, the whole hand-over of the ends of answering holds
// handOffLock_: a lost process's answers are counted while each is waiting
// (it stays behind the answers queued again) or noted as sent (it is queued
// again behind them), never in between. One whose send found no connection
// waits for the next one instead of being sent again after a pause: the
// connection may then lead to a process that has not had the answers yet.
void ScoringLink::SendReadyFinishes() {
  MutexLock handOff(handOffLock_);
  const std::vector<EvaluateQueueItem> ready = TakeReadyFinishes();
  for (auto it = ready.begin(); it != ready.end(); ++it) {
    if (SendFinish(*it)) continue;
    ReturnFinishes({it, ready.end()});
    return;
  }
}

void ScoringLink::ReturnFinishes(const std::vector<EvaluateQueueItem>& items) {
  {
    MutexLock guard(jobLock_);
    finishes_.insert(finishes_.begin(), items.begin(), items.end());
  }
  Wake();
}

namespace {

std::string PackageOf(const proto::EvaluateJob& job) {
  return proto::AnswerPackageName{std::to_string(job.exam_id), job.exam_no, std::to_string(job.content_id),
                                  std::to_string(job.uid), std::to_string(job.model_id)}
      .FileName();
}

// A job that cannot reach the scoring process goes the upload path.
void GiveUpJob(const proto::EvaluateJob& job) {
  MutexLock guard(g_evaluateLock);
  FailAnswer(job.exam_no, {job.uid, job.model_id, PackageOf(job)});
}

}  // namespace

long ScoringLink::Send(const wire::Bytes& msg, int* used) {
  MutexLock guard(sendLock_);
  *used = socket_.Get();
  if (*used < 0) {
    // Said, so that no error of an earlier call passes for this one's.
    net::SetLastError(ENOTCONN);
    return -1;
  }
  return net::SendAll(*used, msg.data(), msg.size());
}

// The whole hand-over, its retry included, holds handOffLock_: a job is
// queued or was sent whenever a lost process's answers are counted.
bool ScoringLink::SendNextJob() {
  MutexLock handOff(handOffLock_);
  const EvaluateQueueItem item = Pop();
  if (item.job.type == 0) return false;
  // Should the process that gets it be lost, the answer goes again by it.
  sentJobs_[PackageOf(item.job)] = item.job;
  ReachHandOffStep(HandOffStep::kJobTaken);
  const proto::EvaluateJob& job = item.job;
  LOG(INFO) << (job.type == EvaluateListenJob ? "听力题去评分, uid=" : "口语题去评分, uid=") << job.uid
            << ", modelId=" << job.model_id << ", contentId=" << job.content_id;
  const wire::Bytes msg = job.Encode();
  int fd = net::kNoSocket;
  if (Send(msg, &fd) >= 0) return true;
  const int error = net::LastError();
  LOG(INFO) << "监考机向评分进程发送评分消息失败,errCode = " << error;
  if (error != EAGAIN && error != EWOULDBLOCK) {
    // The connection is broken, not slow: the process it led to is lost
    // and never had the job, which waits for the next one.
    if (fd != net::kNoSocket) Drop(fd);
    PushFront(item);
    return true;
  }
  if (!Pause(5000) || !IsConnected()) {
    PushFront(item);
    return true;
  }
  if (Send(msg) >= 0) return true;
  LOG(INFO) << "睡眠5S后监考机向评分进程发送评分消息仍失败,errCode = " << net::LastError();
  GiveUpJob(job);
  return true;
}

// sendStuAnswerFinish
// Noted before the send: the student's report may come as soon as the
// process has the 118, and it answers for every answer handed before.
bool ScoringLink::SendFinish(const EvaluateQueueItem& item) {
  const int32_t uid = item.job.uid;
  const std::string& examNo = item.job.exam_no;
  ReachHandOffStep(HandOffStep::kFinishTaken);
  {
    MutexLock guard(g_evaluateLock);
    NoteAnswersFinished(examNo, uid);
  }
  const wire::Bytes msg = proto::EvalStuFinish{uid, examNo}.Encode();
  int fd = net::kNoSocket;
  const long first = Send(msg, &fd);
  if (first < 0) {
    const int error = net::LastError();
    LOG(INFO) << "监考机向评分进程发送考生此次已答完失败,errCode = " << error;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      // Broken, not slow: the process never had it.
      if (fd != net::kNoSocket) Drop(fd);
      return false;
    }
    if (!Pause(5000) || !IsConnected()) return false;
    if (Send(msg) < 0) LOG(INFO) << "睡眠5S后监考机向评分进程发送考生此次已答完仍失败,errCode = " << net::LastError();
  }
  LOG(INFO) << "监考机向评分进程发送考生此次已答完！socket=" << fd << ", nSendlen=" << first << ", examNo=" << examNo;
  return true;
}

// EvaluateJobThread
// One job per pass; a student's end of answering goes out as soon as the
// student's last job has, in the same pass, so that a room's scoring takes
// one pass per answer and none per student. A pass that sent a job is
// followed by the next after kJobPassMs; otherwise the thread sleeps until
// something it waits for comes (Wake).
void ScoringLink::JobLoop() {
  while (g_isEvaluateRunning.load()) {
    if (g_isServerRunning.load() && IsConnected() && tasksRunning_.load() == 0) {
      SendReadyFinishes();
      if (SendNextJob()) {
        SendReadyFinishes();
        Pause(kJobPassMs);
        continue;
      }
    }
    WaitForWork(HasQueued() && !g_isServerRunning.load() ? kQueuedLookMs : -1);
  }
}

// EvaluateHeartbeatTimerProc
// A line at 15 s of silence, 30 s, 45 s, ...: each when the first tick at or
// after it comes, whatever the seconds of that tick.
void ScoringLink::LogHeartbeatSilence() {
  const int64_t last = m_evaluaetLastPingTime.load();
  if (last != silenceFrom_) {
    silenceFrom_ = last;
    nextSilenceLogS_ = 15;
  }
  if (last == 0) return;
  const int64_t now = GetNowTime();
  const int64_t elapsed = now - last;
  if (elapsed < nextSilenceLogS_) return;
  nextSilenceLogS_ = (elapsed / 15 + 1) * 15;
  LOG(INFO) << "nowTime=" << now;
  LOG(INFO) << "m_evaluaetLastPingTime=" << last;
  LOG(INFO) << "评分进程距离上次发送心跳已过去" << elapsed << "s";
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
    downSinceMs_ = SteadyMs();
    Retire(fd);
  }
}

namespace {

// What the console reads of each type from the scoring process; every other
// type is its header alone.
size_t EvaluateReadSize(int32_t type) {
  switch (type) {
    case EvaluateExamInfo:
      return proto::EvalExamInfo::kSize;
    case EvaluateStatus:
      return proto::StudentEvaluateStatus::kSize;
    default:
      return proto::kHeaderSize;
  }
}

}  // namespace

// EvaluateRecvThread
// The only reader of the link and the only one that gives a process up: once
// it has, nothing more of that process is read.
void ScoringLink::ReceiveLoop() {
  auto lastTick = std::chrono::steady_clock::now();
  while (g_isEvaluateRunning.load()) {
    if (std::chrono::steady_clock::now() - lastTick >= 3s) {
      lastTick = std::chrono::steady_clock::now();
      LogHeartbeatSilence();
    }
    if (!givenUp_.load() && ProcessSilent()) {
      RecoverLostProcess();
      continue;
    }
    int fd = socket_.Get();
    if (fd < 0) {
      if (!givenUp_.load() && (ProcessEnded() || LinkLost())) RecoverLostProcess();
      Pause(100);
      continue;
    }
    if (!net::WaitReadable(fd, 500)) {
      // Ended, though its connection did not say so.
      if (ProcessEnded()) Drop(fd);
      continue;
    }
    wire::Bytes msg(proto::kHeaderSize);
    if (net::RecvFull(fd, msg.data(), msg.size()) < 0) {
      LOG(INFO) << "checkRecvEvaluate error len:-1";
      Drop(fd);
      continue;
    }
    auto header = proto::TcpMsg::Decode(msg.data(), msg.size());
    if (header->type == EvaluateHeartbeat) NoteSignOfLife();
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
void ScoringLink::AcceptLoop(int fd) {
  LOG(INFO) << "runEvaluateTcp begin...";
  int port = g_evaluatePort.load();
  if (fd == net::kNoSocket) {
    LOG(ERROR) << "自动绑定TCP失败, 绑定IP:"
               << "127.0.0.1"
               << " 绑定Port:" << port;
    g_isEvaluateRunning = false;
    return;
  }
  listenSocket_.Exchange(fd);
  // A stop that came while the link was being set up wins.
  if (!g_isEvaluateRunning.load()) {
    listenSocket_.Release(fd);
    return;
  }
  if (StartProcess() == 0) {
    listenSocket_.Release(fd);
    return;
  }
  g_isEvaluateStarted = true;
  LOG(INFO) << "评分进程启动成功！";
  // The receive thread watches the process from its start: one that ends
  // before it ever connects is replaced as well.
  jobThread_ = std::thread([this] { JobLoop(); });
  receiveThread_ = std::thread([this] { ReceiveLoop(); });
  while (g_isEvaluateRunning.load()) {
    int s = net::Accept(fd);
    if (s < 0) {
      if (g_isEvaluateRunning.load()) Pause(10);
      continue;
    }
    // Only the process the console started may drive the scoring link; a
    // replacement may connect before its start has noted its id. The check
    // and the connection's taking hold spawnLock_, so that a process given
    // up on (DisownProcess) has no connection taken after that.
    uint32_t peer = net::PeerProcessId(s);
    int old;
    bool newProcess;
    {
      MutexLock guard(spawnLock_);
      if (peer == 0 || peer != pid_.load()) {
        LOG(ERROR) << "评分端口连接来自其他进程, pid=" << peer << ", 已拒绝";
        net::Close(s);
        continue;
      }
      ReachHandOffStep(HandOffStep::kConnectionChecked);
      net::SetSendTimeout(s, kEvaluateSendTimeoutMs);
      // A process that stops in the middle of a message holds the reader no
      // longer than a silent one is waited for.
      net::SetRecvTimeout(s, LostBoundMs());
      m_evaluaetLastPingTime = 0;
      downSinceMs_ = 0;
      NoteSignOfLife();
      // A process that knows nothing yet gets no answer before its greeting.
      newProcess = peer != greetedPid_;
      if (newProcess) greeted_ = false;
      old = socket_.Exchange(s);
    }
    LOG(INFO) << "评分进程连接成功，socekt=" << s;
    if (old != net::kNoSocket) {
      LOG(ERROR) << "评分进程重置了socket";
      Retire(old);
    }
    if (newProcess) {
      greetedPid_ = peer;
      handler_.OnScoringConnected(true);
      greeted_ = true;
    }
    Wake();
  }
  listenSocket_.Release(fd);
  LOG(INFO) << "runEvaluateTcp end...";
}

uint32_t ScoringLink::SpawnProcess() {
  const int port = g_evaluatePort.load();
  const std::string program = ProgramFolder() + "/Davizevo";
  const uint32_t pid =
      FileExists(program)
          ? ::SpawnProcess(program, {"port:" + std::to_string(port), "hWnd:" + std::to_string(g_hListWnd.load())},
                           ProgramFolder())
          : 0;
  if (pid == 0) {
    const int code = FileExists(program) ? errno : ENOENT;
    g_isEvaluateRunning = false;
    g_isStartErr = true;
    LOG(INFO) << "评分进程启动失败！code=" << code;
  }
  return pid;
}

uint32_t ScoringLink::StartProcess() {
  MutexLock guard(spawnLock_);
  const uint32_t pid = SpawnProcess();
  pid_ = pid;
  startedAtMs_ = SteadyMs();
  pastStart_ = false;
  lastSignMs_ = startedAtMs_.load();
  return pid;
}

void ScoringLink::NoteSignOfLife() {
  lastSignMs_ = SteadyMs();
  pastStart_ = true;
}

// Until it first connects or beats a process gets the bound twice from its
// start: once for starting (its engines, its connection), once as any
// other. It beats as soon as it has connected, so from then on the bound
// holds. A process stopped before it ever connected is lost as well.
bool ScoringLink::ProcessSilent() const {
  if (pid_.load() == 0) return false;
  const int64_t bound = LostBoundMs();
  const int64_t silent = SteadyMs() - lastSignMs_.load();
  return silent >= (pastStart_.load() ? bound : 2 * bound);
}

bool ScoringLink::LinkLost() const {
  const int64_t since = downSinceMs_.load();
  return since != 0 && SteadyMs() - since >= LostBoundMs();
}

bool ScoringLink::ProcessEnded() const {
  const uint32_t pid = pid_.load();
  return pid != 0 && !IsProcessRunning(pid);
}

// The answers the lost process held go to the next one by the queue, ahead
// of those that waited, each once (see TakeAnswersOfLostProcess); the others
// fail into object storage. With all, no next process will come: every
// answer fails, those still queued too.
void ScoringLink::HandOnHeldAnswers(bool all) {
  std::vector<UploadFailRecord> unwaited;
  ReachHandOffStep(HandOffStep::kCountingLost);
  {
    MutexLock handOff(handOffLock_);
    // A package being routed now is handed and queued under the same lock.
    MutexLock guard(g_evaluateLock);
    std::vector<LostAnswer> failed;
    if (all) {
      Clear();
      failed = FailAnswersOfGoneScoring();
    } else {
      failed = RequeueHeldAnswers();
    }
    std::set<std::string> examNos;
    for (const LostAnswer& lost : failed) {
      LOG(INFO) << "评分进程异常终止, 其未评完的答案交给答案包上传, examNo=" << lost.examNo
                << ", uid=" << lost.answer.uid << ", fileName=" << lost.answer.package;
      examNos.insert(lost.examNo);
    }
    for (const std::string& examNo : examNos) {
      if (IsScoringWaited(examNo)) continue;
      for (UploadFailRecord& record : TakeFailedPackagesOf(examNo)) unwaited.push_back(std::move(record));
    }
  }
  Wake();
  for (const UploadFailRecord& record : unwaited) {
    PostPayload(g_hListWnd.load(), WM_LISTWND_CB, AddUploadCb, std::make_unique<UploadFailRecord>(record));
  }
}

std::vector<LostAnswer> ScoringLink::RequeueHeldAnswers() {
  std::vector<std::string> queued;
  for (const EvaluateQueueItem& item : Snapshot()) {
    if (!item.stuFinish) queued.push_back(PackageOf(item.job));
  }
  // Read here, under the hand-off lock: the lock analysis does not follow
  // it into the callback.
  std::set<std::string> sent;
  for (const auto& entry : sentJobs_) sent.insert(entry.first);
  const AnswersOfLostProcess held =
      TakeAnswersOfLostProcess(queued, [&sent](const std::string& package) { return sent.count(package) != 0; });
  std::vector<EvaluateQueueItem> again;
  for (const LostAnswer& lost : held.handedOn) {
    LOG(INFO) << "评分进程异常终止, 其未评完的答案交给新的评分进程, examNo=" << lost.examNo
              << ", uid=" << lost.answer.uid << ", fileName=" << lost.answer.package;
    again.push_back({false, sentJobs_[lost.answer.package]});
  }
  MutexLock guard(jobLock_);
  jobs_.insert(jobs_.begin(), again.begin(), again.end());
  for (const auto& finished : held.finishedAgain) {
    const std::string& examNo = finished.first;
    const auto uid = finished.second;
    const bool waiting = std::any_of(finishes_.begin(), finishes_.end(), [&](const EvaluateQueueItem& f) {
      return f.job.uid == uid && f.job.exam_no == examNo;
    });
    if (waiting) continue;
    EvaluateQueueItem finish;
    finish.stuFinish = true;
    finish.job.uid = uid;
    finish.job.exam_no = examNo;
    finishes_.push_back(finish);
    NoteAnswersFinishQueued(examNo, uid);
  }
  return held.failed;
}

std::optional<int> ScoringLink::RestartPauseMs() {
  const bool shortLife = SteadyMs() - startedAtMs_.load() < kShortLifeMs;
  shortLives_ = shortLife ? shortLives_ + 1 : 0;
  if (shortLives_ > kMostShortLives) return std::nullopt;
  return shortLives_ <= 1 ? 0 : 1000 << (shortLives_ - 2);
}

// No process will come: what waits in the queue and what the lost one held
// goes to object storage, and so does every package from now on (as when
// the process cannot be started at all).
void ScoringLink::GiveUp() {
  givenUp_ = true;
  LOG(ERROR) << "评分进程启动后多次很快退出, 不再重新启动, 答案交给答案包上传";
  HandOnHeldAnswers(true);
  // The exam room tells the teacher; this thread shows nothing itself.
  PostToListWnd(ScoringGivenUpCb, 0);
}

uint32_t ScoringLink::DisownProcess() {
  uint32_t lost;
  {
    MutexLock guard(spawnLock_);
    lost = pid_.exchange(0);
  }
  const int fd = socket_.Get();
  if (fd != net::kNoSocket) Drop(fd);
  greeted_ = false;
  // Its silence is logged no further: the next process's counts.
  m_evaluaetLastPingTime = 0;
  return lost;
}

// Runs on the receive thread (the link's only reader) when the process has
// ended, its link stayed down, or it went silent; the accept thread takes the
// new process's connection on the same port.
void ScoringLink::RecoverLostProcess() {
  ReachHandOffStep(HandOffStep::kGivingUp);
  const bool linkDown = socket_.Get() == net::kNoSocket;
  const int64_t silentMs = SteadyMs() - lastSignMs_.load();
  const uint32_t lost = DisownProcess();
  downSinceMs_ = 0;
  if (lost != 0 && IsProcessRunning(lost)) {
    if (linkDown) {
      LOG(INFO) << "评分进程连接断开后未重连, 视为已异常终止, pid=" << lost;
    } else {
      LOG(INFO) << "评分进程" << silentMs / 1000 << "s未发送心跳, 视为已异常终止, pid=" << lost;
    }
    // A stopped process ends by SIGKILL as well.
    KillProcessTree(lost);
    if (!WaitProcess(lost, 5000, nullptr)) LOG(ERROR) << "评分进程未能结束, pid=" << lost;
  } else {
    LOG(INFO) << "评分进程已退出, pid=" << lost;
  }
  const std::optional<int> pause = RestartPauseMs();
  if (!pause) {
    GiveUp();
    return;
  }
  HandOnHeldAnswers();
  if (*pause > 0) {
    LOG(INFO) << "评分进程启动后很快退出, " << *pause << "ms后重新启动";
    if (!Pause(*pause)) return;
  }
  if (!g_isEvaluateRunning.load()) return;
  LOG(INFO) << "重新启动评分进程";
  if (StartProcess() != 0) LOG(INFO) << "评分进程启动成功！";
}

// StopEvaluateLink
void ScoringLink::Stop() {
  MutexLock guard(linkLock_);
  {
    MutexLock wait(waitLock_);
    g_isEvaluateRunning = false;
  }
  wake_.NotifyAll();
  work_.NotifyAll();
  listenSocket_.Stop();
  greeted_ = false;
  Retire(socket_.Exchange(net::kNoSocket));
  downSinceMs_ = 0;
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
// The port is bound and listened on in one go and handed to the link as it
// is: a port found free and let go again could be taken by another program
// (another console on the machine) before the link bound it once more.
std::optional<int> ScoringLink::ListenOnFirstFreePort() {
  int first = FirstScoringPort();
  for (int port = first; port < first + 100; ++port) {
    g_evaluatePort = port;
    int fd = net::TcpSocket();
    if (fd < 0) {
      LOG(ERROR) << "评分进程绑定端口socket创建失败，err=" << net::LastError();
      return std::nullopt;
    }
    net::SetReuseAddress(fd);
    if (net::Bind(fd, "127.0.0.1", port) && net::Listen(fd)) {
      LOG(INFO) << "找到可用端口:" << port;
      return fd;
    }
    LOG(ERROR) << "评分端口绑定失败，查找下一个, err=" << net::LastError();
    net::Close(fd);
  }
  return net::kNoSocket;
}

// startEvaluateProcess
void ScoringLink::Start() {
  Stop();
  LOG(INFO) << "startEvaluateProcess...1";
  const std::optional<int> listening = ListenOnFirstFreePort();
  if (!listening) return;
  MutexLock guard(linkLock_);
  // A start asked for again tries afresh.
  givenUp_ = false;
  shortLives_ = 0;
  greetedPid_ = 0;
  // Running from here on, so that a stop during the set-up is not undone.
  g_isEvaluateRunning = true;
  acceptThread_ = std::thread([this, fd = *listening] { AcceptLoop(fd); });
  LOG(INFO) << "startEvaluateProcess...2";
}

// CheckEvaluateProcess
void ScoringLink::Check() {
  uint32_t pid = pid_.load();
  bool running = pid != 0 && IsProcessRunning(pid);
  if (IsConnected() && running) {
    handler_.OnScoringConnected(false);
    LOG(INFO) << "评分进程存在且已经建立连接，向评分进程发送获取标准答案的消息";
    return;
  }
  // A lost process is replaced by the link itself, unless it gave up.
  if (g_isEvaluateRunning.load() && !givenUp_.load()) {
    LOG(INFO) << (running ? "评分进程已启动, 等待连接" : "评分进程已异常终止, 正在重新启动");
    return;
  }
  if (IsConnected() || g_isEvaluateRunning.load()) {
    LOG(INFO) << "评分进程被异常终止，需要重新启动评分进程并建立连接";
    if (pid != 0 && !running) HandOnHeldAnswers();
  }
  Start();
}

bool ScoringLink::ProcessGone() const { return g_isStartErr.load() || givenUp_.load(); }

ScoringLink::~ScoringLink() {
  Stop();
  tasks_.JoinAll();
}
}  // namespace classroom
