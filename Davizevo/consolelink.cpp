// The link to the console: one TCP connection to 127.0.0.1 at the console's
// port, fixed-size messages both ways, a heartbeat every 3 s that also
// reconnects, and the WM_COPYDATA fallback for status records.
#include <chrono>
#include <thread>

#include "Davizevo/daylog.h"
#include "Davizevo/evaluatemanager.h"
#include "Davizevo/pingwrapper.h"
#include "platform/net/sock.h"
#include "platform/win/process.h"
#include "platform/win/window.h"

namespace {

constexpr int kHeartbeatMs = 3000;
constexpr int kResendDelayMs = 5000;
constexpr int kMaxFailedResets = 5;
constexpr UINT kCopyDataTimeoutMs = 5000;

std::string StatusText(const proto::StudentEvaluateStatus& record) { return record.status == 1 ? "true" : "false"; }

// Records of one student about different answers are different records: a
// pending one must not swallow another.
bool SameRecord(const proto::StudentEvaluateStatus& a, const proto::StudentEvaluateStatus& b) {
  return a.uid == b.uid && a.exam_no == b.exam_no && a.model_id == b.model_id && a.report_type == b.report_type;
}

}  // namespace

bool EvaluateManager::Pause(int ms) { return threads_.Stopping() || threads_.WaitFor(std::chrono::milliseconds(ms)); }

EvaluateManager& EvaluateManager::GetInstance() {
  static EvaluateManager* instance = new EvaluateManager();  // lives until the process ends
  return *instance;
}

void EvaluateManager::Configure(const Options& options) { options_ = options; }

void EvaluateManager::Init() {
  m_bRunning = 1;
  CVoxemEvaluate::Options scoring;
  scoring.engines = options_.engines;
  scoring.keys = options_.keys;
  evaluate_ = std::make_unique<CVoxemEvaluate>(scoring, this);
  CVoxemEvaluate::SetInstance(evaluate_.get());
  evaluate_->Init();
  upload_ = std::make_unique<CCurlUpload>([this](const proto::StudentEvaluateStatus& record) {
    bool sent = SendStudentStatus(record.uid, record, true);
    SendEvaluateMsg(sent, record.exam_no, record);
  });
  upload_->Init();
}

int EvaluateManager::CurrentSocket() { return m_socket.load(); }

bool EvaluateManager::ConnectConsole() {
  int old = m_socket.exchange(-1);
  if (old >= 0) net::Close(old);
  int fd = net::TcpSocket();
  if (fd >= 0) net::SetReuseAddress(fd);
  if (fd < 0 || !net::Connect(fd, "127.0.0.1", options_.port)) {
    LogInfo("connect失败,errCode =" + std::to_string(net::LastError()));
    if (fd >= 0) net::Close(fd);
    return false;
  }
  if (!ReachedOwnConsole()) {
    net::Close(fd);
    return false;
  }
  m_socket = fd;
  LogInfo("端口连接成功");
  if (!linkStarted_.exchange(true)) {
    threads_.Start([this] { HeartbeatLoop(); });
    threads_.Start([this] { RecvLoop(); });
  }
  return true;
}

// A replaced connection is shut down at once (which ends a read waiting on
// it) and closed by the receive thread, the only reader, when it next looks.
void EvaluateManager::CloseRetiredSockets() {
  MutexLock send(sendLock_);
  MutexLock guard(socketLock_);
  for (int fd : retired_) net::Close(fd);
  retired_.clear();
}

long EvaluateManager::RecvWhole(int fd, uint8_t* data, size_t size) {
  size_t have = 0;
  while (have < size) {
    long got = net::Recv(fd, data + have, size - have);
    if (got <= 0) return got;
    have += static_cast<size_t>(got);
  }
  return static_cast<long>(have);
}

void EvaluateManager::RecvLoop() {
  while (m_bRunning) {
    CloseRetiredSockets();
    int fd = CurrentSocket();
    if (fd < 0) {
      Pause(500);
      continue;
    }
    try {
      wire::Bytes msg(proto::kHeaderSize);
      long got = net::Recv(fd, msg.data(), msg.size());
      if (got > 0 && static_cast<size_t>(got) < msg.size()) {
        // The header came in pieces: the rest of it follows.
        LogInfo("recv len less then TcpMsg!");
        const long rest = RecvWhole(fd, msg.data() + got, msg.size() - static_cast<size_t>(got));
        got = rest <= 0 ? rest : got + rest;
      }
      if (got <= 0 || !m_bRunning) {
        // A closed link reads 0 bytes: it is treated as a reset, never as a
        // message, and the heartbeat reconnects.
        LogInfo("recvEvaluatMsg::recv失败,errCode =" + std::to_string(got == 0 ? 104 : net::LastError()));
        if (!m_bRunning) break;
        Pause(1000);
        continue;
      }
      auto header = proto::TcpMsg::Decode(msg.data(), msg.size());
      size_t size = proto::ScoringInboundSize(header->type);
      msg.resize(size);
      if (size > proto::kHeaderSize && RecvWhole(fd, msg.data() + proto::kHeaderSize, size - proto::kHeaderSize) <= 0) {
        LogInfo("recvEvaluatMsg::recv失败,errCode =" + std::to_string(net::LastError()));
        Pause(1000);
        continue;
      }
      HandleMessage(msg);
    } catch (...) {
      LogInfo("recvEvaluatMsg::recv exception!");
    }
  }
  LogInfo("recvEvaluatMsg...end");
}

void EvaluateManager::HandleMessage(const wire::Bytes& msg) {
  auto header = proto::TcpMsg::Decode(msg.data(), msg.size());
  if (!header) return;
  switch (header->type) {
    case EvaluateAnswerInfo:
      OnRecvStandardAnswerInfo(msg);
      break;
    case EvaluateSpeakJob:
      OnRecvSpeakAnswer(msg);
      break;
    case EvaluateListenJob:
      OnRecvListenAnswer(msg);
      break;
    case EvaluateExamInfo:
      OnRecvExamInfo(msg);
      break;
    case EvaluateFinish:
      OnRecvEvaluateEnd(msg);
      break;
    case EvaluateStuFinish:
      OnFinishSubmit(msg);
      break;
    case EvaluateStuRetrain:
      OnRecvRetrain(msg);
      break;
    default:
      break;
  }
}

void EvaluateManager::HeartbeatLoop() {
  const wire::Bytes beat = proto::TcpMsg{EvaluateHeartbeat, 0}.Encode();
  int failedResets = 0;
  while (m_bRunning) {
    // Without a socket before the first failed reset there is no link yet.
    // After one, a missing socket is a reset that could not even make one:
    // it counts like any failed reset, and the next one is tried.
    const bool reconnecting = failedResets > 0;
    if (CurrentSocket() < 0 && !reconnecting) {
      Pause(1000);
      continue;
    }
    if (failedResets > kMaxFailedResets) break;
    if (CurrentSocket() >= 0) {
      long sent;
      {
        MutexLock guard(sendLock_);
        sent = net::Send(CurrentSocket(), beat.data(), beat.size());
      }
      if (sent == static_cast<long>(beat.size())) {
        Pause(kHeartbeatMs);
        continue;
      }
      LogInfo("评分进程尝试发送心跳失败,errCode =" + std::to_string(net::LastError()));
      if (CurrentSocket() < 0 && !reconnecting) break;
    }
    if (!m_bRunning) break;
    failedResets = ResetSocket() ? 0 : failedResets + 1;
    Pause(kHeartbeatMs);
  }
  LogInfo("评分进程尝试发送心跳失败5次，退出程序");
  if (options_.ownWnd != 0) PostMessage(options_.ownWnd, WM_CLOSE, 0, 0);
}

bool EvaluateManager::ResetSocket() {
  LogInfo("重置socket");
  if (!m_bRunning) return false;
  int old = m_socket.exchange(-1);
  if (old >= 0) {
    LogInfo("close Socket->" + std::to_string(old));
    net::Shutdown(old);
    MutexLock guard(socketLock_);
    retired_.push_back(old);
  }
  int fd = net::TcpSocket();
  if (fd < 0 || !net::Connect(fd, "127.0.0.1", options_.port)) {
    LogInfo("重置socket失败,errCode =" + std::to_string(net::LastError()));
    // The unconnected socket stays: the next heartbeat fails on it and
    // tries again.
    if (fd >= 0) m_socket = fd;
    return false;
  }
  if (!ReachedOwnConsole()) {
    // Shut down, it fails the next heartbeat as an unconnected one would.
    net::Shutdown(fd);
    m_socket = fd;
    return false;
  }
  m_socket = fd;
  std::vector<proto::StudentEvaluateStatus> pending;
  {
    MutexLock guard(lock_);
    auto it = m_sendMap.find(m_examNo);
    if (it != m_sendMap.end()) pending = it->second;
  }
  for (const auto& record : pending) ResendEvaluateMsg(record);
  LogInfo("重置socket成功，new Socket->" + std::to_string(fd));
  return true;
}

// The port was named by the console that started this process. Whatever
// else listens there once that console is gone (its port taken by another
// program) is told nothing and obeyed in nothing.
bool EvaluateManager::ReachedOwnConsole() {
  const ProcessId console = ParentProcessId();
  if (net::ListensOn(console, "127.0.0.1", options_.port)) return true;
  LogInfo("评分端口上监听的不是启动本进程的监考机(pid=" + std::to_string(console) + ")，断开连接");
  return false;
}

void EvaluateManager::ResendEvaluateMsg(const proto::StudentEvaluateStatus& record) {
  bool sent = SendStudentStatus(record.uid, record, true);
  std::string examNo;
  {
    MutexLock guard(lock_);
    examNo = m_examNo;
  }
  SendEvaluateMsg(sent, examNo, record);
  LogInfo("重置socket成功，补发评测消息->" + std::to_string(sent ? 1 : 0) + ", sExamNo->" + record.exam_no + ", uId->" +
          std::to_string(record.uid) + ", sFile->" + record.file_name);
}

bool EvaluateManager::SendWhole(const wire::Bytes& bytes, const std::string& firstFail, const std::string& secondFail,
                                bool retry) {
  auto once = [&] {
    MutexLock guard(sendLock_);
    int fd = CurrentSocket();
    return fd >= 0 && net::Send(fd, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
  };
  if (once()) return true;
  LogInfo(firstFail + std::to_string(net::LastError()));
  if (!retry) return false;
  Pause(kResendDelayMs);
  if (once()) return true;
  LogInfo(secondFail + std::to_string(net::LastError()));
  return false;
}

bool EvaluateManager::SendAnswerFetchFailed() {
  return SendWhole(proto::TcpMsg{EvaluateAnswerFail, 0}.Encode(), "发送获取标准答案失败的消息失败,errCode =",
                   "睡眠5S后发送获取标准答案失败的消息仍失败,errCode = ", true);
}

bool EvaluateManager::SendModelConfigFailed() {
  return SendWhole(proto::TcpMsg{EvaluateModelConfigFail, 0}.Encode(), "获取题型配置信息失败的消息发送失败,errCode = ",
                   "睡眠5S后发送获取题型配置信息失败的消息仍失败,errCode = ", true);
}

bool EvaluateManager::SendExamInfo(const std::string& examNo) {
  proto::EvalExamInfo info;
  {
    MutexLock guard(lock_);
    info.exam_num = m_examNumMap[examNo];
    info.exam_name = m_examNameMap[examNo];
  }
  info.exam_no = examNo;
  LogInfo("向监考机发送考试信息");
  return SendWhole(info.Encode(),
                   "发送考试信息给监考机失败,errCode =", "睡眠5S后发送考试信息给监考机仍失败,errCode = ", true);
}

bool EvaluateManager::SendStudentStatus(int32_t uid, const proto::StudentEvaluateStatus& record, bool retry) {
  proto::StudentEvaluateStatus copy = record;
  copy.uid = record.uid;
  wire::Bytes bytes = proto::TcpMsg{EvaluateStatus, uid}.Encode();
  wire::Bytes body = copy.EncodeBody();
  bytes.insert(bytes.end(), body.begin(), body.end());
  long result;
  {
    MutexLock guard(sendLock_);
    int fd = CurrentSocket();
    result = fd >= 0 ? net::Send(fd, bytes.data(), bytes.size()) : -1;
  }
  LogInfo("学生评分状态，uid=" + std::to_string(uid) + ", status=" + StatusText(record) +
          ",sLne=" + std::to_string(result));
  if (result == static_cast<long>(bytes.size())) return true;
  LogInfo("发送学生评分状态失败，uid=" + std::to_string(uid) + ", status=" + StatusText(record) +
          ",errCode = " + std::to_string(net::LastError()));
  if (!retry) return false;
  Pause(kResendDelayMs);
  {
    MutexLock guard(sendLock_);
    int fd = CurrentSocket();
    result = fd >= 0 ? net::Send(fd, bytes.data(), bytes.size()) : -1;
  }
  if (result == static_cast<long>(bytes.size())) return true;
  LogInfo("睡眠5S后向监考机发送学生评分状态信息仍失败,errCode = " + std::to_string(net::LastError()));
  return false;
}

bool EvaluateManager::SendCopyData(const proto::StudentEvaluateStatus& record) {
  wire::Bytes body = record.EncodeBody();
  COPYDATASTRUCT cds;
  cds.dwData = proto::kEvaluateCopyDataKind;
  cds.cbData = static_cast<DWORD>(body.size());
  cds.lpData = body.data();
  DWORD_PTR result = 0;
  return SendMessageTimeout(options_.consoleWnd, WM_COPYDATA, static_cast<WPARAM>(options_.ownWnd),
                            reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, kCopyDataTimeoutMs, &result) != FALSE;
}

void EvaluateManager::SendEvaluateMsg(bool sent, const std::string& examNo,
                                      const proto::StudentEvaluateStatus& record) {
  if (!sent) {
    {
      MutexLock guard(lock_);
      auto& pending = m_sendMap[examNo];
      bool known = false;
      for (const auto& r : pending) known = known || SameRecord(r, record);
      if (!known) pending.push_back(record);
    }
    if (options_.consoleWnd != 0) {
      sent = SendCopyData(record);
      LogInfo("网络不正常通知结束评分,send 发送失败，改用Messag通知...uid=" + std::to_string(record.uid) +
              ", contentId=" + std::to_string(record.model_id));
    }
  }
  size_t left = 0;
  {
    MutexLock guard(lock_);
    auto it = m_sendMap.find(examNo);
    if (sent && it != m_sendMap.end()) {
      for (auto r = it->second.begin(); r != it->second.end(); ++r) {
        if (SameRecord(*r, record)) {
          it->second.erase(r);
          break;
        }
      }
    }
    it = m_sendMap.find(examNo);
    left = it == m_sendMap.end() ? 0 : it->second.size();
  }
  LogInfo("发送评测消息，bSnd->" + std::to_string(sent ? 1 : 0) + ", examNo->" + examNo + ", uId->" +
          std::to_string(record.uid) + ", mapSendSize->" + std::to_string(left));
}

// Called when the console asks the process to end, and again when its
// message loop has ended for any other reason; only the first call acts.
void EvaluateManager::Destroy() {
  if (!m_bRunning.exchange(0)) return;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The shutdown ends a read the receive thread waits in; the socket is
  // closed only once that thread, its reader, has been joined.
  int fd = m_socket.exchange(-1);
  if (fd >= 0) net::Shutdown(fd);
  threads_.Stop();
  if (fd >= 0) net::Close(fd);
  CloseRetiredSockets();
  LogInfo("EvaluateManager::Destroy");
  if (evaluate_) evaluate_->Destroy();
  if (upload_) upload_->Destroy();
  CPingWrapper::GetInstance().Stop();
  CPingWrapper::GetInstance().Cleanup();
}
