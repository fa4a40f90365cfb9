// The command server of the console's classroom network: one connection per
// student, the framing of the students' messages, and the handler that the
// message module implements for them. The rest of the console includes
// teacher/network/socketserver.h; the class CommandServer is the network's own.
//
// Connections are shared records: a record outlives its socket, and a send
// on a record whose socket is closed fails instead of reaching whichever
// connection got the descriptor next. Sends never wait: each connection keeps
// a queue of its own, written under its own lock as the student reads, so
// messages from several threads never interleave and a student that stops
// reading holds up nobody but itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glog/logging.h>

#include "base/threadsafety.h"
#include "platform/net/sock.h"
#include "protocol/wire.h"
#include "teacher/network/netparts.h"
#include "teacher/network/pace.h"

// ---- connections ----------------------------------------------------------------

class SocketContext {
 public:
  // Bytes that may wait for one student. A student this far behind (128 exam
  // informations) is not reading; its connection is closed.
  static constexpr size_t kMaxQueuedBytes = 1 << 20;

  uint64_t id = 0;  // never reused while the process runs
  std::string peerIp;
  int peerPort = 0;

  int Socket() const { return socket_.load(); }
  bool IsOpen() const { return socket_.load() >= 0; }
  // Hands the whole message over without waiting: what the network does not
  // take at once waits in the connection's queue and leaves in order. False
  // when the connection is closed or the send failed (which does not close
  // it), or when the queue is full, which closes the connection.
  bool Send(const wire::Bytes& msg) EXCLUDES(sendLock_);
  // Sends what waits in the queue (the reader thread, when the socket has room).
  void Flush() EXCLUDES(sendLock_);
  // Ends the connection from any thread; the reader then tears it down as a
  // lost connection. Nothing more is sent on it, and what it still receives
  // is not handled.
  void Hangup() EXCLUDES(sendLock_);
  bool IsHungUp() const { return hungUp_.load(); }
  // Shuts the socket down and closes it; later sends fail. Only once no
  // thread reads the socket any more: the reader itself, or the command
  // server after it stopped its reader.
  void Close() EXCLUDES(sendLock_);
  // The socket, and the poller whose thread writes the queue out.
  void Attach(int fd, net::Poller* poller) EXCLUDES(sendLock_);

 private:
  void WatchWritable(bool on) REQUIRES(sendLock_);

  std::atomic<int> socket_{-1};
  Mutex sendLock_;
  net::Poller* poller_ GUARDED_BY(sendLock_) = nullptr;
  std::vector<uint8_t> queue_ GUARDED_BY(sendLock_);  // bytes from queueStart_ on wait to be sent
  size_t queueStart_ GUARDED_BY(sendLock_) = 0;
  bool watchingWritable_ GUARDED_BY(sendLock_) = false;
  std::atomic<bool> hungUp_{false};
};

struct IoContext {
  std::vector<uint8_t> pending;  // bytes received and not yet handled (reader thread only)
  std::atomic<int32_t> uid{0};
  std::atomic<int32_t> seatNo{0};
  // A header of this connection named another uid than the one it speaks
  // for (reader thread only): logged once.
  bool otherUidLogged = false;
  // Reconnect checks of this connection that wait for a restore; each one
  // gets its own answer once it is settled.
  std::atomic<int32_t> heldReconnectChecks{0};
  LogPace refusalLog;              // lines about its refused or malformed messages
  LoginPace loginPace;
};

struct Connection {
  SocketContext sock;
  IoContext io;
};
using ConnPtr = std::shared_ptr<Connection>;

// ---- framing of the student's messages ------------------------------------------

enum class FrameStatus { NeedMore, Complete, Invalid };
struct Frame {
  FrameStatus status = FrameStatus::NeedMore;
  size_t length = 0;  // total length of the message at the front when Complete
};
// Where the first message of the bytes received ends. A type the console does
// not know is a bare header; a proxy request whose length lies outside its
// bounds is Invalid.
Frame TcpMsgLength(const uint8_t* data, size_t size);

// Log name of a message type.
std::string TcpMsgTypeName(int32_t type);

// ---- what the message module does for the network --------------------------------

// The network hands each student message, and the few events it does not
// answer itself, to a handler that the message module implements. Each call
// comes on the network thread named at it and must not wait on anything slow.
class StudentMessageHandler {
 public:
  virtual ~StudentMessageHandler() = default;
  // False for a type that the console drops unhandled.
  virtual bool Handles(int32_t type) const = 0;
  // One whole message of a student (the reader thread).
  virtual void OnMessage(const ConnPtr& conn, const wire::Bytes& msg) = 0;
  // A new connection, before it has sent anything (the command-server thread).
  virtual void OnConnected(const ConnPtr& conn) = 0;
  // An answer package of the student on conn was refused or broke off (its
  // transfer thread).
  virtual void OnAnswerPackageFailed(const ConnPtr& conn) = 0;
  // An answer package of the student on conn is stored whole (its transfer
  // thread, before the transfer's connection is closed).
  virtual void OnAnswerPackageStored(const ConnPtr& conn) = 0;
  // A received package changed the student's count of answers, and the
  // student asked for its totals (a transfer thread).
  virtual void OnAnswerTotals(int32_t uid, int32_t total) = 0;
  // The scoring process is to be told what it needs before any answer: on a
  // process's first connection (newProcess: also a process started in place
  // of a lost one), and again when asked to (the link's accept thread, or
  // the exam-room window's).
  virtual void OnScoringConnected(bool newProcess) = 0;
  // One whole message of the scoring process (the link's receive thread).
  virtual void OnScoringMessage(const wire::Bytes& msg) = 0;
};

// Writes a line about a refused or malformed message of the connection: at
// most one line a second per connection, the lines held back counted in the
// next one.
// The line names the caller's file and line (both compilers we build with fill
// these built-ins in at the call).
void LogRefusal(const ConnPtr& conn, const std::string& line, google::LogSeverity severity = google::GLOG_WARNING,
                const char* file = __builtin_FILE(), int lineNo = __builtin_LINE());

namespace classroom {

// The command server: its listening socket and accept thread, every
// student's connection (by id, uid and seat), and the one reader thread that
// reads them all and hands each whole message to the handler.
class CommandServer {
 public:
  explicit CommandServer(StudentMessageHandler& handler) : handler_(handler) {}
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;
  // The accept thread ends first, then the reader; only then are the
  // connections closed, so the reader never reads a socket being closed.
  ~CommandServer();

  void Start(int port);
  int RunTcpServer(int port);  // the thread procedure
  void StopListening() { listenSocket_.Stop(); }

  std::vector<ConnPtr> All() EXCLUDES(mapLock_);
  ConnPtr Find(uint64_t id) EXCLUDES(mapLock_);
  ConnPtr FindUid(int32_t uid) EXCLUDES(mapLock_);
  // The open connection that speaks for the uid now, or null.
  ConnPtr FindSpeaker(int32_t uid) EXCLUDES(mapLock_);
  ConnPtr FindSeat(int32_t seat) EXCLUDES(mapLock_);
  // A login (or the test client's) binds the uid to the connection; the
  // student's login is current from now on.
  void BindUid(const ConnPtr& conn, int32_t uid) EXCLUDES(mapLock_);
  // The student's token binds the uid to the connection, unless the
  // student's login ended meanwhile: false then, and nothing changes.
  bool TakeBackUid(const ConnPtr& conn, int32_t uid) EXCLUDES(mapLock_);
  // The student's login ended (his logout, the teacher's, the exit of every
  // client): the connection that spoke for him speaks for nobody now, and
  // his token takes nobody back until he logs in again. The connection that
  // spoke for him, or null.
  ConnPtr EndLogin(int32_t uid) EXCLUDES(mapLock_);
  // The student's program was told to close: his token takes nobody back
  // any more, but his connection speaks for him until it closes, so that
  // its loss tells who left.
  void EndLoginAtExit(int32_t uid) EXCLUDES(mapLock_);
  bool LoginEnded(int32_t uid) EXCLUDES(mapLock_);
  void BindSeat(const ConnPtr& conn, int32_t seat) EXCLUDES(mapLock_);
  // On the reader thread only, which alone reads the socket.
  void DisConnSocket(const ConnPtr& conn) EXCLUDES(relayLock_, mapLock_);
  bool SendRelayAnswer(int32_t uid, const wire::Bytes& msg, int* socket) EXCLUDES(relayLock_);

 private:
  bool EnsureReader();
  void StopReader();
  void ReaderLoop();
  void ReadConnection(const ConnPtr& conn);
  void HandleCompleteMessage(const ConnPtr& conn, const wire::Bytes& msg);
  void NoteHeaderUid(const ConnPtr& conn, int32_t type, int32_t uid);
  void AcceptStudent(int fd, const std::string& ip, int port) EXCLUDES(mapLock_);
  // Moves the uid to conn; the connection it leaves, if any, to be closed.
  ConnPtr MoveUid(const ConnPtr& conn, int32_t uid) REQUIRES(mapLock_);
  void CloseLeft(const ConnPtr& conn, const ConnPtr& left, int32_t uid);

  StudentMessageHandler& handler_;
  std::atomic<bool> stopping_{false};
  SharedSocket listenSocket_;
  // The web relay's answers go out one at a time, and never while a
  // connection is being removed. Taken before mapLock_.
  Mutex relayLock_ ACQUIRED_BEFORE(mapLock_);
  Mutex mapLock_;
  std::map<uint64_t, ConnPtr> socketMap_ GUARDED_BY(mapLock_);
  std::map<int32_t, ConnPtr> uidMap_ GUARDED_BY(mapLock_);
  std::map<int32_t, ConnPtr> seatMap_ GUARDED_BY(mapLock_);
  // Students whose login ended and who have not logged in again.
  std::set<int32_t> endedLogins_ GUARDED_BY(mapLock_);
  std::atomic<uint64_t> nextConnId_{1};
  // Made by the first start of the accept thread, before the reader; both
  // live until the server goes.
  Mutex readerLock_;
  std::unique_ptr<net::Poller> poller_;  // set once under readerLock_, before the reader starts
  std::thread readerThread_ GUARDED_BY(readerLock_);
  std::atomic<bool> readerRunning_{false};
  OwnedThreads acceptThreads_;
};

}  // namespace classroom
