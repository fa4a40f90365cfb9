/*
 * Accepts the students' TCP connections, cuts the bytes they send into whole messages and hands
 * each to the message handler. An accept thread enters a new connection in a map and in the
 * poller; one reader thread waits on that poller, writes out queued bytes, reads, frames and
 * dispatches. Senders go through the connection's own queue, and lookups by id, uid or seat use
 * maps under one lock. Other threads may hang a connection up, but tearing it down is left to the
 * reader. The reader must exist before the first accept, and outlives the accept thread at
 * shutdown.
 */
#include "teacher/network/commandserver.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "protocol/command.h"
#include "protocol/proxy.h"
#include "teacher/network/examroomstate.h"
#include "teacher/foundation/msgcb.h"

using namespace std::chrono_literals;

namespace {

// A student machine that vanished without closing its command channel (a
// pulled cable, a sleeping laptop) is noticed within about a minute: after
// 30 s of silence, three probes 10 s apart.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;

}  // namespace

// ---- SocketContext ---------------------------------------------------------------

void SocketContext::Attach(int fd, net::Poller* poller) {
  MutexLock guard(sendLock_);
  socket_ = fd;
  poller_ = poller;
}

// Tells the poller only about a change, so a run of Sends on a backed-up socket registers once.
// Without a poller the flag stays as it was.
void SocketContext::WatchWritable(bool on) {
  if (watchingWritable_ == on || !poller_) return;
  watchingWritable_ = on;
  poller_->WatchWritable(socket_.load(), id, on);
}

// Writes straight to the socket only when nothing waits, since new bytes would otherwise overtake
// older ones. If the network takes 40 of 100 bytes, the other 60 are queued and the result is
// still true: true means accepted, not delivered.
bool SocketContext::Send(const wire::Bytes& msg) {
  MutexLock guard(sendLock_);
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
    // The descriptor stays open here, because the reader may be using it. The flag and the
    // shutdown make the reader come round and tear the connection down; the queue is emptied
    // because nothing more will be sent.
    hungUp_ = true;
    queue_.clear();
    queueStart_ = 0;
    net::Shutdown(fd);
    return false;
  }
  // Bytes already sent are cut off only once they make up at least half of the queue. With 1000
  // bytes stored, 400 sent ones stay in place, while 500 are erased and the rest moves to the
  // front. This keeps the vector from growing with dead bytes without moving it on each send.
  if (queueStart_ > 0 && queueStart_ >= queue_.size() / 2) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(queueStart_));
    queueStart_ = 0;
  }
  // Only the part the network did not take; sent is still 0 when older bytes were waiting, so the
  // whole message goes in.
  queue_.insert(queue_.end(), msg.begin() + static_cast<long>(sent), msg.end());
  WatchWritable(true);
  return true;
}

// Writes until the queue is empty or the socket takes no more. In the second case queueStart_
// remembers the position and the watch stays on, so the next writable event carries on there.
// After a Hangup the queue is empty and only the watch is dropped.
void SocketContext::Flush() {
  MutexLock guard(sendLock_);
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

// Leaves the descriptor open and the connection in the maps; ReadConnection sees the flag and
// calls DisConnSocket, which does the rest.
void SocketContext::Hangup() {
  MutexLock guard(sendLock_);
  hungUp_ = true;
  queue_.clear();
  queueStart_ = 0;
  net::Shutdown(socket_.load());
}

void SocketContext::Close() {
  net::Shutdown(socket_.load());
  MutexLock guard(sendLock_);
  // Swapped under the lock that Send and Flush hold while they use the descriptor: a sender either
  // finishes before the close or finds no socket, and never writes to a number that has since been
  // given to another connection.
  int fd = socket_.exchange(net::kNoSocket);
  net::Close(fd);
  queue_.clear();
  queueStart_ = 0;
}

// ---- framing -----------------------------------------------------------------------

Frame TcpMsgLength(const uint8_t* data, size_t size) {
  // Also the way out for an empty buffer, which is how ReadConnection's loop ends after the last
  // whole message.
  if (size < proto::kHeaderSize) return {FrameStatus::NeedMore, 0};
  auto header = proto::TcpMsg::Decode(data, size);
  if (header->type == TcpProxyReq) {
    if (size < 12) return {FrameStatus::NeedMore, 0};
    auto length = proto::ProxyRequest::LengthField(data, size);
    if (!length) return {FrameStatus::Invalid, 0};
    // The length field of a proxy request does not count the header, so it is added here. The
    // length of the unsent answers below is already the total.
    size_t total = proto::kHeaderSize + static_cast<size_t>(*length);
    return {size >= total ? FrameStatus::Complete : FrameStatus::NeedMore, total};
  }
  if (header->type == TcpStuUnsentAnswers) {
    auto length = proto::UnsentAnswersMsg::LengthOf(data, size);
    if (!length) return {FrameStatus::Invalid, 0};
    return {size >= *length ? FrameStatus::Complete : FrameStatus::NeedMore, *length};
  }
  size_t total = proto::LengthFromStudent(header->type);
  // An unknown type still has to consume something: a length of 0 would leave the same bytes at
  // the front, and ReadConnection would loop on them without end.
  if (total == 0) total = proto::kHeaderSize;
  return {size >= total ? FrameStatus::Complete : FrameStatus::NeedMore, total};
}

std::string TcpMsgTypeName(int32_t type) {
  static const std::map<int32_t, std::string> names = {{0, "TcpNone"},
                                                       {1, "TcpStuPing"},
                                                       {2, "TcpStuCheckUpdate"},
                                                       {4, "TcpStuLogin"},
                                                       {5, "TcpStuMultiLogin"},
                                                       {6, "TcpStuMultiConfirm"},
                                                       {7, "TcpStuLogout"},
                                                       {10, "TcpStuAnsCheckSuccess"},
                                                       {11, "TcpStuAnsCheckError"},
                                                       {13, "TcpStuPermitUploadAns"},
                                                       {14, "TcpStuProhibitUploadAns"},
                                                       {15, "TcpStuUploadLog"},
                                                       {16, "TcpStuDeviceTestStart"},
                                                       {17, "TcpStuDeviceTestEnd"},
                                                       {18, "TcpStuProgress"},
                                                       {19, "TcpExamInfo"},
                                                       {20, "TcpClientExit"},
                                                       {21, "TcpLogoutStu"},
                                                       {22, "TcpUpdateSeatNo"},
                                                       {24, "TcpExamMd5"},
                                                       {31, "TcpProxyReq"},
                                                       {110, "TcpTokenInfo"},
                                                       {205, "TcpSubmitAns"},
                                                       {206, "TcpStuPreSubmitAns"},
                                                       {207, "TcpEvaluteStuUpdateTotals"}};
  // A type not in the table keeps its number in the log: 99 gives "Tcp Unknown type: 99".
  auto it = names.find(type);
  return it != names.end() ? it->second : "Tcp Unknown type: " + std::to_string(type);
}

void LogRefusal(const ConnPtr& conn, const std::string& line, google::LogSeverity severity, const char* file,
                int lineNo) {
  uint64_t held = 0;
  if (!conn->io.refusalLog.Take(PaceClock::now(), &held)) return;
  // Built by hand instead of with LOG, which would name this line rather than the caller's.
  google::LogMessage message(file, lineNo, severity);
  message.stream() << line;
  if (held > 0) message.stream() << " (" << held << " such lines of this connection held back)";
}

namespace classroom {

// ---- connections ----------------------------------------------------------------

std::vector<ConnPtr> CommandServer::All() {
  // Returns a copy of the shared pointers, so the caller can send to or close the connections
  // without holding mapLock_.
  MutexLock guard(mapLock_);
  std::vector<ConnPtr> all;
  for (const auto& [id, conn] : socketMap_) {
    if (conn && conn->sock.IsOpen()) all.push_back(conn);
  }
  return all;
}

ConnPtr CommandServer::Find(uint64_t id) {
  MutexLock guard(mapLock_);
  auto it = socketMap_.find(id);
  return it == socketMap_.end() ? nullptr : it->second;
}

// May return a connection that is closed or now speaks for someone else, because DisConnSocket
// does not clear uidMap_. Use FindSpeaker to reach the student.
ConnPtr CommandServer::FindUid(int32_t uid) {
  MutexLock guard(mapLock_);
  auto it = uidMap_.find(uid);
  return it == uidMap_.end() ? nullptr : it->second;
}

ConnPtr CommandServer::FindSpeaker(int32_t uid) {
  ConnPtr conn = FindUid(uid);
  // The last test catches a connection that logged in again under another uid. After logins as 5
  // and then 7, uidMap_[5] still points to it, but its own uid is 7, so a search for 5 gives null.
  if (!conn || !conn->sock.IsOpen() || conn->sock.IsHungUp() || conn->io.uid.load() != uid) return nullptr;
  return conn;
}

ConnPtr CommandServer::FindSeat(int32_t seat) {
  MutexLock guard(mapLock_);
  auto it = seatMap_.find(seat);
  return it == seatMap_.end() ? nullptr : it->second;
}

// Returns the displaced connection instead of closing it, so that the callers can release mapLock_
// before CloseLeft takes that connection's send lock. The result is null when the uid was free or
// already on conn.
ConnPtr CommandServer::MoveUid(const ConnPtr& conn, int32_t uid) {
  conn->io.uid = uid;
  ConnPtr& holder = uidMap_[uid];
  ConnPtr left = holder != conn ? holder : nullptr;
  holder = conn;
  return left;
}

void CommandServer::CloseLeft(const ConnPtr& conn, const ConnPtr& left, int32_t uid) {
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

void CommandServer::BindUid(const ConnPtr& conn, int32_t uid) {
  ConnPtr left;
  {
    MutexLock guard(mapLock_);
    // Clearing the mark and moving the uid happen under one lock, so a token check on another
    // thread sees both or neither.
    endedLogins_.erase(uid);
    left = MoveUid(conn, uid);
  }
  CloseLeft(conn, left, uid);
}

bool CommandServer::TakeBackUid(const ConnPtr& conn, int32_t uid) {
  ConnPtr left;
  {
    MutexLock guard(mapLock_);
    // Checked under the same lock as the move: an EndLogin from another thread comes either
    // before, and the token is refused, or after, and it finds this connection.
    if (endedLogins_.count(uid) != 0) return false;
    left = MoveUid(conn, uid);
  }
  CloseLeft(conn, left, uid);
  return true;
}

ConnPtr CommandServer::EndLogin(int32_t uid) {
  if (uid == 0) return nullptr;
  MutexLock guard(mapLock_);
  // Marked even when no connection holds the uid, so a student who is offline at the time cannot
  // come back with the token either.
  endedLogins_.insert(uid);
  auto it = uidMap_.find(uid);
  if (it == uidMap_.end()) return nullptr;
  ConnPtr speaker = it->second;
  uidMap_.erase(it);
  int32_t expected = uid;
  // The uid is cleared only if the connection still speaks for it. One that has since logged in as
  // someone else keeps its new uid, and the caller gets null.
  if (!speaker || !speaker->io.uid.compare_exchange_strong(expected, 0)) return nullptr;
  return speaker;
}

void CommandServer::EndLoginAtExit(int32_t uid) {
  if (uid == 0) return;
  MutexLock guard(mapLock_);
  endedLogins_.insert(uid);
}

bool CommandServer::LoginEnded(int32_t uid) {
  MutexLock guard(mapLock_);
  return endedLogins_.count(uid) != 0;
}

// Moving from seat 12 to 15 removes entry 12 and sets entry 15. If another machine has taken 12 in
// the meantime, that entry is left alone. A seat of 0 or less only gives up the old one.
void CommandServer::BindSeat(const ConnPtr& conn, int32_t seat) {
  int32_t old = conn->io.seatNo.exchange(seat);
  MutexLock guard(mapLock_);
  // A machine that moves to another seat leaves its old one.
  auto it = seatMap_.find(old);
  if (old != seat && it != seatMap_.end() && it->second == conn) seatMap_.erase(it);
  if (seat > 0) seatMap_[seat] = conn;
}

// Removes the connection from socketMap_ first, so that no lookup by id finds it, then from the
// poller, then closes it. The uid posted to the window is 0 if the student had already moved to
// another connection or his login had ended.
void CommandServer::DisConnSocket(const ConnPtr& conn) {
  int32_t uid = conn->io.uid.load();
  LOG(INFO) << "DisConnSocket socket:" << conn->sock.Socket() << ", uID=" << uid
            << ", seatNo=" << conn->io.seatNo.load();
  {
    // Waits for a relay answer that is being sent, and comes before mapLock_ as in
    // SendRelayAnswer; the opposite order could deadlock.
    MutexLock relay(relayLock_);
    MutexLock guard(mapLock_);
    socketMap_.erase(conn->sock.id);
  }
  // Done while the descriptor is still open: once closed, its number may belong to a new
  // connection, and that one would be removed instead.
  if (poller_) poller_->Remove(conn->sock.Socket());
  conn->sock.Close();
  PostToListWnd(StuDisConnectCb, uid);
  if (auto record = m_consultLoginMap.Get(uid)) {
    PostPayload(g_hConsultWnd.load(), WM_CONSULTWND_CB, ConsultStuDisconnectCb,
                std::make_unique<StuLoginRecord>(*record));
  } else {
    LOG(INFO) << "DisConnSocket socket CCefConsultWnd::m_consultLoginMap not find logout student!";
  }
}

bool CommandServer::SendRelayAnswer(int32_t uid, const wire::Bytes& msg, int* socket) {
  *socket = -1;
  // Held across both lookup and send, so DisConnSocket cannot remove the connection between the
  // two.
  MutexLock relay(relayLock_);
  ConnPtr conn = FindSpeaker(uid);
  if (!conn) return false;
  *socket = conn->sock.Socket();
  return conn->sock.Send(msg);
}

// ---- command server ------------------------------------------------------------

void CommandServer::HandleCompleteMessage(const ConnPtr& conn, const wire::Bytes& msg) {
  auto header = proto::TcpMsg::Decode(msg.data(), msg.size());
  // A lambda, so that the frequent pings and progress reports, which are not logged when handled,
  // do not pay for the formatting.
  auto line = [&] {
    std::ostringstream text;
    text << "CSocketServer recv 客户端消息 TcpMsg.uid->" << header->uid << " socket->" << conn->sock.Socket()
         << " TcpMsg.type->" << TcpMsgTypeName(header->type);
    return text.str();
  };
  if (!handler_.Handles(header->type)) {
    LogRefusal(conn, line() + ", dropped: the console does not handle it", google::GLOG_INFO);
  } else if (header->type != TcpStuPing && header->type != TcpStuProgress) {
    LOG(INFO) << line();
  }
  // A 33's header holds its length, never a uid.
  if (header->uid != 0 && header->type != TcpStuUnsentAnswers) NoteHeaderUid(conn, header->type, header->uid);
  handler_.OnMessage(conn, msg);
}

// A header's uid never decides whom a message speaks for: a connection
// speaks for the student it logged in as, or whose token it showed. A header
// that names another uid is a stale client or a machine trying its luck; it
// is logged once per connection, and the handlers act for the connection's
// own uid.
void CommandServer::NoteHeaderUid(const ConnPtr& conn, int32_t type, int32_t uid) {
  // These two carry the uid they ask for; their handlers decide.
  if (type == TcpTokenInfo || type == TcpStuStartTest) return;
  const int32_t own = conn->io.uid.load();
  if (uid == own || conn->io.otherUidLogged) return;
  conn->io.otherUidLogged = true;
  LOG(WARNING) << "socket " << conn->sock.Socket() << " (" << conn->sock.peerIp << ") speaks for uid " << own
               << " but its " << TcpMsgTypeName(type) << " names uid " << uid << "; the header's uid is ignored";
}

// Does one receive per event, then handles every whole message in the buffer. With messages of 20
// bytes and 50 bytes received, two are handled and 10 bytes wait in pending for the next event.
void CommandServer::ReadConnection(const ConnPtr& conn) {
  if (conn->sock.IsHungUp()) {
    DisConnSocket(conn);
    return;
  }
  uint8_t buffer[proto::kMessageBufferSize];
  long n = net::Recv(conn->sock.Socket(), buffer, sizeof buffer);
  if (n <= 0) {
    LOG(INFO) << "学生端断开"
              << " uid:" << conn->io.uid.load() << " isOk:" << (n == 0) << " transBytes:" << n;
    DisConnSocket(conn);
    return;
  }
  auto& pending = conn->io.pending;
  pending.insert(pending.end(), buffer, buffer + n);
  // Tested before each message, because the handler, or another thread, may hang the connection up
  // while more messages are buffered; those are not handled.
  while (conn->sock.IsOpen() && !conn->sock.IsHungUp()) {
    Frame frame = TcpMsgLength(pending.data(), pending.size());
    if (frame.status == FrameStatus::NeedMore) return;
    if (frame.status == FrameStatus::Invalid) {
      LOG(ERROR) << "proxy request with a length outside its bounds, socket " << conn->sock.Socket()
                 << "; connection closed";
      // With a bad length there is no telling where the next message starts, so the connection
      // cannot be kept.
      DisConnSocket(conn);
      return;
    }
    wire::Bytes msg(pending.begin(), pending.begin() + static_cast<long>(frame.length));
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(frame.length));
    HandleCompleteMessage(conn, msg);
  }
}

// TcpWorkerThread
void CommandServer::ReaderLoop() {
  while (readerRunning_.load()) {
    // Woken by the students' bytes and by StopReader, nothing else.
    for (const net::Poller::Event& event : poller_->Wait(-1)) {
      if (event.key == net::Poller::kWakeKey) continue;
      ConnPtr conn = Find(event.key);
      // The connection may have been removed since the event was collected. Keys are connection
      // ids, which are not reused, so a late event cannot hit a newer connection as a descriptor
      // number could.
      if (!conn) continue;
      // Before the read, which may close the connection.
      if (event.writable) conn->sock.Flush();
      if (event.readable) ReadConnection(conn);
    }
  }
  LOG(INFO) << "工作线程 CSocketServer::TcpWorkerThread 结束 m_threadNum->0";
}

bool CommandServer::EnsureReader() {
  MutexLock guard(readerLock_);
  // A reader that already runs is kept, with its poller, since the connections are registered
  // there.
  if (readerThread_.joinable()) return true;
  auto poller = std::make_unique<net::Poller>();
  if (!poller->Ok()) return false;
  poller_ = std::move(poller);
  // Set before the thread starts, or ReaderLoop could see false and end at once.
  readerRunning_ = true;
  readerThread_ = std::thread([this] { ReaderLoop(); });
  LOG(INFO) << "创建IOCP工作线程成功，线程数：1";
  return true;
}

void CommandServer::StopReader() {
  std::thread reader;
  {
    MutexLock guard(readerLock_);
    // Taken out under the lock but joined outside it; a second call finds no thread and joins
    // nothing.
    reader.swap(readerThread_);
  }
  // The flag goes first: a reader woken while it is still true would go back into a wait that has
  // no timeout.
  readerRunning_ = false;
  if (poller_) poller_->Wake();
  if (reader.joinable()) reader.join();
}

void CommandServer::AcceptStudent(int fd, const std::string& ip, int port) {
  net::SetKeepAlive(fd, kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveProbes);
  auto conn = std::make_shared<Connection>();
  conn->sock.id = nextConnId_++;
  conn->sock.peerIp = ip;
  conn->sock.peerPort = port;
  conn->sock.Attach(fd, poller_.get());
  {
    // Entered in the map before the poller knows the socket. Otherwise the first bytes could wake
    // the reader before Find knows the id, and that event would be skipped.
    MutexLock guard(mapLock_);
    socketMap_[conn->sock.id] = conn;
  }
  if (!poller_->Add(fd, conn->sock.id)) {
    LOG(ERROR) << "考试机tcp socket绑定IOCP失败"
               << ", nErr=" << net::LastError();
    {
      MutexLock guard(mapLock_);
      socketMap_.erase(conn->sock.id);
    }
    conn->sock.Close();
    return;
  }
  handler_.OnConnected(conn);
  LOG(INFO) << "考试机tcp socket连接成功,IP:" << ip << " PORT:" << port << " socket: " << fd;
}

void CommandServer::Start(int port) {
  acceptThreads_.Start([this, port] { RunTcpServer(port); });
}

int CommandServer::RunTcpServer(int port) {
  std::this_thread::sleep_for(100ms);
  LOG(INFO) << "RunTcpServer begin...";
  int fd = net::TcpSocket();
  // Published before it is bound, so that a stop can reach it from here on; if the server is
  // already stopping, the thread ends here.
  if (!listenSocket_.Publish(fd, stopping_)) return 0;
  net::SetReuseAddress(fd);
  // Every local address: students connect to the address the discovery
  // answer came from, which may be any of them.
  if (fd < 0 || !net::Bind(fd, "", port)) {
    LOG(ERROR) << "自动绑定TCP失败, 绑定IP:" << g_localIpStr.Get() << " 绑定Port:" << port;
    listenSocket_.Release(fd);
    PostToMainWnd(UdpErrCb, port);
    return 0;
  }
  if (!net::Listen(fd)) {
    LOG(ERROR) << "自动监听TCP失败";
    listenSocket_.Release(fd);
    PostToMainWnd(UdpErrCb, port);
    return 0;
  }
  NoteListeningAddress(port);
  LOG(INFO) << "TCP server 开始监听 IP:" << g_localIpStr.Get() << " PORT:" << port;
  // AcceptStudent uses the poller without checking it, so no connection may be accepted before
  // this succeeds. TcpOkCb is posted only after bind, listen and reader have all worked.
  if (!EnsureReader()) {
    LOG(ERROR) << "创建IOCP失败";
    listenSocket_.Release(fd);
    PostToMainWnd(UdpErrCb, port);
    return 0;
  }
  PostToMainWnd(TcpOkCb, port);
  while (!stopping_.load()) {
    std::string ip;
    int peerPort = 0;
    int s = net::Accept(fd, &ip, &peerPort);
    // A stop has withdrawn or replaced the published socket, so whatever Accept returned is closed
    // and the loop ends.
    if (listenSocket_.Get() != fd) {
      net::Close(s);
      LOG(INFO) << "监考机 tcp socket 断开";
      break;
    }
    if (s < 0) {
      // Keeps an accept that fails again and again from taking a whole processor.
      std::this_thread::sleep_for(10ms);
      continue;
    }
    AcceptStudent(s, ip, peerPort);
  }
  listenSocket_.Release(fd);
  LOG(INFO) << "工作线程 CSocketServer::RunTcpServer 结束";
  return 0;
}

CommandServer::~CommandServer() {
  // Set before the socket is stopped, so that an accept thread which has not published its socket
  // yet is refused there and JoinAll does not wait for it forever.
  stopping_ = true;
  listenSocket_.Stop();
  acceptThreads_.JoinAll();
  LOG(INFO) << "CSocketServer::Destroy 关闭 udp tcp server";
  StopReader();
  LOG(INFO) << "CSocketServer::Destroy 关闭 iocp 线程";
  // No thread reads the connections any more: they can be closed.
  for (const ConnPtr& conn : All()) conn->sock.Close();
}

}  // namespace classroom
