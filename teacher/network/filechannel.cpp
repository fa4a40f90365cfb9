#include "teacher/network/filechannel.h"

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "platform/net/sendfile.h"
#include "platform/net/sock.h"
#include "protocol/command.h"
#include "protocol/examstate.h"
#include "protocol/filechannel.h"
#include "teacher/network/commandserver.h"
#include "teacher/network/handoffsteps.h"
#include "teacher/network/heldhandins.h"
#include "teacher/network/missinganswers.h"
#include "teacher/network/progressfloor.h"
#include "teacher/network/restoredhandins.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/network/trainrounds.h"
#include "teacher/database/database.h"
#include "teacher/replies/itemfile.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"
#include "base/zip.h"
#include "teacher/foundation/logging.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

using classroom::ProgressWatch;
using classroom::TransferBounds;
using classroom::TransferCut;
// Connections taken from the listening socket per wake-up of the accept
// thread, so that a burst of arrivals does not hold up their requests.
constexpr int kAcceptBatch = 64;
// Largest answer package taken. A package holds one item's answers: an item
// file and a few minutes of compressed recordings, a few megabytes at most;
// the bound leaves room for a long item many times over.
constexpr int64_t kMaxAnswerPackageBytes = 200ll * 1024 * 1024;
// How long the network waits at its stop for file transfers that were told
// to end before it says so in the log.
constexpr auto kTransferStopWait = 15s;
constexpr uint64_t kListenerKey = net::Poller::kWakeKey - 1;

// How long a reception waits for an earlier one of its package that hands
// the package on: local work, done in moments; past it the reception is
// refused (the student sends it again) rather than answered after the
// student stopped waiting for its word.
std::atomic<int64_t> g_earlierWaitMs{10000};

std::atomic<int64_t> g_stallMs{std::chrono::milliseconds(classroom::kStallWindow).count()};
std::atomic<int64_t> g_floorWindowMs{std::chrono::milliseconds(classroom::kFloorWindow).count()};

TransferBounds CurrentBounds() {
  return TransferBounds{std::chrono::milliseconds(g_stallMs.load()), std::chrono::milliseconds(g_floorWindowMs.load())};
}

// Receives exactly size bytes while they keep moving: kNone, or why it
// stopped (a close, an error, a receive that waited a whole stall window, a
// trickle); error is the socket's error then.
TransferCut RecvWhileMoving(int s, void* data, size_t size, ProgressWatch& watch, int& error) {
  char* p = static_cast<char*>(data);
  for (size_t done = 0; done < size;) {
    long n = net::Recv(s, p + done, size - done);
    error = net::LastError();
    const TransferCut cut = watch.Judge(n, error);
    if (cut != TransferCut::kNone) return cut;
    done += static_cast<size_t>(n);
  }
  return TransferCut::kNone;
}

std::string CutReason(TransferCut cut, int error) { return DescribeCut(cut, error, CurrentBounds()); }

std::atomic<ReceptionHook> g_receptionHook{nullptr};

void ReachReceptionStep(ReceptionStep step, const std::string& path) {
  if (ReceptionHook hook = g_receptionHook.load()) hook(step, path);
}

bool IsFileRequest(int32_t type) {
  return type == TcpFileUpdate || type == TcpFileDownload || type == TcpFileUploadAns;
}

}  // namespace

// ---- file channel --------------------------------------------------------------

namespace classroom {

// A connection that is still sending its request header.
struct FileChannel::Arrival {
  std::string ip;
  Clock::time_point deadline;
  uint8_t head[proto::kHeaderSize] = {};
  size_t got = 0;
};

class TransferGuard {
 public:
  // The one who started the transfer registered fd and its request's seq.
  TransferGuard(FileChannel& files, int fd, uint64_t seq) : files_(files), fd_(fd), seq_(seq) {}
  ~TransferGuard() {
    net::Close(fd_);
    files_.arriving_.End(seq_);
    MutexLock guard(files_.lock_);
    files_.sockets_.erase(fd_);
    files_.done_.NotifyAll();
  }

 private:
  FileChannel& files_;
  int fd_;
  uint64_t seq_;
};

// Holds the stored path of an answer package for one reception (see
// ArrivingPackages): a second reception of the path waits until the one
// before it ended, or takes its place while it still receives.
class ArrivingName {
 public:
  ArrivingName(FileChannel& files, std::string path, uint64_t seq, int fd)
      : files_(files), path_(std::move(path)), seq_(seq) {
    ReachReceptionStep(ReceptionStep::kReachesPlace, path_);
    claim_ = files_.arriving_.Take(path_, seq_, fd, std::chrono::milliseconds(g_earlierWaitMs.load()),
                                   [this] { ReachReceptionStep(ReceptionStep::kWaitsForEarlier, path_); });
  }
  ~ArrivingName() {
    if (claim_ == ArrivingPackages::Claim::kHeld) files_.arriving_.Release(path_, seq_);
  }
  ArrivingName(const ArrivingName&) = delete;
  ArrivingName& operator=(const ArrivingName&) = delete;
  ArrivingPackages::Claim Claim() const { return claim_; }
  // The bytes are all in: false when a newer transfer took the place first.
  bool BecomeWhole() { return files_.arriving_.BecomeWhole(path_, seq_); }
  bool Replaced() { return files_.arriving_.Replaced(path_, seq_); }
  bool NewerCame() { return files_.arriving_.NewerCame(path_, seq_); }

 private:
  FileChannel& files_;
  const std::string path_;
  const uint64_t seq_;
  ArrivingPackages::Claim claim_ = ArrivingPackages::Claim::kStopped;
};

class ReceivingMark {
 public:
  ReceivingMark(FileChannel& files, int32_t uid) : files_(files), uid_(uid) {
    MutexLock guard(files_.lock_);
    ++files_.receivingUids_[uid];
  }
  ~ReceivingMark() {
    {
      MutexLock guard(files_.lock_);
      if (--files_.receivingUids_[uid_] <= 0) files_.receivingUids_.erase(uid_);
    }
    if (files_.scoring_.received) files_.scoring_.received();
  }

 private:
  FileChannel& files_;
  int32_t uid_;
};

// The command connection of the student that the request names, when the
// request comes from the machine of that connection: only then does the
// request speak for the student. Null otherwise.
ConnPtr FileChannel::SpeakerOf(const Request& request) {
  if (request.uid == 0) return nullptr;
  ConnPtr conn = commands_.FindSpeaker(request.uid);
  return conn && conn->sock.peerIp == request.ip ? conn : nullptr;
}

// The answer package's refusal goes to the command connections of the
// uploading machine, never to the student the package names.
void FileChannel::RefuseUpload(const Request& request) {
  for (const ConnPtr& conn : commands_.All()) {
    if (conn->sock.peerIp == request.ip) handler_.OnAnswerPackageFailed(conn);
  }
}

void FileChannel::Transfer(const Request& request) {
  const int s = request.fd;
  TransferGuard guard(*this, s, request.seq);
  // A receive or send that waits a whole stall window ends the transfer.
  const int stallMs = static_cast<int>(CurrentBounds().stall.count());
  net::SetRecvTimeout(s, stallMs);
  net::SetSendTimeout(s, stallMs);
  // What the transfer tells the exam room is about the student only when
  // the request comes from that student's machine.
  const ConnPtr speaker = SpeakerOf(request);
  const int32_t uid = speaker ? request.uid : 0;
  if (request.type == TcpFileUploadAns && !speaker) {
    LOG(WARNING) << "接收答案包拒收: uid " << request.uid << " from " << request.ip
                 << " has no logged-in command connection from that address";
    RefuseUpload(request);
    return;
  }
  if (request.type == TcpFileUpdate) {
    LOG(INFO) << "发送更新包开始:" << uid;
    SendFile(s, uid, updatePackage_.Get().get());
    LOG(INFO) << "发送更新包结束:" << uid;
  } else if (request.type == TcpFileDownload) {
    LOG(INFO) << "发送考试包开始:" << uid;
    if (uid != 0) PostToListWnd(StuDownloadStartCb, uid);
    if (!SendFile(s, uid, examPackage_.Get().get())) {
      LOG(INFO) << "发送考试包失败,errCode = " << net::LastError();
      if (uid != 0) PostToListWnd(StuLogoutCb, uid);
    } else if (uid != 0) {
      PostToListWnd(StuDownloadEndCb, uid);
    }
    LOG(INFO) << "发送考试包结束:" << uid;
  } else if (request.type == TcpFileUploadAns) {
    LOG(INFO) << "接收答案包开始:" << uid;
    // The student's word goes before the transfer's connection closes: the
    // student takes the close as the end of its wait for it. The word names
    // no package: only the transfer the student waits for says one.
    switch (ReceiveAnswers(s, uid, request.seq)) {
      case Reception::kStored:
        handler_.OnAnswerPackageStored(speaker);
        break;
      case Reception::kFailed:
        handler_.OnAnswerPackageFailed(speaker);
        PostToListWnd(StuUploadAnsErrCb, uid);
        break;
      case Reception::kFailedUntold:
        PostToListWnd(StuUploadAnsErrCb, uid);
        break;
      case Reception::kStoredUntold:
      case Reception::kReplaced:
        break;
    }
    LOG(INFO) << "接收答案包结束:" << uid;
  }
}

// Runs the transfer, then those of the same address that waited for it.
void FileChannel::Serve(Request first) {
  for (std::optional<Request> next = std::move(first); next; next = NextOfAddress(next->ip)) Transfer(*next);
}

// After a transfer of ip ended: the next request of ip that waits, which
// takes the ended one's place, or none.
std::optional<FileChannel::Request> FileChannel::NextOfAddress(const std::string& ip) {
  MutexLock guard(lock_);
  AddressUse& use = addresses_[ip];
  if (!stopping_.load() && !use.waiting.empty()) {
    Request next = std::move(use.waiting.front());
    use.waiting.pop_front();
    --use.held;
    sockets_.insert(next.fd);
    return next;
  }
  --use.running;
  ReleaseHeld(ip);
  return std::nullopt;
}

bool FileChannel::ReadFileToBuffer(SharedValue<PackageBuffer>& slot, const std::string& path) {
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

void FileChannel::Start(int port) {
  acceptThreads_.Start([this, port] { RunTcpFileServer(port); });
}

void FileChannel::StopListening() {
  listenSocket_.Stop();
  MutexLock guard(lock_);
  if (gate_) gate_->Wake();
}

int FileChannel::RunTcpFileServer(int port) {
  int fd = net::TcpSocket();
  if (!listenSocket_.Publish(fd, stopping_)) return 0;
  net::SetReuseAddress(fd);
  if (fd < 0 || !net::Bind(fd, "", port + 1)) {
    LOG(ERROR) << "自动绑定TCP FILE失败, 绑定IP:" << g_localIpStr.Get() << " 绑定Port:" << port + 1;
    listenSocket_.Release(fd);
    PostToMainWnd(TcpErrCb, port);
    return 0;
  }
  if (!net::Listen(fd) || !net::SetNonBlocking(fd)) {
    LOG(ERROR) << "自动绑定TCP FILE失败";
    listenSocket_.Release(fd);
    PostToMainWnd(TcpErrCb, port);
    return 0;
  }
  PostToMainWnd(SavePortCb, port);
  // Before the first reception of this start; connections wait in the
  // backlog meanwhile.
  RemoveStalePartials(classroom::ProgramFolder() + "/upload");
  RunGate(fd);
  listenSocket_.Release(fd);
  LOG(INFO) << "工作线程 CSocketServer::RunTcpFileServer 结束";
  return 0;
}

namespace {

// Milliseconds until the first arrival's request is due; -1 with none.
template <typename Map>
int MsUntilFirstDeadline(const Map& arrivals) {
  if (arrivals.empty()) return -1;
  auto first = Clock::time_point::max();
  for (const auto& entry : arrivals) first = std::min(first, entry.second.deadline);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(ms + 1, 0, 60000));
}

}  // namespace

// The accept thread: takes every connection, reads each one's request as it
// comes (one thread for all of them), and hands a whole request to a
// transfer. Nothing waits here for a student that is slow to send.
void FileChannel::RunGate(int listenFd) {
  net::Poller poller;
  if (!poller.Ok() || !poller.Add(listenFd, kListenerKey)) {
    LOG(ERROR) << "文件通道无法等待连接, err=" << net::LastError();
    return;
  }
  {
    MutexLock guard(lock_);
    gate_ = &poller;
  }
  Arrivals arrivals;
  while (listenSocket_.Get() == listenFd && !stopping_.load()) {
    for (const net::Poller::Event& e : poller.Wait(MsUntilFirstDeadline(arrivals))) {
      if (e.key == kListenerKey) {
        AcceptArrivals(listenFd, poller, arrivals);
      } else if (e.key != net::Poller::kWakeKey) {
        ReadArrival(static_cast<int>(e.key), poller, arrivals);
      }
    }
    DropLateArrivals(poller, arrivals);
  }
  {
    MutexLock guard(lock_);
    if (gate_ == &poller) gate_ = nullptr;
  }
  for (auto& [fd, arrival] : arrivals) {
    poller.Remove(fd);
    net::Close(fd);
    Leave(arrival.ip);
  }
}

void FileChannel::AcceptArrivals(int listenFd, net::Poller& poller, Arrivals& arrivals) {
  for (int i = 0; i < kAcceptBatch; ++i) {
    std::string ip;
    int s = net::Accept(listenFd, &ip);
    if (s < 0) {
      const int err = net::LastError();
      // Out of descriptors, or the socket was shut down: the connections
      // wait in the listening socket's backlog meanwhile.
      if (err != EAGAIN && err != EWOULDBLOCK && listenSocket_.Get() == listenFd) std::this_thread::sleep_for(10ms);
      return;
    }
    if (!Admit(ip)) {
      net::Close(s);
      continue;
    }
    // Its request is a receive like any other of the transfer: it is due
    // within a stall window.
    arrivals[s] = Arrival{ip, Clock::now() + CurrentBounds().stall};
    if (!poller.Add(s, static_cast<uint64_t>(s))) {
      arrivals.erase(s);
      net::Close(s);
      Leave(ip);
      continue;
    }
    // The request mostly came with the connection.
    ReadArrival(s, poller, arrivals);
  }
}

void FileChannel::ReadArrival(int fd, net::Poller& poller, Arrivals& arrivals) {
  auto it = arrivals.find(fd);
  if (it == arrivals.end()) return;
  Arrival& a = it->second;
  long n = net::RecvWithoutWaiting(fd, a.head + a.got, sizeof a.head - a.got);
  if (n == net::kNothingYet) return;
  if (n > 0) a.got += static_cast<size_t>(n);
  if (n > 0 && a.got < sizeof a.head) return;
  poller.Remove(fd);
  const std::string ip = a.ip;
  std::optional<proto::TcpMsg> header;
  if (n > 0) header = proto::TcpMsg::Decode(a.head, sizeof a.head);
  arrivals.erase(it);
  // A closed connection, or a request of a kind the channel does not serve,
  // ends without an answer.
  if (!header || !IsFileRequest(header->type)) {
    net::Close(fd);
    Leave(ip);
    return;
  }
  Earn(Request{fd, ip, header->type, header->uid});
}

void FileChannel::DropLateArrivals(net::Poller& poller, Arrivals& arrivals) {
  const auto now = Clock::now();
  for (auto it = arrivals.begin(); it != arrivals.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    LOG(INFO) << "文件通道连接未在时限内发来请求, 已关闭: " << it->second.ip;
    poller.Remove(it->first);
    net::Close(it->first);
    Leave(it->second.ip);
    it = arrivals.erase(it);
  }
}

// Counts a new connection of ip; false (it is to be closed) when ip holds
// its share already.
bool FileChannel::Admit(const std::string& ip) {
  MutexLock guard(lock_);
  AddressUse& use = addresses_[ip];
  if (use.held >= kFileConnectionsPerAddress) {
    if (!use.overLogged) {
      LOG(ERROR) << "文件通道: " << ip << " 已占 " << use.held << " 个连接, 其余连接立即关闭";
    }
    use.overLogged = true;
    return false;
  }
  ++use.held;
  return true;
}

void FileChannel::Leave(const std::string& ip) {
  MutexLock guard(lock_);
  ReleaseHeld(ip);
}

void FileChannel::ReleaseHeld(const std::string& ip) {
  auto it = addresses_.find(ip);
  if (it == addresses_.end()) return;
  AddressUse& use = it->second;
  if (use.held > 0) --use.held;
  use.overLogged = false;
  if (use.held == 0 && use.running == 0 && use.waiting.empty()) addresses_.erase(it);
}

// A whole request: a transfer of its own, or a wait for one of its address's
// transfers to end.
void FileChannel::Earn(Request request) {
  {
    MutexLock guard(lock_);
    request.seq = ++requests_;
    arriving_.Begin(request.seq);
    AddressUse& use = addresses_[request.ip];
    if (use.running >= kFileTransfersPerAddress) {
      use.waiting.push_back(std::move(request));
      return;
    }
    ++use.running;
    sockets_.insert(request.fd);
  }
  transfers_.Start([this, request = std::move(request)] { Serve(request); });
}

FileChannel::~FileChannel() {
  stopping_ = true;
  StopListening();
  acceptThreads_.JoinAll();
  {
    arriving_.Stop();
    MutexLock guard(lock_);
    for (int fd : sockets_) net::Shutdown(fd);
    const auto deadline = std::chrono::steady_clock::now() + kTransferStopWait;
    while (!sockets_.empty() && done_.WaitUntil(lock_, deadline)) {
    }
    if (!sockets_.empty()) LOG(ERROR) << "file transfers still running at shutdown: " << sockets_.size();
  }
  // Shut down, every transfer ends at its next send or receive.
  transfers_.JoinAll();
  {
    MutexLock guard(lock_);
    for (auto& [ip, use] : addresses_) {
      for (const Request& r : use.waiting) net::Close(r.fd);
    }
    addresses_.clear();
  }
  examPackage_.Set(nullptr);
  updatePackage_.Set(nullptr);
}

void FileChannel::LoadExam() {
  std::string path = classroom::ProgramFolder() + "/download/" + g_examIdStr.Get() + ".zip";
  LOG(INFO) << "考试包路径： " << path;
  ReadFileToBuffer(examPackage_, path);
}

void FileChannel::LoadUpdate() {
  std::string path = classroom::ProgramFolder() + "/update/student.zip";
  LOG(INFO) << "更新包路径： " << path;
  ReadFileToBuffer(updatePackage_, path);
}

size_t FileChannel::ExamLength() const {
  PackageBuffer package = examPackage_.Get();
  return package ? package->size() : 0;
}

bool FileChannel::IsReceiving(int32_t uid) {
  MutexLock guard(lock_);
  return receivingUids_.count(uid) != 0;
}

}  // namespace classroom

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
  LOG(INFO) << "考试包路径： " << classroom::ProgramFolder() << "/download/" << g_examIdStr.Get() << ".zip";
  // The kernel takes the file's bytes in whatever pieces suit it; on the wire
  // they are the same bytes as any other way of sending them. A transfer
  // reads through an open file of its own where it can (read-ahead per
  // student, not one for the whole room).
  std::unique_ptr<const net::SendableFile> own = package->OpenForOneSender();
  const net::SendableFile* from = own ? own.get() : package;
  ProgressWatch watch(static_cast<int64_t>(length), CurrentBounds().floorWindow);
  for (size_t offset = 0; offset < length;) {
    long n = from->SendTo(s, offset, length - offset);
    const int error = net::LastError();
    const TransferCut cut = watch.Judge(n, error);
    if (cut != TransferCut::kNone) {
      LOG(INFO) << "Tcp send 发送文件失败 send buf,errCode = " << error << ", 原因: " << CutReason(cut, error);
      return false;
    }
    offset += static_cast<size_t>(n);
  }
  LOG(INFO) << "Tcp send 发送文件完成 TcpMsg->uid:" << uid;
  return true;
}

std::string GetUploadDir(const std::string& examId, const std::string& examNo) {
  return classroom::SessionUploadFolder(examId.empty() ? g_examIdStr.Get() : examId,
                                        examNo.empty() ? g_examNoStr.Get() : examNo);
}

void CollectFiles(const std::string& folder, std::vector<std::string>& list) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) list.push_back(it->path().string());
  }
}

namespace {

bool IsHandledItem(const std::string& examNo, int32_t uid, int32_t modelId) REQUIRES(g_evaluateLock) {
  auto e = m_handledItemMap.find(examNo);
  if (e == m_handledItemMap.end()) return false;
  auto u = e->second.find(uid);
  return u != e->second.end() && u->second.count(modelId) != 0;
}

bool HasHandledItems(const std::string& examNo, int32_t uid) REQUIRES(g_evaluateLock) {
  auto e = m_handledItemMap.find(examNo);
  if (e == m_handledItemMap.end()) return false;
  auto u = e->second.find(uid);
  return u != e->second.end() && !u->second.empty();
}

void PostAddUpload(int32_t uid, const std::string& name) {
  PostPayload(g_hListWnd.load(), WM_LISTWND_CB, AddUploadCb,
              std::make_unique<UploadFailRecord>(UploadFailRecord{true, uid, name}));
}

enum class BodyResult { kWhole, kBroken, kNotWritten, kVanished };

// How a package's body ended: kBroken with the transfer's cut, the others
// with the file system's error, if any.
struct BodyEnd {
  BodyResult result = BodyResult::kWhole;
  TransferCut cut = TransferCut::kNone;
  int error = 0;
};

// What an error of the file system says of the reception: a file or folder
// that went away under it (the student's folder deleted meanwhile) is no
// fault of the disk.
BodyEnd NotWritten(int error) {
  return BodyEnd{error == ENOENT ? BodyResult::kVanished : BodyResult::kNotWritten, TransferCut::kNone, error};
}

// Receives the announced bytes into path: kBroken when the stream ends early
// or stops moving, kNotWritten when the file cannot take them (the disk).
BodyEnd ReceiveFileBody(int s, const std::string& path, int64_t count, int64_t size, ProgressWatch& watch) {
  ReachReceptionStep(ReceptionStep::kOpensPartial, path);
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!out) {
    const int error = errno;
    LOG(ERROR) << "创建文件失败 path:" << path << ", errno=" << error;
    return NotWritten(error);
  }
  std::vector<char> buffer(proto::kFileChunkSize);
  while (count < size) {
    size_t want = static_cast<size_t>(std::min<int64_t>(proto::kFileChunkSize, size - count));
    long n = net::Recv(s, buffer.data(), want);
    const int error = net::LastError();
    const TransferCut cut = watch.Judge(n, error);
    if (cut != TransferCut::kNone) return BodyEnd{BodyResult::kBroken, cut, error};
    if (std::fwrite(buffer.data(), 1, static_cast<size_t>(n), out.get()) != static_cast<size_t>(n)) {
      return NotWritten(errno);
    }
    count += n;
  }
  if (std::fflush(out.get()) != 0) return NotWritten(errno);
  return std::fclose(out.release()) == 0 ? BodyEnd{} : NotWritten(errno);
}

// Why a body that is not whole was not stored, for the log.
std::string BodyFailure(const BodyEnd& end) {
  switch (end.result) {
    case BodyResult::kWhole:
      return "";
    case BodyResult::kBroken:
      return CutReason(end.cut, end.error);
    case BodyResult::kNotWritten:
      return "写入磁盘失败, errno=" + std::to_string(end.error) + " (" + net::ErrorText(end.error) + ")";
    case BodyResult::kVanished:
      return "临时文件或其文件夹已被删除";
  }
  return "";
}

// The tag of this run's temporary files: the time it began, to the
// nanosecond, which keeps a file a console before it left from being taken
// for one of this run's.
const std::string& RunTag() {
  static const std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  return run;
}

// A temporary file of the reception's own beside the package's place,
// "<package>.<run>-<n>.part". Its name does not end in ".zip": no listing
// of packages takes it for one.
std::string PartialPathOf(const std::string& path) {
  static std::atomic<uint64_t> receptions{0};
  return path + "." + RunTag() + "-" + std::to_string(++receptions) + ".part";
}

// A running reception writes its temporary file at least every floor
// window; one untouched many times that long belongs to none (that of a
// console killed in mid-reception, this one or another on the machine).
constexpr auto kPartialStaleAfter = 10 * classroom::kFloorWindow;

// The run tag of a temporary file's name; "" when the name is not one.
std::string RunTagOfPartial(const std::string& name) {
  static const std::regex partial(R"(.+\.zip\.([0-9]+)-[0-9]+\.part)");
  std::smatch m;
  return std::regex_match(name, m, partial) ? m[1].str() : "";
}

bool IsStalePartial(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) return false;
  const std::string tag = RunTagOfPartial(entry.path().filename().string());
  if (tag.empty() || tag == RunTag()) return false;
  const auto written = entry.last_write_time(ec);
  return !ec && fs::file_time_type::clock::now() - written > kPartialStaleAfter;
}

// The two files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(a, ec);
  if (ec || fs::file_size(b, ec) != size || ec) return false;
  std::ifstream in1(a, std::ios::binary), in2(b, std::ios::binary);
  std::vector<char> buf1(proto::kFileChunkSize), buf2(proto::kFileChunkSize);
  while (in1 && in2) {
    in1.read(buf1.data(), static_cast<std::streamsize>(buf1.size()));
    in2.read(buf2.data(), static_cast<std::streamsize>(buf2.size()));
    if (in1.gcount() != in2.gcount()) return false;
    if (!std::equal(buf1.begin(), buf1.begin() + in1.gcount(), buf2.begin())) return false;
  }
  return in1.eof() && in2.eof();
}

}  // namespace

void SetReceptionHook(ReceptionHook hook) { g_receptionHook = hook; }

void SetEarlierReceptionWait(std::chrono::milliseconds wait) { g_earlierWaitMs = wait.count(); }

void SetTransferBounds(const classroom::TransferBounds& bounds) {
  g_stallMs = bounds.stall.count();
  g_floorWindowMs = bounds.floorWindow.count();
}

namespace {

// Calls take for every entry of folder; an error ends the listing early.
void ForEachEntry(const fs::path& folder, const std::function<void(const fs::directory_entry&)>& take) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) take(*it);
}

bool IsRealFolder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !entry.is_symlink(ec);
}

}  // namespace

void RemoveStalePartials(const std::string& uploadRoot) {
  // <upload>/<exam id>/<exam number>/<file>: the packages' folders only, not
  // what instant scoring unpacked beside the packages.
  ForEachEntry(uploadRoot, [](const fs::directory_entry& exam) {
    if (!IsRealFolder(exam)) return;
    ForEachEntry(exam.path(), [](const fs::directory_entry& session) {
      if (!IsRealFolder(session)) return;
      ForEachEntry(session.path(), [](const fs::directory_entry& file) {
        if (!IsStalePartial(file)) return;
        std::error_code ec;
        if (fs::remove(file.path(), ec)) {
          LOG(INFO) << "删除上次运行留下的答案包临时文件: " << file.path().string();
        } else if (ec) {
          LOG(WARNING) << "无法删除答案包临时文件: " << file.path().string() << ": " << ec.message();
        }
      });
    });
  });
}

namespace classroom {

void FileChannel::TellStoreFailure() {
  if (storeFailureTold_.exchange(true)) return;
  LOG(ERROR) << "答案包无法保存到监考机, 请检查磁盘空间: " << GetUploadDir("", "");
  PostToListWnd(AnswerStoreFailedCb, 0);
}

void FileChannel::CountUpload(int32_t uid, bool isNewFile) {
  CDatabase* db = CDatabase::GetInstance();
  std::string examId = g_examIdStr.Get();
  StudentData row = db->CountStudentUpload(examId, g_examNum.load(), std::to_string(uid));
  if (row.uidStr.empty()) return;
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
    KeepNetworkCounts(entry, fresh);
    // A transfer that counted before another may come here after it.
    fresh.uploadNum = std::max(entry.uploadNum, row.uploadNum);
    if (isNewFile) fresh.ansTotal += 1;
    entry = fresh;
    sendTotals = entry.sendTotals;
    total = entry.ansTotal;
  });
  if (held) {
    TheTrainRounds().Heard(uid);
    LOG(INFO) << "stuMap uID=" << row.uidStr << ", token =***";
    if (sendTotals) handler_.OnAnswerTotals(uid, total);
  }
}

}  // namespace classroom

namespace {

// Reads the item file of an answer package: first_type and model_type of its
// first element. False when the file is not of that shape.
bool ReadItemFile(const std::string& path, int& firstType, int& modelType) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseItemFile(text, firstType, modelType);
}
// A restored training's student who had handed in gets his end of
// answering once the last of his lost answers is with the scoring process
// again (restoredhandins.h): it is queued behind that answer's jobs.
void SendOwedAnswerEnd(const std::string& examNo, int32_t uid, const classroom::ScoringJobs& scoring) {
  bool owed;
  {
    MutexLock guard(g_evaluateLock);
    owed = TakeOwedAnswerEnd(examNo, uid);
  }
  if (!owed) return;
  LOG(INFO) << "恢复的训练: 已交卷考生的答案已重新交给评分, 代考生发送此次已答完, uid=" << uid << ", examNo=" << examNo;
  if (scoring.finish) scoring.finish(uid, examNo);
}

// A training's hand-in that came while this package was still to come held
// the student's end of answering (heldhandins.h): it goes once nothing of
// his is still to come, queued behind the jobs of what came.
void SendReleasedAnswerEnd(const std::string& examNo, int32_t uid, const classroom::ScoringJobs& scoring) {
  bool released;
  {
    MutexLock guard(g_evaluateLock);
    released = TakeReleasedAnswerEnd(examNo, uid);
  }
  if (released && scoring.finish) scoring.finish(uid, examNo);
}

// Instant scoring: the package is extracted and each of its item files
// becomes a job. False when an item file cannot be read.
bool QueueScoringJobs(const std::string& path, const proto::AnswerPackageName& parts, int32_t uid,
                      const std::string& name, const classroom::ScoringJobs& scoring) {
  std::string folder = path.substr(0, path.size() - 4);
  if (!UnzipAll(path, folder, EntryFolders::kFromEntries, ConsoleZipLog())) {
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
    // Handed and queued at once: a lost process's answers are counted
    // under the same lock, and this one is not among them.
    MutexLock guard(g_evaluateLock);
    HandAnswerToScoring(job.exam_no, job.uid, job.model_id, name);
    ReachHandOffStep(HandOffStep::kAnswerHanded);
    scoring.push(job);
  }
  SendOwedAnswerEnd(parts.exam_no.substr(0, 19), StringToInt(parts.uid), scoring);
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

classroom::FileChannel::Reception Routed(bool handedOn) {
  return handedOn ? classroom::FileChannel::Reception::kStored : classroom::FileChannel::Reception::kFailed;
}

bool RoutePackage(const std::string& path, const proto::AnswerPackageName& parts, int32_t uid, const std::string& name,
                  const classroom::ScoringJobs& scoring) {
  bool instant = g_examType.load() == 3 && g_modeType.Get() != "41";
  std::string examNo = g_examNoStr.Get();
  if (instant && IsInstantEvaluate(examNo)) {
    if (!scoring.processGone()) return QueueScoringJobs(path, parts, uid, name, scoring);
    // Nothing would ever score it: it takes the way of a package that comes
    // after the end of scoring.
    LOG(INFO) << "评分进程已不在运行, 答案包交给答案包上传: uid=" << uid << ", fileName=" << name;
    // The answer is settled unscored: its student counts as not scored in
    // full, also when a process started later scores his other answers.
    MutexLock guard(g_evaluateLock);
    SetStudentResult(examNo, uid, 0);
  }
  if (instant) {
    UploadFailRecord record{true, uid, ""};
    bool handled;
    {
      MutexLock guard(g_evaluateLock);
      handled = HasHandledItems(examNo, uid);
    }
    if (handled) {
      PostAddUpload(uid, name);
    } else {
      CheckStuAnswerPackages(record, true);
      MutexLock guard(g_evaluateLock);
      m_handledItemMap[examNo][uid][0] = 0;
    }
    return true;
  }
  PostAddUpload(uid, name);
  return true;
}

// A package the console holds as it was came again (a restored session asks
// every student for all of his): its answer is scored now when the scoring
// process that had it went down with the console before it gave an
// outcome; any other such answer is held already.
bool LostWithItsScoring(const proto::AnswerPackageName& parts, int32_t uid, const std::string& name) {
  MutexLock guard(g_evaluateLock);
  return IsLostAnswer(parts.exam_no, uid, StringToInt(parts.model_id), name);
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

namespace classroom {

bool FileChannel::ReceiveAnswers(int s, int32_t uid) {
  uint64_t seq;
  {
    MutexLock guard(lock_);
    seq = ++requests_;
  }
  arriving_.Begin(seq);
  const Reception end = ReceiveAnswers(s, uid, seq);
  arriving_.End(seq);
  return end == Reception::kStored || end == Reception::kStoredUntold;
}

FileChannel::Reception FileChannel::ReceiveAnswers(int s, int32_t uid, uint64_t seq) {
  uint8_t head[proto::DownloadMsg::kSize];
  // The header comes with the request: it is due within a stall window.
  ProgressWatch headWatch(sizeof head, CurrentBounds().stall);
  int error = 0;
  const TransferCut headCut = RecvWhileMoving(s, head, sizeof head, headWatch, error);
  if (headCut != TransferCut::kNone) {
    LOG(ERROR) << "接收文件大小失败 DownloadMsg, uid=" << uid
               << ", 原因: " << (stopping_.load() ? "监考机停止接收" : CutReason(headCut, error));
    return Reception::kFailed;
  }
  auto msg = proto::DownloadMsg::Decode(head, sizeof head);
  auto parts = msg ? proto::ParseAnswerPackageName(msg->file_name) : std::nullopt;
  if (!parts || msg->file_size < 0 || msg->already < 0 || msg->already > msg->file_size) {
    LOG(ERROR) << "答案包文件头无效, 拒收 uid=" << uid;
    return Reception::kFailed;
  }
  std::string refusal = AnswerPackageRefusal(*msg, *parts, uid);
  if (!refusal.empty()) {
    LOG(ERROR) << "答案包拒收 uid=" << uid << ", name=" << msg->file_name << ": " << refusal;
    return Reception::kFailed;
  }
  const std::string name = msg->file_name;
  std::string folder = GetUploadDir("", "");
  std::string path = folder + "/" + name;
  if (!CreateDirs(folder)) {
    LOG(ERROR) << "创建文件夹失败 path:" << folder;
    TheMissingAnswers().Refused(parts->exam_id, g_examNoStr.Get(), uid, name);
    TellStoreFailure();
    return Reception::kFailed;
  }
  ReceivingMark receiving(*this, uid);
  ArrivingName arriving(*this, path, seq, s);
  switch (arriving.Claim()) {
    case ArrivingPackages::Claim::kHeld:
      break;
    case ArrivingPackages::Claim::kStopped:
      LOG(ERROR) << "接收文件流失败, 监考机停止接收, name=" << name << ", uid= " << uid;
      return Reception::kFailed;
    case ArrivingPackages::Claim::kReplaced:
      LOG(INFO) << "答案包已有更新的传输, 本次不再接收: name=" << name << ", uid=" << uid;
      return Reception::kReplaced;
    case ArrivingPackages::Claim::kBusy:
      // The student sends it again; the earlier one settles what lies in
      // place, so nothing counts as missing for this one.
      LOG(ERROR) << "答案包仍在处理上一次传输, 拒收本次: name=" << name << ", uid=" << uid;
      return Reception::kFailed;
  }
  const Reception end = StoreArrival(s, uid, *msg, *parts, path, arriving);
  if (arriving.Replaced()) return Reception::kReplaced;
  if (!arriving.NewerCame()) return end;
  LOG(INFO) << "答案包已有更新的传输, 本次结果不告知考生: name=" << name << ", uid=" << uid;
  return end == Reception::kStored ? Reception::kStoredUntold : Reception::kFailedUntold;
}

// Receives the announced package into place (the reception holds path) and
// hands it on: kStored or kFailed.
FileChannel::Reception FileChannel::StoreArrival(int s, int32_t uid, const proto::DownloadMsg& msg,
                                                 const proto::AnswerPackageName& parts, const std::string& path,
                                                 ArrivingName& arriving) {
  const std::string& name = msg.file_name;
  const std::string examNo = g_examNoStr.Get();
  // The student holds the package and sends it again: until it arrives his
  // answers are not all here, unless a package of the name is in its place
  // and only this transfer of it failed (it broke, or its file went away).
  auto notStored = [&](bool disk) {
    if (disk || !FileExists(path)) TheMissingAnswers().Refused(parts.exam_id, examNo, uid, name);
    if (disk) TellStoreFailure();
    return Reception::kFailed;
  };
  bool existed = FileExists(path);
  // The package is received beside its place, in a file of this reception's
  // own, and moved there whole, so a broken transfer never replaces or
  // leaves a package.
  const std::string partial = PartialPathOf(path);
  LOG(INFO) << "recvFileStream student uid:" << uid;
  // The row shows the upload from the start of a new package; a package of
  // a name already held moves it only once it proves new, so a copy sent
  // again and dropped leaves the row and its stored state as they were (a
  // student imported by hand stays uploaded when his client returns).
  auto showUploading = [&] {
    PostPayload(g_hListWnd.load(), WM_LISTWND_CB, StuUploadAnsStartCb,
                std::make_unique<UploadFailRecord>(UploadFailRecord{true, uid, name}));
  };
  if (!existed) showUploading();
  std::error_code ec;
  ProgressWatch bodyWatch(msg.file_size - msg.already, CurrentBounds().floorWindow);
  const BodyEnd body = ReceiveFileBody(s, partial, msg.already, msg.file_size, bodyWatch);
  if (body.result != BodyResult::kWhole || !arriving.BecomeWhole()) {
    fs::remove(partial, ec);
    if (arriving.Replaced()) {
      // The student sends it in the newer transfer; this one owes nothing.
      LOG(INFO) << "答案包由更新的传输接替, 本次接收结束: name=" << name << ", uid=" << uid;
      return Reception::kFailed;
    }
    LOG(ERROR) << "接收文件流失败, name=" << name << ", uid= " << uid
               << ", 原因: " << (stopping_.load() ? "监考机停止接收" : BodyFailure(body));
    return notStored(body.result == BodyResult::kNotWritten);
  }
  // A package sent again as it was (a restored session asks every student
  // for all of his), held on disk or, in a training, posted and deleted
  // since: it is confirmed, but neither counted, recorded, scored nor
  // uploaded a second time, unless its scoring was lost with the console.
  const bool sameAsHeld = existed && SameBytes(partial, path);
  // A training deletes the package of an answer once its results are
  // posted: a package that comes under that name is that answer again when
  // its results are posted in the student's current round.
  if (sameAsHeld || (!existed && ResultsPostedBefore(parts.exam_id, parts.exam_no, uid, name))) {
    // Read from the bytes just received: the same as those held, and the
    // only ones left of a package deleted since.
    if (TheMissingAnswers().Arrived(examNo, uid, name, [&partial] { return PackageHasRecording(partial); })) {
      PostToListWnd(AnswerArrivedCb, uid);
      if (TheMissingAnswers().NoPackageMissing(examNo)) storeFailureTold_ = false;
    }
    fs::remove(partial, ec);
    if (!sameAsHeld || !LostWithItsScoring(parts, uid, name)) {
      LOG(INFO) << "答案包已收到过, 不再保存和上传: uid=" << uid << ", name=" << name;
      SendReleasedAnswerEnd(examNo, uid, scoring_);
      return Reception::kStored;
    }
    LOG(INFO) << "答案包再次收到, 其评分随监考机中断而丢失, 重新评分: uid=" << uid << ", name=" << name;
    showUploading();
    ReachReceptionStep(ReceptionStep::kHandsOn, path);
    const bool rescored = RoutePackage(path, parts, uid, name, scoring_);
    SendReleasedAnswerEnd(examNo, uid, scoring_);
    return Routed(rescored);
  }
  if (existed) showUploading();
  ReachReceptionStep(ReceptionStep::kMovesPartial, partial);
  fs::rename(partial, path, ec);
  if (ec == std::errc::no_such_file_or_directory) {
    LOG(ERROR) << "答案包临时文件已不在, 未保存: path:" << partial << ", uid=" << uid;
    return notStored(false);
  }
  const bool moved = !ec;
  const bool whole = moved && fs::file_size(path, ec) == static_cast<uintmax_t>(msg.file_size - msg.already) && !ec;
  if (!whole) {
    LOG(ERROR) << "创建文件失败 path:" << path;
    // Once moved, what lies in the package's place is not the package: it
    // must not go up for one.
    fs::remove(moved ? path : partial, ec);
    return notStored(true);
  }
  if (TheMissingAnswers().Arrived(examNo, uid, name, [&path] { return PackageHasRecording(path); })) {
    LOG(INFO) << "缺少的答案已由答案包补上, uid=" << uid << ", name=" << name;
    PostToListWnd(AnswerArrivedCb, uid);
    if (TheMissingAnswers().NoPackageMissing(examNo)) storeFailureTold_ = false;
  }
  CountUpload(uid, !existed);
  if (ExamStateOf(g_examStatus.load()) == ExamState::kTrainingCollected && g_examMode.load() == 1)
    PostToListWnd(StuUploadAnsEndCb, uid);
  LOG(INFO) << "学生上传答案完毕, uid->" << uid;
  ReachReceptionStep(ReceptionStep::kHandsOn, path);
  const bool handedOn = RoutePackage(path, parts, uid, name, scoring_);
  SendReleasedAnswerEnd(examNo, uid, scoring_);
  return Routed(handedOn);
}

}  // namespace classroom

namespace {

// The answer packages of the upload folder that pass keep; a package's name
// is "<exam id>_<exam number>_<content id>_<uid>_<item>.zip".
std::vector<AnswerPackageFile> AnswerPackagesWhere(const std::string& folder,
                                                   const std::function<bool(const AnswerPackageFile&)>& keep) {
  std::vector<AnswerPackageFile> packages;
  for (const std::string& path : ListFiles(folder)) {
    std::string name = path.substr(path.rfind('/') + 1);
    std::vector<std::string> parts = SplitString(name, "_");
    if (parts.size() != 5 || parts[3] != IntToString(StringToInt(parts[3]))) continue;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot) != ".zip") continue;
    AnswerPackageFile package{name, parts[1], StringToInt(parts[3]),
                              StringToInt(parts[4].substr(0, parts[4].find('.')))};
    if (keep(package)) packages.push_back(std::move(package));
  }
  return packages;
}

}  // namespace

std::vector<AnswerPackageFile> AnswerPackagesOf(int32_t uid) {
  return AnswerPackagesWhere(GetUploadDir("", ""), [uid](const AnswerPackageFile& p) { return p.uid == uid; });
}

std::vector<AnswerPackageFile> AnswerPackagesOf(int32_t uid, const std::string& examId, const std::string& examNo) {
  return AnswerPackagesWhere(GetUploadDir(examId, examNo),
                             [&](const AnswerPackageFile& p) { return p.uid == uid && p.examNo == examNo; });
}

std::vector<AnswerPackageFile> AnswerPackagesOfExam(const std::string& examNo) {
  return AnswerPackagesWhere(GetUploadDir("", ""),
                             [&examNo](const AnswerPackageFile& p) { return p.examNo == examNo; });
}

void QueueUnhandledPackages(int32_t uid, const std::vector<AnswerPackageFile>& packages) {
  for (const AnswerPackageFile& p : packages) {
    // An answer handed to scoring again after its earlier package went the
    // upload path is a new answer: its package goes too.
    const bool waiting = SettleAnswer(p.examNo, uid, p.item);
    if (IsHandledItem(p.examNo, uid, p.item) && !waiting) continue;
    g_uploadFailQueue.push_back({true, uid, p.name});
    // Recorded as handed over, so that a later failure of the same item (or
    // of the whole student) does not queue the package again.
    m_handledItemMap[p.examNo][uid][p.item] = 0;
  }
}

void CheckStuAnswerPackages(const UploadFailRecord& record, bool postEach) {
  std::vector<AnswerPackageFile> packages = AnswerPackagesOf(record.uid);
  if (!postEach) {
    MutexLock guard(g_evaluateLock);
    QueueUnhandledPackages(record.uid, packages);
    return;
  }
  for (const AnswerPackageFile& p : packages) {
    bool handled;
    {
      MutexLock guard(g_evaluateLock);
      const bool waiting = SettleAnswer(p.examNo, record.uid, p.item);
      handled = IsHandledItem(p.examNo, record.uid, p.item) && !waiting;
    }
    if (!handled) PostAddUpload(record.uid, p.name);
  }
}
