// The console's side of the classroom network: discovery and wake-up, the
// command server with one connection per student, the file channel, the
// local link to the scoring process and the web relay's sends.
//
// One object, made by CSocketServer::Init and destroyed by
// CSocketServer::Destroy, owns them all; each part owns its threads and stops
// them in its destructor, the parts going in the reverse order of their
// start. The free functions below are the process-wide entry points: each
// reaches the one network while it exists and does nothing (or answers
// "none") when there is none.
//
// Threads: one discovery thread; one command-server thread that accepts;
// ONE reader thread that handles every student's messages, one at a time
// (so no handler may wait on anything slow); one thread per file transfer;
// for the scoring link an accept thread, a receive thread and a job thread.
// Threads never touch a window; they post to the handles of the global state.
//
// The parts are modules of their own: teacher/discovery, commandserver,
// filechannel and scoringlink, with the pieces they share in teacher/netparts.
// The rest of the console includes this header, which brings in what of
// theirs it uses; this module makes the network of the parts and holds the
// entry points.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win/win.h"
#include "protocol/scoring.h"
#include "protocol/wire.h"
#include "teacher/network/commandserver.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/filechannel.h"
#include "teacher/network/netparts.h"
#include "teacher/network/scoringlink.h"

// ---- the chain of ports -----------------------------------------------------------

// What the login window does next on a server's report (message 2024).
enum class PortAction { None, StartDiscovery, StartCommandServer, StartFileServer, AskPort };
struct PortStep {
  PortAction action = PortAction::None;
  int port = 0;
};
// The port saved in history.ini decides the first step: discovery on the
// first discovery port when it is 0 or a discovery port, else the command
// server on it directly.
PortStep FirstPortStep(int savedPort, int firstPort);
// cb: UdpOkCb, UdpErrCb, TcpOkCb, TcpErrCb or SetPortCb with its port.
PortStep NextPortStep(int cb, int port, int firstPort);

// ---- server ---------------------------------------------------------------------

class CSocketServer {
 public:
  // Makes the network with the console's message module (a network that
  // exists already is destroyed first).
  static void Init();
  // Makes the network with the given handler.
  static void Init(std::unique_ptr<StudentMessageHandler> handler);
  // Destroys the network: every thread of it is stopped and waited for.
  static void Destroy();

  // Discovery, the command server and the file server, each on a thread of
  // the network that Destroy waits for (a new command server ends the one
  // before and its file server). All news goes to g_hMainWnd as message
  // 2024. The Run calls start their thread the same way and return 0.
  static int RunAutoBind(int port);
  static int RunTcpServer(int port);
  static int RunTcpFileServer(int port);
  static void StartAutoBind(int port);
  static void StartTcpServer(int port);
  static void StartTcpFileServer(int port);

  // First discovery port (site setting discovery_first_port, 30001); the
  // range holds five ports.
  static int FirstDiscoveryPort();
  // Folder the console keeps its packages, uploads and the scoring program
  // in; the program's folder unless set for the running network.
  static void SetProgramDir(const std::string& dir);
  static std::string ProgramDir();
};

// Connections by id, uid and seat number (all under one lock).
std::vector<ConnPtr> GetAllSocketCtx();
ConnPtr FindConnection(uint64_t id);
// The uid map's connection, which may be closed; null when none.
ConnPtr FindUidSocket(int32_t uid);
// The open connection that speaks for the uid (it logged in as the student
// or showed the student's token), or null. The uid map keeps connections that
// closed or left the student: they speak for nobody.
ConnPtr FindStudentSocket(int32_t uid);
ConnPtr FindSeatSocket(int32_t seat);
// Binds a verified student's uid to the connection: a login, or the
// student's token. The student came back on it, so an earlier connection of
// the uid, which may still look open (a pulled cable, a sleeping machine),
// no longer speaks for it and is closed.
void BindUid(const ConnPtr& conn, int32_t uid);
// Binds the uid to a connection that showed the student's token, unless the
// student's login has ended since (false then).
bool TakeBackUid(const ConnPtr& conn, int32_t uid);
// The student's login ended: the connection that spoke for him (returned,
// or null) speaks for nobody now, and his token takes nobody back until he
// logs in again.
ConnPtr EndLogin(int32_t uid);
// The student's program was told to close: his token takes nobody back any
// more, while his connection speaks for him until it closes.
void EndLoginAtExit(int32_t uid);
bool LoginEnded(int32_t uid);
void BindSeat(const ConnPtr& conn, int32_t seat);
void DisConnSocket(const ConnPtr& conn);

// Most tasks that wait for a restore at once; far more than a classroom has
// students. More are refused.
constexpr size_t kMaxHeldUntilRestored = 1000;
// How a held task's wait ended: the restore settled (the list was filled
// again, or the teacher declined it), or the task waited its bound while no
// exam was entered and none waited for its restore.
enum class RestoreWait { kSettled, kBound };
// Runs task once the interrupted exam's student list was restored or the
// restore declined, on a helper thread (never on the reader thread). Tasks
// run in the order given. A task with a key (0 or more) takes the place of
// the waiting task of that key, at the end of the queue, so that only the
// latest of its kind waits and it runs after what came before it.
// False when the task was refused: kMaxHeldUntilRestored tasks wait.
// False too without a network.
// While an interrupted exam waits for its restore (RestorePending) a task
// waits for it without a bound: the teacher may take his time to sign in
// and pick the exam. Otherwise (no exam entered, nothing to restore) a task
// waits at most RestoreWaitBound; the task is told, and gives the answer of
// a console that restored nothing, which never logs the student out.
bool RunWhenRestored(std::function<void(RestoreWait)> task, int64_t key = -1);
bool IsWaitingForRestore();
inline constexpr std::chrono::milliseconds kRestoreWaitBound{5 * 60 * 1000};
// Tests shorten the bound.
void SetRestoreWaitBound(std::chrono::milliseconds bound);

// Wake-up of the student machines: "start" to the broadcast address from
// every local address. Tests may point it elsewhere.
void BroadCastUdpStart();
void BroadCastUdp(const std::string& ip);
void SetWakeUpTarget(const std::string& ip, int port, std::function<std::vector<std::string>()> localAddresses);

// ---- file channel ---------------------------------------------------------------

bool recvFileStream(int s, int32_t uid);
void LoadExamPackage();
void LoadUpdatePackage();
size_t ExamPackageLength();
// True while an answer package of that student is being received.
bool IsReceivingAnswers(int32_t uid);

// ---- scoring link ---------------------------------------------------------------

void CheckEvaluateProcess();
void startEvaluateProcess();
// The started scoring process's id (0 when none).
uint32_t EvaluateProcessId();
// True when no scoring can come any more: the scoring process could not be
// started, or the one started has ended. Until the exam room checks the
// process again nobody starts a new one.
bool IsEvaluateProcessGone();
bool IsEvaluateConnected();
// The scoring link's socket, for logs (-1 when none).
int EvaluateSocketValue();
void PushEvaluateJob(const proto::EvaluateJob& job);
// Something the scoring link's job thread waits for may have come.
void WakeEvaluateJobs();
void PushEvaluateStuFinish(int32_t uid, const std::string& examNo);
// Removes and returns the front item; all zero when the queue is empty.
EvaluateQueueItem PopEvaluateJob();
std::vector<EvaluateQueueItem> EvaluateQueueSnapshot();
void ClearEvaluateJobs();
// The last 113 echoed by the scoring process (kept by the scoring link; empty
// without a network).
EvaluateEchoInfo LastEvaluateEcho();
void SetLastEvaluateEcho(const EvaluateEchoInfo& echo);
// One message to the scoring process, whole: bytes sent or -1.
long SendToEvaluate(const wire::Bytes& msg);
// Runs task on a thread of the scoring link, which the network waits for
// when it stops (the task ends soon once g_isServerRunning is clear); the
// link sends no job until it has ended. False, and the task is dropped,
// without a network.
bool RunOnScoringLink(std::function<void()> task);

// ---- web-request relay ----------------------------------------------------------

// Sends a relayed web answer to the uid's connection, one answer at a time
// and never while a connection is being removed. False when no open
// connection speaks for the uid or the send failed; *socket is the connection's socket,
// for the log (-1 when none).
bool SendRelayAnswer(int32_t uid, const wire::Bytes& msg, int* socket);
