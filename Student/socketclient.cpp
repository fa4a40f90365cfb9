#include "Student/socketclient.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "base/threadsafety.h"
#include "Student/clientmsg.h"
#include "Student/consolelink.h"
#include "Student/daylog.h"
#include "Student/filesocket.h"
#include "Student/keptlogin.h"
#include "Student/proxysettings.h"
#include "Student/sessionstate.h"
#include "base/logpace.h"
#include "base/ownedthreads.h"
#include "platform/net/sock.h"
#include "platform/win/payload.h"
#include "protocol/command.h"
#include "protocol/proxy.h"

// The channel's state lives in the console link; these are its names as the
// rest of the client knows them.
std::atomic<int>& m_tcpSocket = TheConsoleLink().socket;
std::atomic<int32_t>& G_Uid = TheConsoleLink().uid;
std::atomic<bool>& g_tcpConnected = TheConsoleLink().connected;
std::atomic<bool>& g_waitPong = TheConsoleLink().waitPong;
std::atomic<int64_t>& g_lastPingTime = TheConsoleLink().lastPingTime;
std::atomic<int32_t>& g_missedPings = TheConsoleLink().missedPings;
std::atomic<bool>& g_loginAnswered = TheConsoleLink().loginAnswered;
std::atomic<bool>& g_scoreArrived = TheConsoleLink().scoreArrived;
std::atomic<HWND> g_hExamWnd{0};

namespace {

std::string ThreadIdText() {
  std::ostringstream s;
  s << std::this_thread::get_id();
  return s.str();
}

void PostMain(int32_t type, LPARAM lParam = 0) { ::PostMessage(g_hStudentMainWnd, kWmClient, type, lParam); }

template <class T>
void PostMainRecord(int32_t type, std::unique_ptr<T> record) {
  PostPayload(g_hStudentMainWnd, kWmClient, type, std::move(record));
}

bool SendHeader(int32_t type) { return SendLocked(proto::HeaderOnly(type, G_Uid)); }

void LogTokenSent(int fd, bool ok) {
  LogInfo("student send token, socket =" + std::to_string(fd));
  if (ok)
    LogInfo("send token success");
  else
    LogError("send token error!");
}

// ---- handlers ------------------------------------------------------------

void OnRecvCheckUpdate(const wire::Bytes& msg) {
  auto reply = proto::VersionReply::Decode(msg);
  if (!reply) return;
  // The seat is the main window's to compare and keep; this thread reads
  // none of its state.
  if (reply->seat_no > 0) PostMain(Mt_UpdateSeatNo, reply->seat_no);
  PostMainRecord(Mt_CheckUpdate, std::make_unique<proto::VersionReply>(*reply));
}

void OnRecvLoginReply(const wire::Bytes& msg, int32_t report, bool answersLogin) {
  auto reply = proto::LoginReply::Decode(msg);
  if (!reply) return;
  if (answersLogin) g_loginAnswered = true;
  // The token comes with the uid, so that a connection never shows one
  // login's uid with another's token.
  if (reply->ok) TheConsoleLink().SetAccount(reply->uid, reply->token);
  PostMainRecord(report, std::make_unique<proto::LoginReply>(*reply));
}

void OnRecvMultiLogin(const wire::Bytes& msg) {
  g_loginAnswered = true;
  auto list = proto::AccountList::Decode(msg);
  PostMainRecord(Mt_MultiLogin, std::make_unique<proto::AccountList>(list ? *list : proto::AccountList{}));
}

Mutex g_askedAgainLock;
std::function<void()> g_onAskedAgain GUARDED_BY(g_askedAgainLock);

void PackagesAskedAgain() {
  MutexLock guard(g_askedAgainLock);
  if (g_onAskedAgain) g_onAskedAgain();
}

void OnRecvExamInfo(const wire::Bytes& msg) {
  auto info = proto::ExamInfo::Decode(msg);
  if (!info) return;
  LogInfo("ExamType:" + std::to_string(info->window_flag) + " ExamStatus:" + std::to_string(info->exam_status) +
          " ModeType:" + std::to_string(info->mode_type) + " ContentId:" + std::to_string(info->content_id));
  LogInfo("ExamTitle:" + info->exam_name + " ExamID:" + std::to_string(info->exam_id) + " ExamNo:" + info->exam_no);
  // The console asks for every package again. Its answer to a 26 may come
  // right behind this, before the main window has queued them: until it
  // has, no hand-in goes.
  if (info->reupload && G_Uid != 0) PackagesAskedAgain();
  PostMainRecord(Mt_ExamInfo, std::make_unique<proto::ExamInfo>(*info));
}

void OnRecvExamMd5(const wire::Bytes& msg) {
  auto reply = proto::Md5Reply::Decode(msg);
  if (!reply) return;
  SetExamMd5(reply->md5);
  LogInfo("收到监考机传来的md5=" + reply->md5);
}

void OnRecvStudentMark(const wire::Bytes& msg) {
  auto mark = proto::HandleMsg::Decode(msg);
  if (!mark) return;
  LogInfo("收到监考机设置标记，停止考试并给出提示信息！");
  PostMainRecord(Mt_ReLogin, std::make_unique<proto::HandleMsg>(*mark));
}

void OnRecvProxyInfo(const wire::Bytes& msg) {
  auto info = proto::ProxyInfo::Decode(msg);
  if (!info) return;
  g_proxyPort = info->port;
  LogInfo("收到代理信息！port=" + std::to_string(info->port));
  if (!g_serverReachable && QueryIeProxy()) SetIeProxy(1);
}

// The variable part of a relay answer follows its header on the channel.
// False when the channel must be given up.
bool OnRecvExamProxyData(int fd) {
  LogInfo("收到监考机考试代理数据！");
  uint8_t head[8];
  if (net::RecvFull(fd, head, sizeof head) != static_cast<long>(sizeof head)) return false;
  wire::Reader r(head, sizeof head);
  const int32_t length = r.i32(0);
  auto reply = std::make_unique<ProxyReply>();
  reply->length = length;
  reply->seq = r.i32(4);
  if (length != 0) {
    // The length counts the 8 bytes of length and sequence number; a claim
    // outside what can be real breaks the framing of everything after it.
    if (length < 8 || length > kMaxProxyReplyLength) {
      LogError("relay answer with a bad length " + std::to_string(length) + ", the channel is given up");
      return false;
    }
    std::string text(static_cast<size_t>(length - 7), '\0');
    if (net::RecvFull(fd, text.data(), text.size()) != static_cast<long>(text.size())) return false;
    text.resize(static_cast<size_t>(length - 8));
    reply->text = std::move(text);
  }
  PostPayload(g_hExamWnd.load(), kWmProxyReply, 0, std::move(reply));
  return true;
}

void OnRecvScore(const wire::Bytes& msg) {
  auto result = proto::StuEvaluateResult::Decode(msg);
  if (!result) return;
  g_scoreArrived = true;
  if (!result->message.empty()) TheConsoleLink().SetScoreText(result->message);
  HWND exam = g_hExamWnd.load();
  if (exam && ::IsWindow(exam)) ::PostMessage(exam, kWmScoreFinished, result->content_id, result->success);
}

// The console's word on the answer package in flight; the upload takes it.
// One that comes when no package waits for it names nothing this client
// knows of and is only logged.
void OnRecvAnswerWord(bool stored) {
  if (!TheConsoleLink().OnAnswerWord(stored)) {
    LogInfo(std::string(stored ? "监考机确认收到答案包" : "监考机未能保存答案包") + "，但没有答案包在等它，忽略");
    return;
  }
  PostMain(stored ? Mt_AnsCheckSuccess : Mt_AnsCheckError);
}

// The types the client acts on. Any other is read as its size says and
// dropped with one paced line, so that a console repeating it cannot fill
// the day log.
bool IsHandledType(int32_t type) {
  static constexpr int32_t kHandled[] = {
      TcpStuPing,         TcpStuCheckUpdate,     TcpStuLogin,         TcpStuMultiLogin,
      TcpStuMultiConfirm, TcpStuAnsCheckSuccess, TcpStuAnsCheckError, TcpExamInfo,
      TcpClientExit,      TcpLogoutStu,          TcpUpdateSeatNo,     TcpStuErrorExamUploadAns,
      TcpExamMd5,         TcpStuReconnect,       TcpStuRecovered,     TcpCancelRecover,
      TcpStuHandle,       TcpProxyInfo,          TcpProxyRes,         TcpStuEvaluteFinish,
      TcpStuTrainSession, TcpStuForceSubmit,
  };
  return std::find(std::begin(kHandled), std::end(kHandled), type) != std::end(kHandled);
}

void LogUnhandledType(int32_t type, LogPace& pace) {
  uint64_t held = 0;
  if (!pace.Take(PaceClock::now(), &held)) return;
  std::string line = "Got Tcp Msg ->" + GetTcpMsgTypeName(type) + ", dropped";
  if (held != 0) line += " (" + std::to_string(held) + " more such messages not logged)";
  LogInfo(line);
}

// Runs the handler of one framed message; false when the channel is broken.
bool Dispatch(int fd, uint64_t connection, const wire::Bytes& msg, LogPace& unhandledPace) {
  const int32_t type = proto::TcpMsg::Decode(msg.data(), msg.size())->type;
  if (!IsHandledType(type)) {
    LogUnhandledType(type, unhandledPace);
    return true;
  }
  if (type != TcpStuPing) LogInfo("Got Tcp Msg ->" + GetTcpMsgTypeName(type));
  switch (type) {
    case TcpStuPing:
      TheConsoleLink().OnPong();
      break;
    case TcpStuCheckUpdate:
      OnRecvCheckUpdate(msg);
      break;
    case TcpStuLogin:
      OnRecvLoginReply(msg, Mt_Login, true);
      break;
    case TcpStuMultiLogin:
      OnRecvMultiLogin(msg);
      break;
    case TcpStuMultiConfirm:
      OnRecvLoginReply(msg, Mt_ConfirmReply, false);
      break;
    case TcpStuAnsCheckSuccess:
    case TcpStuAnsCheckError:
      OnRecvAnswerWord(type == TcpStuAnsCheckSuccess);
      break;
    case TcpExamInfo:
      OnRecvExamInfo(msg);
      break;
    case TcpClientExit:
      LogInfo("收到监考机关闭命令！");
      PostMain(Mt_Exit);
      break;
    case TcpLogoutStu:
      // The console answers no reconnect request of a student it logged
      // out: those still open would take the answers of the next login's.
      TheConsoleLink().ForgetRecoverRequests();
      PostMain(Mt_ReLogin);
      break;
    case TcpUpdateSeatNo:
      PostMain(Mt_UpdateSeatNo, wire::Reader(msg).i32(32));
      break;
    case TcpStuErrorExamUploadAns:
      PostMain(Mt_ErrorExam);
      break;
    case TcpExamMd5:
      OnRecvExamMd5(msg);
      break;
    case TcpStuReconnect:
    case TcpStuRecovered:
      TheConsoleLink().AnswerRecover(connection);
      SendStuProgress(ExamProgress());
      break;
    case TcpCancelRecover:
      PostMain(Mt_CancelRecover);
      break;
    case TcpStuHandle:
      OnRecvStudentMark(msg);
      break;
    case TcpProxyInfo:
      OnRecvProxyInfo(msg);
      break;
    case TcpProxyRes:
      return OnRecvExamProxyData(fd);
    case TcpStuEvaluteFinish:
      OnRecvScore(msg);
      break;
    case TcpStuTrainSession:
      PostMain(Mt_TrainSession);
      break;
    case TcpStuForceSubmit:
      ::PostMessage(g_hExamWnd.load(), kWmExamSubmit, 1, 0);
      break;
    default:
      break;
  }
  return true;
}

// Reads one message: the header, then the rest its type says. False when a
// receive failed or the connection closed.
bool ReceiveMessage(int fd, wire::Bytes& msg) {
  msg.assign(proto::kHeaderSize, 0);
  if (net::RecvFull(fd, msg.data(), proto::kHeaderSize) != static_cast<long>(proto::kHeaderSize)) return false;
  const int32_t type = proto::TcpMsg::Decode(msg.data(), msg.size())->type;
  if (type != TcpStuPing && IsHandledType(type)) LogInfo("TcpMsg type is: " + std::to_string(type));
  const size_t total = proto::LengthFromConsole(type);
  msg.resize(total, 0);
  if (total > proto::kHeaderSize) {
    const size_t rest = total - proto::kHeaderSize;
    if (net::RecvFull(fd, msg.data() + proto::kHeaderSize, rest) != static_cast<long>(rest)) return false;
  }
  return true;
}

// The receive loop ended on its own (a time-out, an error, the console
// closed, a message that cannot be framed): the socket would still take
// pings without an error, so the ping watchdog would never see the loss.
// The reconnection starts here, unless a newer connection already replaced
// this one or the watchdog already asked for it.
void GiveUpChannel(int fd) {
  if (!TheConsoleLink().GiveUp(fd)) return;
  LogInfo("command channel lost, send Mt_Reconn");
  PostMain(Mt_Reconn);
}

}  // namespace

void SetOnPackagesAskedAgain(std::function<void()> hook) {
  MutexLock guard(g_askedAgainLock);
  g_onAskedAgain = std::move(hook);
}

// ---- shared texts ----------------------------------------------------------

std::string ExamMd5() { return TheConsoleLink().ExamMd5(); }
void SetExamMd5(const std::string& md5) { TheConsoleLink().SetExamMd5(md5); }
std::string ScoreText() { return TheConsoleLink().ScoreText(); }
void ClearScoreText() { TheConsoleLink().SetScoreText(""); }
std::string ExamProgress() { return TheConsoleLink().ExamProgress(); }
void SetExamProgress(const std::string& text) { TheConsoleLink().SetExamProgress(text); }
std::string LoginToken() { return TheConsoleLink().CurrentAccount().token; }
void SetLoginToken(const std::string& token) { TheConsoleLink().SetToken(token); }

void UseConsole(const std::string& ip, int32_t port) { TheConsoleLink().UseConsole(ip, port); }
std::string ConsoleIp() { return TheConsoleLink().ConsoleIp(); }
int32_t ConsolePort() { return TheConsoleLink().ConsolePort(); }

// ---- start-up and the channel ----------------------------------------------

void InitSockets() {
  UseConsole("", 0);
  TheConsoleLink().ClearAccount();
  LogInfo("socket 初始化成功");
}

void CleanupSockets() { TheConsoleLink().CloseSocket("close m_tcpSocket sock->"); }

void RunTcp(int context, std::stop_token stop) {
  LogInfo("RunTcp start, threadId:" + ThreadIdText());
  TheConsoleLink().CloseSocket("close m_tcpSocket sock->");
  CloseFileSocket("命令通道重新连接");
  if (!PauseUnlessStopped(stop, std::chrono::milliseconds(1000))) return;
  LogInfo("begin RunTcp thread,threadID =" + ThreadIdText());
  int fd = net::TcpSocket();
  net::SetRecvTimeout(fd, ConsoleLink::kSilenceMs);
  const std::string ip = ConsoleIp();
  const int32_t port = ConsolePort();
  LogInfo("begin to TCP connect...");
  bool connected = false;
  if (fd != net::kNoSocket) {
    // A silent host is given up after as long a silence as a connection's
    // (then tried again), not after the kernel's two minutes of retries; a
    // stop aborts the wait at once.
    std::stop_callback abortConnect(stop, [fd] { net::Shutdown(fd); });
    connected = net::ConnectWithin(fd, ip, port, ConsoleLink::kSilenceMs);
  }
  if (stop.stop_requested()) {
    net::Close(fd);
    return;
  }
  if (!connected) {
    LogError("RunTcp end, connect error threadId:" + ThreadIdText());
    net::Close(fd);
    g_tcpConnected = false;
    PostMain(Mt_TcpErr, context);
    return;
  }
  // A logged-in student on a new connection shows its token first: the
  // console takes the student back only by it.
  std::optional<bool> tokenSent;
  const uint64_t connection = TheConsoleLink().Attach(fd, &tokenSent);
  LogInfo("连接老师端成功(tcp) 监考机IP：" + ip + " 监考机端口： " + std::to_string(port));
  if (tokenSent) LogTokenSent(fd, *tokenSent);
  PostMain(Mt_TcpOk, context);
  wire::Bytes msg;
  LogPace unhandledPace;
  {
    std::stop_callback shutOnStop(stop, [fd] { net::Shutdown(fd); });
    while (!stop.stop_requested() && ReceiveMessage(fd, msg) && Dispatch(fd, connection, msg, unhandledPace)) {
    }
  }
  LogError("RunTcp end, receive -1 threadId:" + ThreadIdText());
  if (stop.stop_requested()) return;  // the window is closing
  GiveUpChannel(fd);
}

void PingRound() {
  if (!TheConsoleLink().PingRound(proto::HeaderOnly(TcpStuPing, G_Uid))) return;
  LogInfo("send Mt_Reconn");
  PostMain(Mt_Reconn);
}

void PingTimerProc(std::stop_token stop) {
  while (g_hStudentMainWnd != 0) {
    if (!PauseUnlessStopped(stop, std::chrono::milliseconds(5000)) || g_hStudentMainWnd == 0) break;
    PingRound();
  }
}

std::string GetTcpMsgTypeName(int32_t type) {
  switch (type) {
    case 1:
      return "TcpStuPing";
    case 2:
      return "TcpStuCheckUpdate";
    case 4:
      return "TcpStuLogin";
    case 5:
      return "TcpStuMultiLogin";
    case 6:
      return "TcpStuMultiConfirm";
    case 10:
      return "TcpStuAnsCheckSuccess";
    case 11:
      return "TcpStuAnsCheckError";
    case 13:
      return "TcpStuPermitUploadAns";
    case 14:
      return "TcpStuProhibitUploadAns";
    case 19:
      return "TcpExamInfo";
    case 20:
      return "TcpClientExit";
    case 21:
      return "TcpLogoutStu";
    case 22:
      return "TcpUpdateSeatNo";
    case 23:
      return "TcpStuErrorExamUploadAns";
    default:
      return "Tcp Unknown Type: " + std::to_string(type);
  }
}

// ---- senders --------------------------------------------------------------

bool SendLocked(const wire::Bytes& msg) { return TheConsoleLink().Send(msg); }

bool sendPing() { return TheConsoleLink().SendPing(proto::HeaderOnly(TcpStuPing, G_Uid)); }

bool SendCheckUpdate(const std::string& mac, int32_t seatNo) {
  proto::SeatCheck m;
  m.mac = mac;
  m.seat_no = seatNo;
  bool ok = SendLocked(m.Encode());
  LogInfo("send check update,ok =" + std::to_string(ok) + " macAddr:" + mac + " seatNo:" + std::to_string(seatNo));
  return ok;
}

namespace {
bool SendLoginKind(int32_t type, const std::string& userName, const std::string& password) {
  proto::LoginMsg m;
  m.type = type;
  m.uid = 0;
  for (char c : userName)
    if (c != ' ') m.user_name += c;
  for (char c : password)
    if (c != ' ') m.password += c;
  return SendLocked(m.Encode());
}
}  // namespace

bool SendLogin(const std::string& userName, const std::string& password) {
  LogInfo("student send login, socket =" + std::to_string(m_tcpSocket.load()));
  bool ok = SendLoginKind(TcpStuLogin, userName, password);
  if (ok)
    LogInfo("send login success");
  else
    LogError("send login error!");
  return ok;
}

bool SendLoginConfirm(const std::string& userName, const std::string& password) {
  bool ok = SendLoginKind(TcpStuMultiConfirm, userName, password);
  LogInfo("send login confirm");
  return ok;
}

bool SendLogout() {
  if (G_Uid == 0) return true;
  bool ok = SendHeader(TcpStuLogout);
  LogInfo("SendLogout ok =" + std::to_string(ok));
  // The student has logged out whether or not the console heard it: the
  // next connection must not show this login's token (the console would
  // take the student back on it while he sits at the login page), nor may
  // a client started again.
  TheConsoleLink().ClearAccount();
  RemoveKeptLogin(KeptLoginPath());
  LogInfo("G_Uid is set to 0");
  return ok;
}

bool SendDeviceTestStart() { return SendHeader(TcpStuDeviceTestStart); }

namespace {
// A saying of a logged-in student is kept until the console has read it;
// one of nobody's is only sent.
bool SendSaying(ConsoleLink::Saying what, int32_t type) {
  const int32_t uid = G_Uid;
  const wire::Bytes msg = proto::HeaderOnly(type, uid);
  if (uid == 0) return SendLocked(msg);
  return TheConsoleLink().SendKept(what, msg);
}
}  // namespace

bool SendDeviceTestEnd() { return SendSaying(ConsoleLink::Saying::kDeviceTestEnd, TcpStuDeviceTestEnd); }

bool SayAgainWhenTakenBack() {
  if (G_Uid == 0 || !TheConsoleLink().OwesSayings()) return false;
  LogInfo("重连完毕，断线前的消息待监考机收回考生后再次告知");
  RequestReconnect();
  return true;
}

bool SendStuProgress(const std::string& progress) {
  // Answering has begun: the row follows the progress from now on, and the
  // end of the sound check said again would only set it back.
  if (!progress.empty()) TheConsoleLink().Forget(ConsoleLink::Saying::kDeviceTestEnd);
  bool ok = SendLocked(proto::ProgressMsg{G_Uid, progress}.Encode());
  LogInfo("SendStuProgress ok =" + std::to_string(ok));
  return ok;
}

bool RequestExamMd5() {
  LogInfo("request send examMd5");
  return SendHeader(TcpExamMd5);
}

bool SendConsultLogin() {
  bool ok = SendHeader(TcpStuConsultLogin);
  LogInfo("SendConsultLogin ok =" + std::to_string(ok));
  return ok;
}

bool SendToken() {
  // The token itself is a credential: it is never written to the log.
  const auto account = TheConsoleLink().CurrentAccount();
  bool ok = SendLocked(proto::TokenInfo{account.uid, account.token}.Encode());
  LogTokenSent(m_tcpSocket.load(), ok);
  return ok;
}

bool ResumeLogin(int32_t uid, const std::string& token) {
  const bool ok = TheConsoleLink().ResumeAccount(uid, token);
  LogTokenSent(m_tcpSocket.load(), ok);
  return ok;
}

bool SednRePractice() {
  bool ok = SendSaying(ConsoleLink::Saying::kRetrain, TcpStuRetrain);
  LogInfo("SednRePractice ok =" + std::to_string(ok));
  return ok;
}

bool SendSubmitAns() {
  bool ok = SendHeader(TcpSubmitAns);
  LogInfo("SendSubmitAns ok =" + std::to_string(ok));
  return ok;
}

bool SendSubmitAgain() {
  const bool answers = SendHeader(TcpSubmitAns);
  const bool status = SendHeader(TcpStuPreSubmitAns);
  LogInfo("SendSubmitAgain ok =" + std::to_string(answers && status ? 1 : 0));
  return answers && status;
}

bool SendChangeSubmitStatus() {
  g_scoreArrived = false;
  bool ok = SendHeader(TcpStuPreSubmitAns);
  LogInfo("SendChangeSubmitStatus ok =" + std::to_string(ok));
  // The exam window times the wait for the result; without one nobody waits.
  ::PostMessage(g_hExamWnd.load(), kWmStartScoreWait, 0, 0);
  return ok;
}

uint64_t SendHandIn(bool again) {
  return TheConsoleLink().SendThenAsk(
      [again] {
        if (again) {
          SendSubmitAgain();
        } else {
          SendSubmitAns();
          SendChangeSubmitStatus();
        }
      },
      proto::HeaderOnly(TcpStuReconnect, G_Uid));
}

bool sendProxyReq(int32_t seq, const std::string& text) {
  proto::ProxyRequest m;
  m.uid = G_Uid;
  m.seq = seq;
  m.text = text;
  bool ok = SendLocked(m.Encode());
  if (!ok) LogError("sendProxyReq send error " + std::to_string(net::LastError()));
  return ok;
}

uint64_t RequestReconnect() {
  LogInfo("request send Reconnect");
  return TheConsoleLink().SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, G_Uid));
}

bool IsRecoverAnswered(uint64_t ticket) { return TheConsoleLink().IsRecoverAnswered(ticket); }

void ForgetRecoverRequests() { TheConsoleLink().ForgetRecoverRequests(); }

bool WaitRecovered(uint64_t ticket, int timeoutMs) { return TheConsoleLink().WaitRecovered(ticket, timeoutMs); }
