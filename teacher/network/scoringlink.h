// The console's link to the scoring process: the process it starts, its
// local connection, and the queue of jobs that the job thread sends. The rest
// of the console includes teacher/network/socketserver.h; the class ScoringLink is the
// network's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/threadsafety.h"
#include "protocol/scoring.h"
#include "protocol/wire.h"
#include "teacher/network/netparts.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/foundation/sharedvalue.h"

class StudentMessageHandler;

extern std::atomic<int32_t> g_evaluatePort;
extern std::atomic<bool> g_isEvaluateStarted;
extern std::atomic<bool> g_isEvaluateRunning;
extern std::atomic<int64_t> m_evaluaetLastPingTime;

// A queued message to the scoring process: a job (103/104), or a student's
// end of answering (118), which waits behind that student's jobs but takes
// none of the job thread's paced passes.
struct EvaluateQueueItem {
  bool stuFinish = false;
  proto::EvaluateJob job;  // for stuFinish only uid and exam_no are used
};

// The exam-number, session and name of the last 113 echoed by the scoring
// process, for the scoring-finished window.
struct EvaluateEchoInfo {
  int32_t examNum = 0;
  std::string examNo;
  std::string examName;
};

// First local port tried for the link (site setting scoring_first_port,
// 7000); the range holds 100 ports.
int FirstScoringPort();

namespace classroom {

class FileChannel;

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
  // No scoring process will score what is handed now: none could be
  // started, or the replacements of a lost one ended at once again and
  // again. A process that is lost is replaced at once, and what comes
  // meanwhile waits for the next one: it is not gone.
  bool ProcessGone() const;
  // Connected for the other senders only once the link's 101 went out: the
  // scoring process files the exam information (113) and the jobs under what
  // the 101 told it, so neither may overtake it.
  bool IsConnected() const { return greeted_.load() && socket_.Get() != net::kNoSocket; }
  int SocketValue() const { return socket_.Get(); }
  long Send(const wire::Bytes& msg) EXCLUDES(sendLock_);
  // The same, telling the connection it was sent on (kNoSocket: none).
  long Send(const wire::Bytes& msg, int* used) EXCLUDES(sendLock_);
  // The jobs wait while a task runs: the task sends the exam information
  // (113), under whose exam number the scoring process files the jobs.
  void RunTask(std::function<void()> task);
  EvaluateEchoInfo Echo() const { return echo_.Get(); }
  void SetEcho(const EvaluateEchoInfo& echo) { echo_.Set(echo); }

  // A job joins the paced queue; an end of answering waits beside it.
  void Push(const EvaluateQueueItem& item) EXCLUDES(jobLock_);
  void PushFront(const EvaluateQueueItem& item) EXCLUDES(jobLock_);
  // The next job (an all-zero one when none waits); never an end of
  // answering.
  EvaluateQueueItem Pop() EXCLUDES(jobLock_);
  // The jobs in their order, then the ends of answering that wait.
  std::vector<EvaluateQueueItem> Snapshot() EXCLUDES(jobLock_);
  void Clear() EXCLUDES(jobLock_);
  // Something the job thread waits for may have come: a job, an end of
  // answering, a connection, the end of a task or of an answer's receipt.
  void Wake() EXCLUDES(waitLock_);

 private:
  bool Pause(int ms) EXCLUDES(waitLock_);
  // Waits for a Wake (or the stop); with limitMs >= 0 no longer than that.
  void WaitForWork(int limitMs) EXCLUDES(waitLock_);
  // Whether anything waits in the queue.
  bool HasQueued() EXCLUDES(jobLock_);
  // The listening socket of the first free port of the range; kNoSocket
  // when none is free, nothing when no socket can be made.
  std::optional<int> ListenOnFirstFreePort();
  void AcceptLoop(int fd);  // runEvaluateTcp, on the listening socket fd
  void ReceiveLoop();
  void JobLoop();
  // Hands the next job to the process: false when there was none.
  bool SendNextJob() EXCLUDES(handOffLock_);
  // The job could not be sent at its first try: tried again after a pause,
  // then it goes the upload path.
  void RetryJob(const EvaluateQueueItem& item);
  // Takes the ends of answering of students with no job queued and no
  // answer package arriving, in the order they were asked for.
  std::vector<EvaluateQueueItem> TakeReadyFinishes() REQUIRES(handOffLock_) EXCLUDES(jobLock_);
  void SendReadyFinishes() EXCLUDES(handOffLock_);
  // Sends the student's end of answering (118), noted as sent first: false
  // when it never reached the process and waits for the next connection.
  bool SendFinish(const EvaluateQueueItem& item) REQUIRES(handOffLock_);
  // Ends of answering taken and not sent wait again, ahead of the others.
  void ReturnFinishes(const std::vector<EvaluateQueueItem>& items) EXCLUDES(jobLock_);
  bool HasQueuedJobOf(int32_t uid) REQUIRES(jobLock_);
  void Retire(int fd) EXCLUDES(sendLock_);
  void Drop(int fd);
  // Starts the scoring process on the link's port; 0 when it cannot start.
  uint32_t SpawnProcess();
  // The same, noting the process as the link's.
  uint32_t StartProcess() EXCLUDES(spawnLock_);
  // The link has been down longer than the process's own reconnection
  // tries take: a process that still runs is hung (a crash box holds it).
  bool LinkLost() const;
  // The started process has ended.
  bool ProcessEnded() const;
  // The started process has sent no heartbeat for the link's lost bound
  // (twice that from its start until it first connected).
  bool ProcessSilent() const;
  // Heard from the current process: a heartbeat, or a connection.
  void NoteSignOfLife();
  // The heartbeat log line, once per 15 s of silence (receive thread).
  void LogHeartbeatSilence();
  // Ends the lost process, fails the answers it held and starts another,
  // at once unless the ones before it ended soon after their start too.
  void RecoverLostProcess();
  // The lost process no longer counts: its connections are refused and the
  // one it has is dropped, so nothing it sent is read any more. Answers its
  // id, 0 when there was none.
  uint32_t DisownProcess() EXCLUDES(spawnLock_);
  // How long to wait before the next start, by the starts that ended soon
  // in a row; nothing when no further start is to be made.
  std::optional<int> RestartPauseMs();
  // The answers the lost process held go to the next one, once; with all
  // true every answer goes the upload path, those still queued for a next
  // process too (none will come).
  void HandOnHeldAnswers(bool all = false) EXCLUDES(handOffLock_);
  // Queues again, ahead of the others, the answers the lost process held
  // that go to the next one, and the ends of answering it had of their
  // students; answers those that fail.
  std::vector<LostAnswer> RequeueHeldAnswers() REQUIRES(handOffLock_, g_evaluateLock) EXCLUDES(jobLock_);
  void GiveUp();

  StudentMessageHandler& handler_;
  FileChannel& files_;
  SharedSocket socket_;
  SharedSocket listenSocket_;
  std::atomic<bool> greeted_{false};  // the 101 of this link was sent
  std::atomic<int> tasksRunning_{0};
  std::atomic<uint32_t> pid_{0};
  uint32_t greetedPid_ = 0;  // the process that got the link's 101 (accept thread)
  // When the established connection broke (steady milliseconds); 0 while
  // connected or before the process first connected.
  std::atomic<int64_t> downSinceMs_{0};
  // When the current process was started (steady milliseconds).
  std::atomic<int64_t> startedAtMs_{0};
  // The last sign of life of the current process (steady milliseconds): its
  // start, a connection, a heartbeat.
  std::atomic<int64_t> lastSignMs_{0};
  // The current process has connected or beaten: its start is over.
  std::atomic<bool> pastStart_{false};
  // The heartbeat time the silence lines count from, and the silence in
  // seconds at which the next line is due (receive thread).
  int64_t silenceFrom_ = 0;
  int64_t nextSilenceLogS_ = 15;
  // Processes in a row that ended soon after their start (receive thread,
  // and the UI thread while the link is stopped).
  int shortLives_ = 0;
  std::atomic<bool> givenUp_{false};
  // Taking a job or an end of answering off the queue and its send, against
  // the count of the answers a lost process held: each is either queued or
  // was sent.
  Mutex handOffLock_;
  // The job each answer package last went by, by package name.
  std::map<std::string, proto::EvaluateJob> sentJobs_ GUARDED_BY(handOffLock_);
  // A start and the note of its process id, against the accept's check.
  Mutex spawnLock_;
  Mutex sendLock_;
  std::vector<int> retiredSockets_ GUARDED_BY(sendLock_);  // shut down; closed when the link stops
  Mutex jobLock_;
  std::deque<EvaluateQueueItem> jobs_ GUARDED_BY(jobLock_);
  std::deque<EvaluateQueueItem> finishes_ GUARDED_BY(jobLock_);  // ends of answering waiting
  Mutex waitLock_;
  CondVar wake_;
  CondVar work_;
  bool workPending_ GUARDED_BY(waitLock_) = false;
  Mutex linkLock_;  // start and stop of the link (UI thread)
  std::thread acceptThread_ GUARDED_BY(linkLock_);
  // Started by the accept thread, joined by Stop after it.
  std::thread receiveThread_;
  std::thread jobThread_;
  SharedValue<EvaluateEchoInfo> echo_;
  OwnedThreads tasks_;
};

}  // namespace classroom
