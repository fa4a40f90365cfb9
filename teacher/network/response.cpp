#include "teacher/network/response.h"

#include <glog/logging.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "base/curlmulti.h"
#include "base/jsondoc.h"
#include "platform/net/sock.h"
#include "platform/win/site.h"
#include "protocol/command.h"
#include "protocol/discovery.h"
#include "protocol/examstate.h"
#include "protocol/exitpassword.h"
#include "protocol/proxy.h"
#include "teacher/database/database.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/replies/replyjson.h"
#include "teacher/replies/replyparse.h"
#include "teacher/foundation/tool.h"
#include "teacher/remote/webcalls.h"
#include "teacher/network/heldhandins.h"
#include "teacher/network/missinganswers.h"
#include "teacher/network/restoredhandins.h"
#include "teacher/network/owedmarks.h"
#include "teacher/network/renumberedseats.h"
#include "teacher/network/reuploadasks.h"
#include "teacher/network/trainrounds.h"
#include "teacher/network/scoringanswers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The papers of the last exam information that named them, for the one sent
// to a single student on the way (a restored session asking him again for
// his packages).
Mutex g_papersLock;
std::vector<ExamPaperInfo> g_keptPapers GUARDED_BY(g_papersLock);

void KeepPapers(const std::vector<ExamPaperInfo>& papers) {
  MutexLock guard(g_papersLock);
  g_keptPapers = papers;
}

std::vector<ExamPaperInfo> KeptPapers() {
  MutexLock guard(g_papersLock);
  return g_keptPapers;
}

// The login refusal when the exam's list cannot be read just now.
constexpr const char* kLoginRetryText = "请求失败，请重试";

int32_t HeaderUid(const wire::Bytes& msg) { return proto::TcpMsg::Decode(msg.data(), msg.size())->uid; }

bool SendTo(const ConnPtr& conn, const wire::Bytes& msg) { return conn && conn->sock.Send(msg); }

// A machine that believes it is logged in while its connection speaks for
// nobody (its token was refused, its login ended on the console) is told to
// log in again: the logout the teacher sends. It goes to that connection
// alone and names nobody, so it tells a stranger nothing; the client leaves
// its exam and keeps its unsent answers for the next login.
void AskToLogInAgain(const ConnPtr& conn, const std::string& why) {
  LogRefusal(conn,
             "socket " + std::to_string(conn->sock.Socket()) + " (" + conn->sock.peerIp +
                 ") speaks for nobody: " + why + "; told to log in again",
             google::GLOG_INFO);
  SendTo(conn, proto::HeaderOnly(TcpLogoutStu, 0));
}

// A student's message that the console cannot answer before it knows its
// students again waits for that: no exam is entered, or an interrupted exam
// waits for its restore (its list may be on its way back), or messages wait
// already, which this one must not overtake.
bool MustWaitForRestore() { return g_examIdStr.Get().empty() || RestorePending() || IsWaitingForRestore(); }

// Keys of the messages of which only a connection's latest waits.
enum class HeldKind { kProgress = 0, kReconnectCheck = 1 };
int64_t HeldKey(const ConnPtr& conn, HeldKind kind) {
  return static_cast<int64_t>(conn->sock.id) * 2 + static_cast<int64_t>(kind);
}

void LogHeldDropped(const ConnPtr& conn, const std::string& what) {
  LogRefusal(conn, what + " dropped: " + std::to_string(kMaxHeldUntilRestored) +
                       " messages wait for the restore of the exam already");
}

// A student's own act (his logout, his hand-in, the steps of his sound check
// and of his training) names whom it acts for only by its connection. A
// connection that speaks for nobody while the console restores an
// interrupted exam may be settled by a token that waits for the restore: the
// act waits behind it, in the order it came, and acts for whomever the
// connection speaks for once it runs. Dropped, a hand-in would leave its
// student abnormal, and a logout would let the token take him back.
void ActForConnectionsStudent(const ConnPtr& conn, const std::string& what, std::function<void()> act) {
  if (conn->io.uid.load() != 0 || !MustWaitForRestore()) {
    act();
    return;
  }
  const std::string line = what + " of socket " + std::to_string(conn->sock.Socket());
  if (!RunWhenRestored([act = std::move(act)](RestoreWait) { act(); })) {
    LogHeldDropped(conn, line);
    return;
  }
  LogRefusal(conn, line + " waits for the restore of the exam", google::GLOG_INFO);
}

}  // namespace

// ---- dispatch ------------------------------------------------------------------------

namespace {

using Handler = void (*)(const ConnPtr&, const wire::Bytes&);

const std::map<int32_t, Handler>& StudentHandlers() {
  static const std::map<int32_t, Handler> handlers = {
      {TcpStuPing, sendPong},
      {TcpStuCheckUpdate, recvCheckUpdate},
      {TcpStuLogin, recvLogin},
      {TcpStuMultiConfirm, recvLoginConfirm},
      {TcpStuLogout, recvStuLogout},
      {TcpStuUploadAnsEnd, recvStuUploadAnsEnd},
      {TcpStuDeviceTestStart, recvStuDeviceTestStart},
      {TcpStuDeviceTestEnd, recvStuDeviceTestEnd},
      {TcpStuProgress, recvStuProgress},
      {TcpExamMd5, SendExamMd5},
      {TcpStuConsultLogin, recvStuConsultLogin},
      {TcpStuReconnect, recvStuReconnect},
      {TcpStuUnsentAnswers, recvStuUnsentAnswers},
      {TcpProxyReq, RecvStuProxyRequestJson},
      {TcpTokenInfo, UpdateLoginStuTokenInfo},
      {TcpStuStartTest, recvStartTest},
      {TcpStuRetrain, recvStuRetrain},
      {TcpSubmitAns, recvSubmitAns},
      {TcpStuPreSubmitAns, recvStuPreSubmitAns},
  };
  return handlers;
}

}  // namespace

bool HasStudentHandler(int32_t type) { return StudentHandlers().count(type) != 0; }

void HandleStudentMessage(const ConnPtr& conn, const wire::Bytes& msg) {
  const auto& handlers = StudentHandlers();
  auto it = handlers.find(proto::TcpMsg::Decode(msg.data(), msg.size())->type);
  if (it != handlers.end()) it->second(conn, msg);
}

namespace {

// The exam number of the last exam information (113) sent to a scoring
// process.
Mutex g_examInfoLock;
std::string g_examInfoSentFor GUARDED_BY(g_examInfoLock);

void SendEvaluateExamInfoMessage();

// A process started in place of a lost one gets the open session's exam
// information that the lost one had, so that it can score the answers the
// session still hands over.
void ResendEvaluateExamInfo() {
  const std::string examNo = g_examNoStr.Get();
  {
    MutexLock guard(g_examInfoLock);
    if (examNo.empty() || examNo != g_examInfoSentFor) return;
  }
  if (!IsInstantEvaluate(examNo)) return;
  LOG(INFO) << "新启动的评分进程补发本场考试信息, examNo=" << examNo;
  SendEvaluateExamInfoMessage();
}

// What the network hands to this module, each to the operation that answers it.
class StudentMessages : public StudentMessageHandler {
 public:
  bool Handles(int32_t type) const override { return HasStudentHandler(type); }
  void OnMessage(const ConnPtr& conn, const wire::Bytes& msg) override { HandleStudentMessage(conn, msg); }
  void OnConnected(const ConnPtr& conn) override { SendExamInfo({}, conn, g_isRestoreDeclined.load()); }
  void OnAnswerPackageFailed(const ConnPtr& conn) override { SendTcpMsg(conn, TcpStuAnsCheckError); }
  void OnAnswerPackageStored(const ConnPtr& conn) override { SendTcpMsg(conn, TcpStuAnsCheckSuccess); }
  void OnAnswerTotals(int32_t uid, int32_t total) override { sendStuUpdateTotals(uid, total); }
  void OnScoringConnected(bool newProcess) override {
    sendSpeakAnsInfo();
    if (newProcess) ResendEvaluateExamInfo();
  }
  void OnScoringMessage(const wire::Bytes& msg) override { HandleEvaluateMessage(msg); }
};

}  // namespace

std::unique_ptr<StudentMessageHandler> MakeStudentMessages() { return std::make_unique<StudentMessages>(); }

// ---- login relay ---------------------------------------------------------------------

namespace {

void SendLoginReply(const ConnPtr& conn, const proto::LoginReply& reply) {
  if (!conn || !conn->sock.IsOpen()) {
    LOG(ERROR) << "pSocketCtx is NULL!";
    return;
  }
  SendTo(conn, reply.Encode());
  LOG(INFO) << "send login info to student client";
}

proto::LoginReply Refusal(int32_t type, const std::string& text) {
  proto::LoginReply reply;
  reply.type = type;
  reply.ok = false;
  reply.message = text;
  return reply;
}

// A login refused before any web call: the log line, and the text of the
// answer (none: the student gets no answer).
struct LoginRefusal {
  std::string line;
  std::optional<std::string> answer;
  google::LogSeverity severity = google::GLOG_INFO;
};

// The checks of every login (4, 6 and the test client's 200) before it goes
// on; nullopt when it may. The pace comes last, so that only logins that
// would go on count for it.
std::optional<LoginRefusal> CheckLogin(const ConnPtr& conn, int32_t type, const proto::LoginMsg& login) {
  const bool testClient = type == TcpStuStartTest;
  // A name or password that is not GBK text would reach the web service with
  // replacement characters in it.
  if (!login.texts_valid) {
    return LoginRefusal{"login refused: the user name or password is not GBK text", "请求失败", google::GLOG_WARNING};
  }
  // The test client sends no password.
  if (login.user_name.empty() || (!testClient && login.password.empty())) {
    return LoginRefusal{"用户名或密码为空", "用户名或密码不能为空"};
  }
  if (g_schoolIdStr.Get().empty() || g_examIdStr.Get().empty()) {
    return LoginRefusal{"监考机未选择考试或未允许连接",
                        ExamStateOf(g_examStatus.load()) == ExamState::kNone ? "监考机未选择考试" : "监考机未允许登录"};
  }
  const int32_t status = g_examStatus.load();
  if (!TakesLogins(ExamStateOf(status), g_examMode.load() == 1)) {
    // A student who gets no answer reads it as a console that is not
    // answering; once the exam has started he is told why instead (a
    // student of the exam comes back by his token, not by a login).
    std::optional<std::string> answer;
    if (ExamStateOf(status) == ExamState::kStarted) answer = "考试已经开始，不能登录";
    return LoginRefusal{"login refused: the exam does not take logins in state " + std::to_string(status), answer};
  }
  switch (conn->io.loginPace.Start(PaceClock::now(), !testClient)) {
    case LoginPace::Verdict::Go:
      return std::nullopt;
    case LoginPace::Verdict::InFlight:
      // The login in flight answers.
      return LoginRefusal{"login refused: an earlier login of this connection waits for the web service", std::nullopt,
                          google::GLOG_WARNING};
    case LoginPace::Verdict::TooSoon:
      break;
  }
  return LoginRefusal{"login refused: too many logins from this connection", "请求失败", google::GLOG_WARNING};
}

// The test client's 201 has no refusal: its refusals are not answered.
void RefuseLogin(const ConnPtr& conn, int32_t type, const LoginRefusal& refusal) {
  const bool answered = refusal.answer && type != TcpStuStartTest;
  if (answered && !conn->sock.IsOpen()) {
    LOG(ERROR) << "pSocketCtx is NULL";
    return;
  }
  LogRefusal(conn, refusal.line + (answered ? "; send to socket" : ""), refusal.severity);
  if (answered) SendTo(conn, Refusal(type, *refusal.answer).Encode());
}

void SendLoginCall(const ConnPtr& conn, int32_t type, const std::string& name, const std::string& password) {
  bool review = g_isConsultMode.load() == 1;
  intptr_t id = static_cast<intptr_t>(conn->sock.id);
  if (type == TcpStuLogin) {
    WebCalls::SendStudentLogin(
        name, password, review, [](std::unique_ptr<CurlRequest> r) { loginHttpCb(std::move(r), TcpStuLogin); }, id);
  } else {
    WebCalls::SendStudentConfirm(
        name, password, review, [](std::unique_ptr<CurlRequest> r) { loginHttpCb(std::move(r), TcpStuMultiConfirm); },
        id);
  }
}

// The console's own refusals of an account the web service accepted; "" when
// the login stands.
// A list that cannot be read refuses nobody for good: the student is asked to
// try again.
std::string CheckStudentRow(int32_t uid) {
  std::string examId = g_examIdStr.Get();
  CDatabase* db = CDatabase::GetInstance();
  if (g_isConsultMode.load() == 1) {
    auto row = TryRead("login check of the review list",
                       [&] { return db->ReadConsultStudentRecord(examId, std::to_string(uid)); });
    if (!row) return kLoginRetryText;
    return row->uid == 0 ? "不在本次查阅名单中" : "";
  }
  auto read =
      TryRead("login check of the exam list", [&] { return db->ReadStudentRecord(examId, std::to_string(uid)); });
  if (!read) return kLoginRetryText;
  const StudentData& row = *read;
  LOG(INFO) << "GetStudentRecord Success!";
  if (row.uidStr.empty()) return "不在本次考试名单中";
  if (row.stuSt == 5) return "已参加过该考试";
  if (row.handleSt == 2) return "已被取消考试资格";
  // A student listed as connected whose connection is open is refused, from
  // this machine or any other: a login is no proof that the machine that
  // holds the student is gone. A student that comes back after a pulled cable
  // shows its token instead (UpdateLoginStuTokenInfo).
  auto entry = stuMap.Get(uid);
  if (entry && entry->connSt == 1 && entry->stuSt != 6 && FindStudentSocket(uid)) return "已经登录该考试了";
  return "";
}

// The connection speaks for the student from now on. The student may act
// (send a package, hand in) as soon as he is answered, before the exam room
// has taken in his login: the network knows him already, so that none of
// those acts finds him unknown or goes uncounted.
void StartLogin(const ConnPtr& conn, std::unique_ptr<StuLoginRecord> record) {
  const int32_t uid = StringToInt(record->uid);
  stuMap.Add(uid, LoginRecordOf(*record, g_paperNameStr.Get(), GetNowTime(), g_examMode.load()));
  BindUid(conn, uid);
  LOG(INFO) << "Post Message->" << StuLoginCb << ", Uid=" << uid;
  PostPayload(g_hListWnd.load(), WM_LISTWND_CB, StuLoginCb, std::move(record));
}

void HandOverLogin(const ConnPtr& conn, const proto::LoginReply& reply) {
  StuLoginRecord record{conn->sock.Socket(),
                        conn->io.seatNo.load(),
                        std::to_string(reply.uid),
                        reply.token,
                        reply.uname,
                        reply.real_name,
                        reply.class_name,
                        conn->sock.peerIp,
                        std::to_string(conn->sock.peerPort)};
  if (g_isConsultMode.load() == 1) {
    BindUid(conn, reply.uid);
    record.seatNo = 0;
    record.token.clear();
    record.port.clear();
    m_consultLoginMap.Put(reply.uid, record);
    SendProxyInfo(conn, reply.uid);
    return;
  }
  StartLogin(conn, std::make_unique<StuLoginRecord>(record));
}

}  // namespace

void recvLogin(const ConnPtr& conn, const wire::Bytes& msg) {
  auto login = proto::LoginMsg::Decode(msg);
  if (!login) return;
  if (auto refusal = CheckLogin(conn, TcpStuLogin, *login)) {
    RefuseLogin(conn, TcpStuLogin, *refusal);
    return;
  }
  LOG(INFO) << "recvLogin begin";
  LOG(INFO) << "Http 验证学生账号密码";
  SendLoginCall(conn, TcpStuLogin, login->user_name, login->password);
  LOG(INFO) << "recvLogin end";
}

void recvLoginConfirm(const ConnPtr& conn, const wire::Bytes& msg) {
  auto login = proto::LoginMsg::Decode(msg);
  if (!login) return;
  if (auto refusal = CheckLogin(conn, TcpStuMultiConfirm, *login)) {
    RefuseLogin(conn, TcpStuMultiConfirm, *refusal);
    return;
  }
  SendLoginCall(conn, TcpStuMultiConfirm, login->user_name, login->password);
}

void loginHttpCb(std::unique_ptr<CurlRequest> owned, int32_t type) {
  LOG(INFO) << "loginHttpCb begin";
  std::string text = owned->response;
  ConnPtr conn = FindConnection(static_cast<uint64_t>(owned->cbData));
  owned.reset();
  if (conn) conn->io.loginPace.Finish();
  if (text.find("<b>Notice</b>:") != std::string::npos) {
    auto start = text.find("{\"status\":");
    text = start == std::string::npos ? "" : text.substr(start);
  }
  proto::LoginReply reply = Refusal(type, "请求失败");
  if (parseReplyStatus(text) == 0) {
    std::vector<LoginAccount> accounts;
    auto map = ParseLoginJson(text, &accounts);
    if (!accounts.empty()) {
      std::vector<proto::AccountEntry> list;
      for (const auto& a : accounts) list.push_back({a.uid, a.uname, a.realName, a.className});
      if (conn) SendStuMultiLogin(conn, list);
      LOG(INFO) << "loginHttpCb end";
      return;
    }
    reply.message = map["error_mess"];
    if (reply.message.empty()) {
      reply.ok = true;
      reply.uid = StringToInt(map["uid"]);
      reply.uname = map["uname"];
      reply.real_name = map["real_name"];
      reply.class_name = map["class_name"];
      reply.student_no = map["student_no"];
      reply.token = map["token"];
      reply.login_type = g_isConsultMode.load() == 1 ? 1 : 0;
      std::string refusal = reply.uid > 0 ? CheckStudentRow(reply.uid) : "不在本次考试名单中";
      if (!refusal.empty()) {
        reply.ok = false;
        reply.message = refusal;
      } else if (conn && conn->sock.IsOpen()) {
        HandOverLogin(conn, reply);
      }
    }
  } else {
    std::string error = ParseResponseJson(text);
    if (!error.empty()) reply.message = error;
  }
  SendLoginReply(conn, reply);
  LOG(INFO) << "loginHttpCb end";
}

void SendStuMultiLogin(const ConnPtr& conn, const std::vector<proto::AccountEntry>& list) {
  proto::AccountList accounts;
  accounts.accounts = list;
  SendTo(conn, accounts.Encode());
}

namespace {

// True when token is the one the exam room keeps for the student; compared
// in a time that does not tell how much of it matched.
bool IsStudentsToken(const StudentData& entry, const std::string& token) {
  if (entry.tokenStr.empty() || entry.tokenStr.size() != token.size()) return false;
  unsigned char differ = 0;
  for (size_t i = 0; i < token.size(); ++i) differ |= static_cast<unsigned char>(token[i] ^ entry.tokenStr[i]);
  return differ == 0;
}

// The student logged in to the score review that is open.
bool IsReviewLogin(int32_t uid) {
  std::optional<StuLoginRecord> review = m_consultLoginMap.Get(uid);
  return review && !review->uid.empty();
}

// Why a connection that speaks for nobody may not take the student back by
// the token it shows; "" when it may.
std::string TokenRefusal(const ConnPtr& conn, int32_t uid, const std::string& token) {
  if (uid <= 0 || token.empty()) return "no uid or no token";
  std::optional<StudentData> entry = stuMap.Get(uid);
  const bool listed = entry && !entry->uidStr.empty();
  // In score review a review login comes back by logging in again; a
  // student of the session that runs meanwhile comes back by his token.
  if (g_isConsultMode.load() == 1 && (!listed || IsReviewLogin(uid))) return "the console is in score review";
  if (!listed) return "no student of the entered exam";
  // A token speaks only for a current login: once the student logged out,
  // or was logged out, only a new login brings him back.
  if (LoginEnded(uid)) return "the student's login has ended";
  if (entry->handleSt == 2) return "the student was disqualified";
  if (!entry->tokenStr.empty()) {
    // A student client keeps its token on its disk across a restart of its
    // own: the token speaks for the student only from his machine, not once
    // copied to another.
    if (entry->ipStr != conn->sock.peerIp) return "the token is shown from a machine that is not the student's";
    return IsStudentsToken(*entry, token) ? "" : "not the token of the student's login";
  }
  // The console was restarted and keeps no tokens: it believes the first
  // token shown, but only from the machine the student was seen at and only
  // while no connection speaks for the student.
  if (FindStudentSocket(uid)) return "the console does not know the student's token and the student is connected";
  if (entry->ipStr != conn->sock.peerIp)
    return "the console does not know the student's token and the machine is not the student's";
  return "";
}

// The token is the one the console keeps for the student's current login,
// shown from his machine.
bool TokenProvesStudent(const ConnPtr& conn, const proto::TokenInfo& info) {
  std::optional<StudentData> entry = stuMap.Get(info.uid);
  if (!entry || entry->uidStr.empty() || LoginEnded(info.uid)) return false;
  return entry->ipStr == conn->sock.peerIp && IsStudentsToken(*entry, info.token);
}

void StoreToken(int32_t uid, const std::string& token) {
  if (token.empty()) return;
  stuMap.Update(uid, [&](StudentData& entry) {
    if (entry.tokenStr.empty()) entry.tokenStr = token;
  });
}

// A mark the teacher set while the student was away goes on the connection
// that brought him back.
void SendOwedMark(const ConnPtr& conn, int32_t uid) {
  const std::optional<proto::HandleMsg> mark = classroom::TheOwedMarks().Owed(uid);
  if (!mark) return;
  LOG(INFO) << "SendHandle owed flag, uId=" << uid << ", StudentFlag=" << mark->flag
            << ", HandleStatus" << mark->result;
  if (!conn->sock.Send(mark->Encode())) LOG(INFO) << "SendHandle set flag failed, uId=" << uid;
}

// A connection that speaks for nobody shows a student's token: the student
// came back on it (a pulled cable, a restart of either side). It takes the
// student over; an earlier connection of the student, which may still look
// open, is closed.
void TakeBackByToken(const ConnPtr& conn, const proto::TokenInfo& info) {
  if (!conn->sock.IsOpen() || conn->io.uid.load() != 0) return;
  std::string refusal = TokenRefusal(conn, info.uid, info.token);
  // The login may end between the check and the binding: the binding
  // checks again.
  if (refusal.empty() && !TakeBackUid(conn, info.uid)) refusal = "the student's login has ended";
  if (!refusal.empty()) {
    LogRefusal(conn, "UpdateLoginStuTokenInfo: uid " + std::to_string(info.uid) + " not taken back on socket " +
                         std::to_string(conn->sock.Socket()) + ": " + refusal);
    // A student disqualified while away learns why, on the word of his own
    // token; anyone else is only asked to log in again.
    if (TokenProvesStudent(conn, info) && classroom::TheOwedMarks().Owed(info.uid)) {
      SendOwedMark(conn, info.uid);
      return;
    }
    AskToLogInAgain(conn, "its token was refused");
    return;
  }
  LOG(INFO) << "UpdateLoginStuTokenInfo: uid " << info.uid << " taken back by its token on socket "
            << conn->sock.Socket() << " (" << conn->sock.peerIp << ")";
  StoreToken(info.uid, info.token);
  // He is back: for the exam room as a pong is, so that the silence before
  // it does not report him lost.
  PostToListWnd(StuPingCb, info.uid);
  SendOwedMark(conn, info.uid);
  // The exam information this connection got came before it spoke for the
  // student: a restored session still has to ask him for his packages.
  if (classroom::TheReuploadAsks().Owes(info.uid)) SendExamInfo(KeptPapers(), conn, false);
}

}  // namespace

void UpdateLoginStuTokenInfo(const ConnPtr& conn, const wire::Bytes& msg) {
  auto info = proto::TokenInfo::Decode(msg);
  if (!conn || !info) return;
  int32_t uid = conn->io.uid.load();
  LOG(INFO) << "UpdateLoginStuTokenInfo:pIoCtx->id=" << uid << ", tm.uid=" << info->uid
            << ", socket=" << conn->sock.Socket() << " begin";
  if (uid == 0) {
    // Before an interrupted exam is restored the console knows no student:
    // the token waits for the restore, and the connection's later messages
    // wait behind it. That holds before the teacher has entered the exam
    // again too: a token dropped then would leave the machine speaking for
    // nobody once the exam is back, as it shows its token only once.
    if (MustWaitForRestore()) {
      auto held = [conn, token = *info](RestoreWait end) {
        if (end == RestoreWait::kSettled) {
          TakeBackByToken(conn, token);
          return;
        }
        // No exam came to check it against: the token is not answered, as
        // a token of a connection that speaks for nobody never was.
        LogRefusal(conn, "UpdateLoginStuTokenInfo: uid " + std::to_string(token.uid) + " not taken back on socket " +
                             std::to_string(conn->sock.Socket()) + ": no exam was entered meanwhile");
      };
      if (!RunWhenRestored(held)) LogHeldDropped(conn, "token of uid " + std::to_string(info->uid));
      return;
    }
    if (g_hListWnd.load() == 0) return;
    TakeBackByToken(conn, *info);
    return;
  }
  if (g_hListWnd.load() == 0) return;
  if (info->uid != uid) {
    LogRefusal(conn, "UpdateLoginStuTokenInfo: socket " + std::to_string(conn->sock.Socket()) + " speaks for uid " +
                         std::to_string(uid) + " but shows a token of uid " + std::to_string(info->uid) + "; ignored");
    return;
  }
  LOG(INFO) << "UpdateLoginStuTokenInfo->id=" << uid << ", socket=" << conn->sock.Socket() << ",token=***";
  StoreToken(uid, info->token);
  LOG(INFO) << "UpdateLoginStuTokenInfo end";
}

namespace {

std::string TestClientToken() { return SiteSetting("test_client_token", "qazplmwsxokndcj"); }

// A student of the entered exam's list, or one the exam room holds from a
// login of his own (not a test client's).
// A list that cannot be read counts the number as a student's.
bool IsRealStudent(int32_t uid) {
  auto row = TryRead("test client check of the exam list", [&] {
    return CDatabase::GetInstance()->ReadStudentRecord(g_examIdStr.Get(), std::to_string(uid));
  });
  if (!row || !row->uidStr.empty()) return true;
  std::optional<StudentData> entry = stuMap.Get(uid);
  return entry && !entry->uidStr.empty() && entry->tokenStr != TestClientToken();
}

}  // namespace

void recvStartTest(const ConnPtr& conn, const wire::Bytes& msg) {
  // The test client logs in with a fixed token and no web call: only on a
  // console set up for it.
  if (SiteSetting("allow_test_client", "0") != "1") {
    LogRefusal(conn, "test client refused: allow_test_client is not set");
    return;
  }
  auto login = proto::LoginMsg::Decode(msg);
  if (!login) return;
  if (auto refusal = CheckLogin(conn, TcpStuStartTest, *login)) {
    RefuseLogin(conn, TcpStuStartTest, *refusal);
    return;
  }
  // The test client speaks for its number from now on, unless another
  // connection speaks for that number already, or the number is a real
  // student's, whose connection may be closed for a moment only.
  if (ConnPtr holder = FindStudentSocket(login->uid); login->uid <= 0 || (holder && holder != conn)) {
    LogRefusal(conn, "test client refused: number " + std::to_string(login->uid) + " is not free");
    return;
  }
  if (IsRealStudent(login->uid)) {
    LogRefusal(conn, "test client refused: number " + std::to_string(login->uid) + " is a student of the exam");
    return;
  }
  auto record = std::make_unique<StuLoginRecord>();
  record->socket = conn->sock.Socket();
  record->seatNo = login->uid;
  record->uid = std::to_string(login->uid);
  record->token = TestClientToken();
  record->uname = login->user_name;
  record->realName = login->user_name;
  record->className = "测试班级";
  record->ip = conn->sock.peerIp;
  record->port = "8000";
  StartLogin(conn, std::move(record));
  proto::StartTestReply reply;
  reply.exam_no = g_examNoStr.Get();
  if (!SendTo(conn, reply.Encode())) LOG(INFO) << "SendStartTest send error!";
}

// ---- student messages ------------------------------------------------------------

void sendPong(const ConnPtr& conn, const wire::Bytes& msg) {
  if (!SendTo(conn, msg)) {
    LOG(INFO) << "sendPong failed, uid=" << conn->io.uid.load() << ", socket=" << conn->sock.Socket();
  }
  int32_t uid = conn->io.uid.load();
  if (g_hListWnd.load() != 0 && uid != 0) PostToListWnd(StuPingCb, uid);
}

namespace {

// The seat plan holds the seat for this machine (its last row, as the
// look-up of a machine that claims no seat reads it).
bool IsOwnSeat(int32_t seat, const std::string& mac) {
  return TryRead("seat of a machine", [&] { return CDatabase::GetSeatNoByMac(mac); }).value_or(0) == seat;
}

// The seat the plan holds for a machine that claims one the teacher moved it
// away from (it missed its new number); 0 when it claims no such seat, or
// the plan holds none for it any more (the seat was deleted) or cannot be
// read: the claim is then taken as any other.
int32_t SeatMovedTo(const std::string& mac, int32_t claimed) {
  if (!classroom::TheRenumberedSeats().MovedFrom(mac, claimed)) return 0;
  return TryRead("seat of a renumbered machine", [&] { return CDatabase::GetSeatNoByMac(mac); }).value_or(0);
}

// The exam information a connection got came before its seat was known and
// named no paper: in a running unified exam the machine now gets its seat's
// paper, ahead of the version reply on which a client started again goes
// back into its exam.
void SendPaperOfSeat(const ConnPtr& conn) {
  if (g_modeType.Get() != "41" || ExamStateOf(g_examStatus.load()) != ExamState::kStarted) return;
  std::vector<ExamPaperInfo> papers = KeptPapers();
  if (papers.empty()) return;
  SendExamInfo(std::move(papers), conn, g_isRestoreDeclined.load());
}

}  // namespace

void recvCheckUpdate(const ConnPtr& conn, const wire::Bytes& msg) {
  auto check = proto::SeatCheck::Decode(msg);
  if (!check) return;
  int32_t seat = check->seat_no;
  CDatabase* db = CDatabase::GetInstance();
  if (!proto::IsMacText(check->mac)) {
    LogRefusal(conn, "seat check refused: not a MAC address text");
    SendStuVersion(conn, seat == 0 ? 0 : -1);
    return;
  }
  if (seat == 0) {
    // A seat plan that cannot be read gives the machine no seat number, as
    // an unknown machine gets; it asks again at its next check.
    seat = TryRead("seat look-up", [&] { return CDatabase::GetSeatNoByMac(check->mac); }).value_or(0);
    LOG(INFO) << "get seat number from mac : " << check->mac << " seat number: " << seat;
  } else if (IsOwnSeat(seat, check->mac)) {
    // A machine that connects again claims the seat it has: it keeps it, and
    // knows the number it was moved to, if it was.
    LOG(INFO) << "seat number: " << seat << "  MAC Address：" << check->mac << " -> the machine's own seat";
    classroom::TheRenumberedSeats().Settle(check->mac);
  } else if (const int32_t moved = SeatMovedTo(check->mac, seat); moved > 0) {
    // The teacher's renumbering holds over the old seat the machine still
    // shows: it is told its seat again in the reply.
    LOG(INFO) << "seat number: " << seat << "  MAC Address：" << check->mac << " -> renumbered to " << moved;
    seat = moved;
  } else {
    // A seat plan that cannot be read or written is no seat taken: the
    // machine gets no seat number and is asked for its seat again.
    auto seats = TryRead("seat count", [&] { return db->GetSeatRecordCount(); });
    if (!seats) {
      BindSeat(conn, 0);
      SendStuVersion(conn, 0);
      return;
    }
    SeatData row;
    row.seat_no = seat;
    row.paper_no = *seats % 4;
    row.ip_addr = conn->sock.peerIp;
    row.mac_addr = check->mac;
    LOG(INFO) << "insert new seat info to database";
    LOG(INFO) << "seat number: " << seat << "  MAC Address：" << check->mac
              << " -> default paper: " << (row.paper_no == 0 ? "A卷" : "B卷");
    const SeatStore stored =
        TryRead("new seat", [&] { return db->StoreNewSeat(row); }).value_or(SeatStore::kNotWritten);
    LOG(INFO) << "InsertSeatReocrd return :" << (stored == SeatStore::kStored);
    if (stored == SeatStore::kStored) classroom::TheRenumberedSeats().Settle(check->mac);
    if (stored == SeatStore::kTaken) seat = -1;
    if (stored == SeatStore::kNotWritten) {
      LOG(ERROR) << "seat " << seat << " of " << check->mac << " not stored: the database takes no writes";
      seat = 0;
    }
  }
  BindSeat(conn, seat);
  if (seat > 0) SendPaperOfSeat(conn);
  SendStuVersion(conn, seat);
}

void SendStuVersion(const ConnPtr& conn, int32_t seat) {
  proto::VersionReply reply;
  reply.version = GetIniValue("current", "vevidaz", "", CSocketServer::ProgramDir() + "/version.ini");
  reply.seat_no = seat;
  LOG(INFO) << "Tcp send 发送考试机版本信息 "
            << "current: " << reply.version;
  SendTo(conn, reply.Encode());
}

void recvStuLogout(const ConnPtr& conn, const wire::Bytes&) {
  // Only the connection's own student logs out; a connection that speaks for
  // nobody logs nobody out. A logout behind a token that waits ends the
  // login the token brings back.
  ActForConnectionsStudent(conn, "logout", [conn] {
    const int32_t uid = conn->io.uid.load();
    if (uid == 0) return;
    EndLogin(uid);
    conn->io.uid = 0;
    // The machine logs out on a mark: it had it.
    classroom::TheOwedMarks().Settle(uid);
    if (g_isConsultMode.load() == 1) return;
    PostToListWnd(StuLogoutCb, uid);
  });
}

void recvStuUploadAnsEnd(const ConnPtr& conn, const wire::Bytes& msg) {
  LOG(INFO) << "uid:  : " << HeaderUid(msg);
  ActForConnectionsStudent(conn, "end of uploads", [conn] {
    if (const int32_t uid = conn->io.uid.load(); uid != 0) PostToListWnd(StuUploadAnsEndCb, uid);
  });
}

void recvStuDeviceTestStart(const ConnPtr& conn, const wire::Bytes&) {
  ActForConnectionsStudent(conn, "start of the sound check", [conn] {
    const int32_t uid = conn->io.uid.load();
    if (uid == 0) return;
    LOG(INFO) << "recvStuDeviceTestStart: PostMessage->StuDeviceTestStartCb";
    PostToListWnd(StuDeviceTestStartCb, uid);
  });
}

void recvStuDeviceTestEnd(const ConnPtr& conn, const wire::Bytes&) {
  ActForConnectionsStudent(conn, "end of the sound check", [conn] {
    const int32_t uid = conn->io.uid.load();
    if (uid != 0) PostToListWnd(StuDeviceTestEndCb, uid);
  });
}

void recvStuProgress(const ConnPtr& conn, const wire::Bytes& msg) {
  auto progress = proto::ProgressMsg::Decode(msg);
  if (!progress) return;
  // The report is the connection's student's, whatever uid its body names;
  // which student that is may be settled only by a token that waits for the
  // restore, so it is read when the report is posted.
  ProgressBody body{conn->io.uid.load(), progress->progress};
  auto post = [conn, body]() mutable {
    body.uid = conn->io.uid.load();
    if (body.uid == 0) return;
    PostPayload(g_hListWnd.load(), WM_LISTWND_CB, StuProgressCb, std::make_unique<ProgressBody>(body));
  };
  // While the console restores an interrupted exam the report waits on a
  // helper thread, never on the reader; later reports queue behind it. Only
  // a connection's latest report is of use then, so it replaces the one
  // before.
  if (MustWaitForRestore()) {
    std::string line = "uid:" + std::to_string(progress->uid) + " sock:" + std::to_string(conn->sock.Socket()) +
                       " progress:" + body.progress;
    if (!RunWhenRestored([post](RestoreWait) mutable { post(); }, HeldKey(conn, HeldKind::kProgress))) {
      LogHeldDropped(conn, line);
      return;
    }
    LogRefusal(conn, line + "; 考试机发送答题进度，监考机异常重连，需要等待监考机恢复数据", google::GLOG_INFO);
    return;
  }
  if (body.uid == 0) {
    LogRefusal(conn, "progress of socket " + std::to_string(conn->sock.Socket()) +
                         " dropped: the connection speaks for no student");
    return;
  }
  LOG(INFO) << "uid:" << body.uid << " sock:" << conn->sock.Socket() << " progress:" << body.progress;
  LOG(INFO) << "post message->StuProgressCb to listWnd";
  post();
}

void SendExamMd5(const ConnPtr& conn, const wire::Bytes&) {
  std::string path = CSocketServer::ProgramDir() + "/download/" + g_examIdStr.Get() + ".zip";
  proto::Md5Reply reply;
  reply.md5 = GetFileMD5(path, 32);
  LOG(INFO) << "md5=" << reply.md5;
  if (!SendTo(conn, reply.Encode())) LOG(INFO) << "md5 send err！errcode=" << net::LastError();
}

void recvStuConsultLogin(const ConnPtr& conn, const wire::Bytes&) {
  const int32_t uid = conn->io.uid.load();
  if (uid == 0) return;
  StuLoginRecord record = m_consultLoginMap.GetOrAdd(uid);
  PostPayload(g_hConsultWnd.load(), WM_CONSULTWND_CB, ConsultStuLoginCb, std::make_unique<StuLoginRecord>(record));
}

namespace {

// Answers count reconnect checks of the connection, each its own: 26 when
// the console has its students (restored, or never lost), else 28. It speaks
// for the student it logged in as or whose token it showed, which a token
// that waited with the checks may have settled only now; a connection that
// speaks for nobody gets no answer for any student.
void AnswerReconnectChecks(const ConnPtr& conn, int32_t named, int32_t count, RestoreWait end, bool restored) {
  const int32_t uid = conn->io.uid.load();
  if (count <= 0 || !conn->sock.IsOpen()) return;
  if (end == RestoreWait::kBound) {
    // No exam was entered to answer against: the answer of a console that
    // restored nothing (28), for the student the machine named; never a
    // logout, which would cost the student his answers' way up.
    const int32_t student = uid != 0 ? uid : named;
    if (student == 0) return;
    LOG(INFO) << "send cancelRecover";
    for (int32_t i = 0; i < count; ++i) SendTo(conn, proto::HeaderOnly(TcpCancelRecover, student));
    return;
  }
  if (uid == 0) {
    // A machine that names a student believes it is logged in; one that
    // names nobody waits for its next login and is not answered.
    if (named != 0) {
      AskToLogInAgain(conn, "its reconnect check names uid " + std::to_string(named));
    } else {
      LogRefusal(conn, "reconnect check of socket " + std::to_string(conn->sock.Socket()) +
                           " not answered: the connection speaks for no student");
    }
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (restored) {
      SendReconnectResult(uid, 0);
    } else {
      sendCancelRecover(uid);
    }
  }
}

}  // namespace

void recvStuReconnect(const ConnPtr& conn, const wire::Bytes& msg) {
  LOG(INFO) << "考试机考试中途重连监考机";
  const int32_t named = HeaderUid(msg);
  if (!MustWaitForRestore()) {
    LOG(INFO) << "断网重连";
    AnswerReconnectChecks(conn, named, 1, RestoreWait::kSettled, true);
    return;
  }
  LOG(INFO) << "监考机异常重连";
  // The client sends a check before every upload attempt and waits for each
  // one's answer: a connection's checks wait as one task that answers them
  // all, however many come while the teacher restores the exam.
  std::atomic<int32_t>& held = conn->io.heldReconnectChecks;
  if (held.fetch_add(1) >= static_cast<int32_t>(kMaxHeldUntilRestored)) {
    held.fetch_sub(1);
    LogHeldDropped(conn, "reconnect check of socket " + std::to_string(conn->sock.Socket()));
    return;
  }
  auto answer = [conn, named](RestoreWait end) {
    AnswerReconnectChecks(conn, named, conn->io.heldReconnectChecks.exchange(0), end, g_isStuListRestored.load());
  };
  if (!RunWhenRestored(answer, HeldKey(conn, HeldKind::kReconnectCheck))) {
    held.fetch_sub(1);
    LogHeldDropped(conn, "reconnect check of socket " + std::to_string(conn->sock.Socket()));
  }
}

namespace {

// Why a machine's word that it holds a student's unsent answers is not
// taken; "" when it is. The student's own connection is believed (a hand-in
// with answers the machine could not write). A machine without a login is
// believed only for a student of the session who has no connection of his
// own, and only from the address the student was seen at.
std::string UnsentAnswersRefusal(const ConnPtr& conn, const proto::UnsentAnswersMsg& report,
                                 const std::optional<StudentData>& student) {
  if (report.count <= 0) return "no package";
  if (g_isConsultMode.load() == 1 || g_hListWnd.load() == 0) return "no exam room is open";
  if (!student || student->uidStr.empty()) return "no student of this session";
  const ConnPtr own = FindStudentSocket(report.uid);
  if (own == conn) return "";
  if (own) return "the student is connected";
  if (student->ipStr != conn->sock.peerIp) return "not the machine the student used";
  return "";
}

}  // namespace

void recvStuUnsentAnswers(const ConnPtr& conn, const wire::Bytes& msg) {
  auto report = proto::UnsentAnswersMsg::Decode(msg);
  if (!conn || !report) return;
  std::optional<StudentData> student = stuMap.Get(report->uid);
  const std::string refusal = UnsentAnswersRefusal(conn, *report, student);
  if (!refusal.empty()) {
    LogRefusal(conn, "unsent answer packages of uid " + std::to_string(report->uid) + " ignored: " + refusal);
    return;
  }
  LOG(INFO) << "考试机上有监考机没有的答案, uid=" << report->uid << ", count=" << report->count;
  // Kept as the student's own record, which only the answers themselves
  // settle; the row and the abnormal list follow it.
  classroom::TheMissingAnswers().Reported(g_examIdStr.Get(), g_examNoStr.Get(), *report);
  PostToListWnd(StuAnswersUnsentCb, report->uid);
}

void SendReconnectResult(int32_t uid, int kind) {
  ConnPtr conn = FindStudentSocket(uid);
  if (!conn) return;
  LOG(INFO) << "reconnect success";
  SendTo(conn, proto::HeaderOnly(kind == 0 ? TcpStuReconnect : TcpStuRecovered, uid));
}

void sendCancelRecover(int32_t uid) {
  ConnPtr conn = FindStudentSocket(uid);
  if (!conn) return;
  LOG(INFO) << "send cancelRecover";
  SendTo(conn, proto::HeaderOnly(TcpCancelRecover, uid));
}

namespace {

void RetrainConnectionsStudent(const ConnPtr& conn) {
  int32_t uid = conn->io.uid.load();
  if (uid == 0) return;
  // Once answering is closed (the training collected, the session over) no
  // round begins: a retrain now was said before the hand-in that closed his
  // last round, and said again after a reconnection. Beginning a round
  // would clear the answers scored and leave him answering after the collect.
  if (AnsweringClosed(ExamStateOf(g_examStatus.load()))) {
    LOG(INFO) << "作答已结束，学生重新训练的消息迟到，忽略，uid=" << uid;
    return;
  }
  if (!classroom::TheTrainRounds().Begin(uid)) {
    LOG(INFO) << "学生重新训练的消息再次到达，本轮已开始，不再清空作答结果，uid=" << uid;
    return;
  }
  PostToListWnd(StuAnswerStartCb, uid);
  // The result of the round he leaves is no answer to a hand-in of the next.
  stuMap.Update(uid, [](StudentData& entry) {
    entry.lastResultKnown = false;
    entry.lastResultText.clear();
  });
  LOG(INFO) << "学生重新训练，通知评测清空作答结果，uid=" << uid;
  {
    MutexLock guard(g_evaluateLock);
    StartScoringRound(uid);
    ForgetOwedAnswerEnd(uid);
    ForgetHeldAnswerEnd(uid);
    // His packages left in place are of the round he leaves: a name of the
    // new round is not settled by them.
    classroom::TheMissingAnswers().TrainsAgain(uid);
  }
  if (SendToEvaluate(proto::HeaderOnly(EvaluateStuRetrain, uid)) < 0) {
    LOG(INFO) << "学生重新训练，通知评测清空作答结果失败,errCode = " << net::LastError();
  }
}

// Why a hand-in of the connection's student is not taken; "" when it is.
// A hand-in is of a session its student has begun: one that comes before
// the session started (a client that still owes the hand-in of a login
// before, its new student just logged in) hands in nothing of his. An
// exam's student answers from its start; a training runs from its logins,
// and his first round with it. A session restored by a console started
// again is started again before any student's word is read.
std::string HandInRefusal(int32_t uid) {
  if (!stuMap.Has(uid)) return "the connection speaks for no student of the exam";
  if (ExamStateOf(g_examStatus.load()) < ExamState::kStarted)
    return "the session of uid " + std::to_string(uid) + " has not started";
  return "";
}

bool TakesHandIn(const ConnPtr& conn, const char* what) {
  const std::string refusal = HandInRefusal(conn->io.uid.load());
  if (refusal.empty()) return true;
  LogRefusal(conn, std::string(what) + " of socket " + std::to_string(conn->sock.Socket()) + " dropped: " + refusal);
  return false;
}

void SubmitForConnectionsStudent(const ConnPtr& conn) {
  if (!TakesHandIn(conn, "hand-in")) return;
  const int32_t uid = conn->io.uid.load();
  classroom::TheTrainRounds().Heard(uid);
  PostToListWnd(StuAnswerEndCb, uid);
}

// A client that comes back tells its hand-in again, and its window may still
// wait for the result of the round it handed in: said while its link was
// down, it never arrived. The result the console said last is said again.
void SayKnownResultAgain(int32_t uid) {
  const std::optional<StudentData> entry = stuMap.Get(uid);
  if (!entry || !entry->lastResultKnown || SessionOver(ExamStateOf(g_examStatus.load()))) return;
  std::optional<std::string> text;
  if (!entry->lastResultText.empty()) text = entry->lastResultText;
  LOG(INFO) << "考生再次交卷, 再次发送评分结果, uid=" << uid;
  sendStuEvaluteFinish(uid, entry->lastEvaluateSuccess, entry->lastContentId, text);
}

void PreSubmitForConnectionsStudent(const ConnPtr& conn) {
  if (!TakesHandIn(conn, "hand-in of the uploads")) return;
  int32_t uid = conn->io.uid.load();
  int32_t uploadNum = 0;
  std::string uidText;
  bool held = stuMap.Update(uid, [&](StudentData& entry) {
    if (!entry.sendTotals) {
      entry.sendTotals = true;
      entry.practiceNumSt += 1;
    }
    uploadNum = entry.uploadNum;
    uidText = entry.uidStr.empty() ? std::to_string(uid) : entry.uidStr;
  });
  if (!held) return;
  classroom::TheTrainRounds().Heard(uid);
  if (uploadNum > 0) PostToListWnd(StuUploadAnsEndCb, uid);
  sendStuUpdateTotals(uid, uploadNum);
  bool toldAlready = false;
  bool heldForPackages = false;
  {
    const std::string examNo = g_examNoStr.Get();
    MutexLock guard(g_evaluateLock);
    toldAlready = RepeatsAnsweringEnd(examNo, uid);
    // Scored at once, the answers his hand-in still owes must reach the
    // scoring process before his end of answering does.
    if (!toldAlready && g_examMode.load() == 1 && IsInstantEvaluate(examNo))
      heldForPackages = !EndAnsweringNowOrHold(examNo, uid);
  }
  if (toldAlready) {
    // The same hand-in told again: its end of answering went out already.
    LOG(INFO) << "考生再次交卷, 此次已答完已发送过, 不再发送, uid=" << uid;
    SayKnownResultAgain(uid);
    return;
  }
  if (heldForPackages) return;
  sendStuAnswerFinish(uidText);
}

}  // namespace

void recvStuRetrain(const ConnPtr& conn, const wire::Bytes&) {
  ActForConnectionsStudent(conn, "retraining", [conn] { RetrainConnectionsStudent(conn); });
}

void recvSubmitAns(const ConnPtr& conn, const wire::Bytes&) {
  ActForConnectionsStudent(conn, "hand-in", [conn] { SubmitForConnectionsStudent(conn); });
}

void recvStuPreSubmitAns(const ConnPtr& conn, const wire::Bytes&) {
  ActForConnectionsStudent(conn, "hand-in of the uploads", [conn] { PreSubmitForConnectionsStudent(conn); });
}

// ---- console sends -----------------------------------------------------------------

namespace {

// The content id of the paper a seat answers in a unified exam, and its
// place in the list. A machine whose seat is not known yet (a new
// connection before its seat check, a claim the console refused) is named
// no paper (0): it gets its seat's paper once the seat is known, never
// another seat's.
int32_t SeatPaper(const std::vector<ExamPaperInfo>& papers, int32_t seat, int32_t* index) {
  *index = 0;
  if (seat <= 0) return 0;
  // A seat plan that cannot be read just now gives the first paper: the
  // student still gets a paper of the exam and can begin.
  const int32_t paperNo =
      TryRead("paper of a seat", [&] { return CDatabase::GetInstance()->GetPaperNoBySeatNo(seat); }).value_or(0);
  const int32_t count = static_cast<int32_t>(papers.size());
  *index = ((paperNo % count) + count) % count;
  return StringToInt(papers[static_cast<size_t>(*index)].contentId);
}

}  // namespace

void SendExamInfo(std::vector<ExamPaperInfo> papers, const ConnPtr& target, bool restoreDeclined) {
  proto::ExamInfo info;
  info.exam_id = StringToInt(g_examIdStr.Get());
  info.exam_no = g_examNoStr.Get();
  info.exam_num = g_examNum.load();
  info.exam_name = g_examNameStr.Get();
  info.paper_name = g_paperNameStr.Get();
  info.exam_status = g_examStatus.load();
  info.window_flag = g_examTypeFlag.load() ? 1 : 0;
  // Every connection gets this before any login: it carries a digest the
  // student compares a typed password with, never the password itself.
  info.exit_password = proto::ExitPasswordDigest(info.exam_no, g_passwordStr.Get());
  info.province_name = g_placeInfo.Get().province_name;
  info.mode_type = StringToInt(g_modeType.Get());
  info.content_id = 0;
  info.list_kind = g_examType.load();
  info.training_flag = g_examMode.load() != 0 ? 1 : 0;
  info.restore_declined = restoreDeclined ? 1 : 0;
  if (!papers.empty()) KeepPapers(papers);
  const bool running = ExamStateOf(info.exam_status) == ExamState::kStarted;
  std::vector<ConnPtr> targets = target ? std::vector<ConnPtr>{target} : GetAllSocketCtx();
  bool byPaper = g_modeType.Get() == "41" && !papers.empty();
  for (const ConnPtr& conn : targets) {
    if (!conn->sock.IsOpen()) continue;
    // A student of a restored session is asked once to send his packages
    // again: the console may have lost one it was storing when it went down.
    // (Only while it runs: an end asks nobody.)
    info.reupload = running && classroom::TheReuploadAsks().Take(conn->io.uid.load()) ? 1 : 0;
    int32_t seat = 0, index = 0;
    if (byPaper) {
      seat = conn->io.seatNo.load();
      info.content_id = SeatPaper(papers, seat, &index);
    }
    bool sent = conn->sock.Send(info.Encode());
    LOG(INFO) << "Tcp send 发送考试信息"
              << " uid:" << conn->io.uid.load() << " sock:" << conn->sock.Socket() << " seatNo:" << seat
              << " paperNo:" << index << " examId:" << info.exam_id << " examNo: " << info.exam_no
              << " examName:" << info.exam_name << " examStatus:" << info.exam_status << " modeType:" << info.mode_type
              << " teacherId:" << g_uidStr.Get() << " examType:" << info.window_flag << " contentId:" << info.content_id
              << " contentIdVtr.size:" << papers.size();
    if (!sent) LOG(INFO) << "SendExamInfo: socket=" << conn->sock.Socket() << ", err=" << net::LastError();
    if (info.reupload != 0) {
      const int32_t uid = conn->io.uid.load();
      LOG(INFO) << "恢复的考试要求考生重新上传答案包 uid:" << uid << (sent ? "" : " (未发出)");
      if (sent) {
        PostToListWnd(AskedForPackagesCb, uid);
      } else {
        // Asked on the next connection when this one did not take it.
        classroom::TheReuploadAsks().Owe({uid});
      }
    }
  }
  g_contentId = info.content_id;
}

std::vector<int32_t> SendClientExit() {
  std::vector<int32_t> uids;
  wire::Bytes msg = proto::HeaderOnly(TcpClientExit, 0);
  for (const ConnPtr& conn : GetAllSocketCtx()) {
    conn->sock.Send(msg);
    const int32_t uid = conn->io.uid.load();
    uids.push_back(uid);
    // The exam room logs the student out: his login ends here.
    EndLoginAtExit(uid);
  }
  LOG(INFO) << "Tcp send 发送考试机关闭消息";
  return uids;
}

namespace {

// The console logs the student out: his login ends at once, so that what
// his connection sends from now on acts for nobody, and the exam room hears
// of it from here (the client's own logout, which follows, speaks for
// nobody any more).
void LogOutFromConsole(const ConnPtr& conn, int32_t uid) {
  const int32_t own = conn->io.uid.load();
  if (uid == 0) uid = own;
  if (uid == 0) return;
  EndLogin(uid);
  int32_t expected = uid;
  conn->io.uid.compare_exchange_strong(expected, 0);
  LOG(INFO) << "post message: StuLogoutCb,uid: " << uid;
  PostToListWnd(StuLogoutCb, uid);
}

}  // namespace

void SendStuLogout(int32_t uid) {
  wire::Bytes msg = proto::HeaderOnly(TcpLogoutStu, uid);
  std::vector<ConnPtr> targets;
  if (uid != 0) {
    ConnPtr conn = FindStudentSocket(uid);
    if (!conn) {
      EndLogin(uid);
      PostToListWnd(StuLogoutCb, uid);
      return;
    }
    targets.push_back(conn);
  } else {
    targets = GetAllSocketCtx();
  }
  LOG(INFO) << "Tcp send 发送考试机取消登录消息 size:" << targets.size();
  for (const ConnPtr& conn : targets) {
    // Sent before the login ends, on the connection itself: the client
    // must hear it whatever its connection speaks for afterwards.
    if (!conn->sock.Send(msg)) LOG(INFO) << "SendStuLogout send error!errcode=" << net::LastError();
    LOG(INFO) << "Tcp send 发送考试机取消登录消息 uid:" << uid << " socket:" << conn->sock.Socket();
    LogOutFromConsole(conn, uid);
  }
}

void SendUpdateSeatNo(const ConnPtr& conn, int32_t seat) {
  if (!conn) return;
  BindSeat(conn, seat);
  proto::SeatCheck msg;
  msg.type = TcpUpdateSeatNo;
  msg.seat_no = seat;
  SendTo(conn, msg.Encode());
}

void TellNewSeat(const std::string& mac, int32_t oldNo, int32_t newNo) {
  classroom::TheRenumberedSeats().Note(mac, oldNo);
  ConnPtr conn = FindSeatSocket(oldNo);
  if (!conn || !conn->sock.IsOpen()) {
    LOG(INFO) << "seat " << oldNo << " renumbered to " << newNo << "; its machine is told at its next seat check";
    return;
  }
  LOG(INFO) << "seat " << oldNo << " renumbered to " << newNo << "; its machine is told";
  SendUpdateSeatNo(conn, newNo);
}

void SendHandle(int32_t uid, int32_t flag, int32_t handling) {
  ConnPtr conn = FindStudentSocket(uid);
  LOG(INFO) << "SendHandle set flag, uId=" << uid << ", StudentFlag=" << flag << ", HandleStatus" << handling;
  proto::HandleMsg msg{uid, flag, handling};
  // Owed until the student's logout shows he had it: a connection may
  // break with the mark unread, and one that is gone already cannot take it.
  classroom::TheOwedMarks().Keep(msg);
  if (!conn) {
    LOG(INFO) << "SendHandle uId=" << uid << " has no connection: the mark goes when he is back";
    return;
  }
  if (!conn->sock.Send(msg.Encode())) {
    LOG(INFO) << "SendHandle set flag failed, uId=" << uid << ", err=" << net::LastError();
  } else {
    LOG(INFO) << "SendHandle set flag success, uId=" << uid;
  }
}

void SendTcpMsg(const ConnPtr& conn, int32_t type) {
  SendTo(conn, proto::HeaderOnly(type, 0));
  LOG(INFO) << "send tcp msg->" << TcpMsgTypeName(type);
}

// ---- scoring messages ------------------------------------------------------------

namespace {

// One send, and after a pause a second one; false when both failed.
bool SendTwice(const wire::Bytes& msg, int pauseMs, const char* firstError, const char* secondError,
               long* firstResult = nullptr) {
  long r = SendToEvaluate(msg);
  if (firstResult) *firstResult = r;
  if (r >= 0) return true;
  LOG(INFO) << firstError << net::LastError();
  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  if (SendToEvaluate(msg) >= 0) return true;
  LOG(INFO) << secondError << net::LastError();
  return false;
}

}  // namespace

void sendSpeakAnsInfo() {
  g_evaluateRequestIdStr = GetTimeStamp(0) + RandomNumberStr(10000, 99999);
  proto::EvalAnswerInfo info;
  info.exam_id = StringToInt(g_examIdStr.Get());
  info.request_id = g_evaluateRequestIdStr.Get();
  info.token = g_tokenStr.Get();
  long first = 0;
  if (!SendTwice(info.Encode(), 3000, "监考机向评分进程发送获取标准答案所需信息失败,errCode = ",
                 "睡眠10S后监考机向评分进程发送获取标准答案所需信息失仍失败走离线评分,errCode = ", &first)) {
    g_isGetErr = true;
  }
  LOG(INFO) << "sendSpeakAnsInfo end..., retSend=" << first;
}

void sendEvaluateExamInfo() {
  if (!FileExists(CSocketServer::ProgramDir() + "/Davizevo")) {
    LOG(INFO) << "sendEvaluateExamInfo Davizevo.exe not found!";
    return;
  }
  if (!RunOnScoringLink(sendEvaluateExamInfoTask)) LOG(INFO) << "sendEvaluateExamInfo: the network is not running";
}

void sendEvaluateExamInfoTask() {
  while (!IsEvaluateConnected()) {
    if (!g_isServerRunning.load()) return;
    std::this_thread::sleep_for(250ms);
    LOG(INFO) << "sendEvaluateExamInfo wait...";
  }
  SendEvaluateExamInfoMessage();
}

namespace {

void SendEvaluateExamInfoMessage() {
  LOG(INFO) << "sendEvaluateExamInfo begin "
            << "type=" << g_examType.load() << ", CListWnd::isGetErr=" << g_isGetErr.load()
            << ", true=离线评分, false=即时评分";
  proto::EvalExamInfo info;
  info.ans_num = g_ansNum.load();
  info.student_count = static_cast<int32_t>(stuMap.Size());
  info.school_id = StringToInt(g_schoolIdStr.Get());
  info.teacher_uid = StringToInt(g_uidStr.Get());
  info.exam_num = g_examNum.load();
  info.exam_no = g_examNoStr.Get();
  info.request_id = g_evaluateRequestIdStr.Get();
  info.exam_name = g_examNameStr.Get();
  info.content_id = g_contentId.load();
  long first = 0;
  if (SendTwice(info.Encode(), 3000, "监考机向评分进程发送考试信息失败,errCode = ",
                "睡眠5S后监考机向评分进程发送考试信息失仍失败,errCode = ", &first)) {
    MutexLock guard(g_examInfoLock);
    g_examInfoSentFor = info.exam_no;
  }
  LOG(INFO) << "sendEvaluateExamInfo send=" << first << ", socket=" << EvaluateSocketValue();
}

}  // namespace

void sendEvaluateFinish(const proto::EvalEndInfo& info) {
  LOG(INFO) << "监考机向评分进程发送评分结束！";
  SendTwice(info.Encode(), 5000,
            "监考机向评分进程发送评分结束失败,errCode = ", "睡眠5S后监考机向评分进程发送评分结束失仍失败,errCode = ");
}

void sendStuAnswerFinish(const std::string& uidText) { SendStuFinishMessage(StringToInt(uidText), g_examNoStr.Get()); }

void SendStuFinishMessage(int32_t uid, const std::string& examNo) {
  // Queued behind the student's scoring jobs: the reader thread never waits
  // for them, and the end of answering never overtakes the last job, nor the
  // answers a lost process held that go to the next one.
  PushEvaluateStuFinish(uid, examNo);
}

void sendStuUpdateTotals(int32_t uid, int32_t total) {
  proto::EvalStuTotals totals{uid, StringToInt(g_examIdStr.Get()), total};
  long r = SendToEvaluate(totals.Encode());
  if (r < 0) LOG(INFO) << "监考机向评分进程发送学生作答题目数目失败,errCode = " << net::LastError();
  LOG(INFO) << "监考机向评分进程发送考生机作答题目总数，uid=" << uid << ", nTotals=" << total
            << ", socket=" << EvaluateSocketValue() << ", nSendlen=" << r;
}

namespace {

// Packages of the student that another path still needs: queued for upload,
// handed to the upload path, waiting for a scoring job or being scored.
std::set<std::string> PackagesInUse(int32_t uid) {
  std::set<std::string> names;
  for (const auto& item : EvaluateQueueSnapshot()) {
    if (item.stuFinish || item.job.uid != uid) continue;
    const auto& j = item.job;
    names.insert(std::to_string(j.exam_id) + "_" + j.exam_no + "_" + std::to_string(j.content_id) + "_" +
                 std::to_string(j.uid) + "_" + std::to_string(j.model_id) + ".zip");
  }
  MutexLock guard(g_evaluateLock);
  for (const auto& record : g_uploadFailQueue) {
    if (record.uid == uid) names.insert(record.fileName);
  }
  // Answers the scoring process is still to score (handed after the end of
  // answering this report answers).
  for (const std::string& name : UnsettledPackagesOf(uid)) names.insert(name);
  return names;
}

bool IsHandedToUpload(const std::string& examNo, int32_t uid, int32_t modelId) {
  MutexLock guard(g_evaluateLock);
  auto e = m_handledItemMap.find(examNo);
  if (e == m_handledItemMap.end()) return false;
  auto u = e->second.find(uid);
  return u != e->second.end() && (u->second.count(modelId) != 0 || u->second.count(0) != 0);
}

bool IsPosted(const std::string& examNo, int32_t uid, int32_t modelId, const std::string& name) {
  MutexLock guard(g_evaluateLock);
  return IsPostedPackage(examNo, uid, modelId, name);
}

// Only a package whose answer is in a posted document is done with: any
// other may still be the only copy of the answer.
void DeleteScoredPackages(int32_t uid) {
  std::set<std::string> inUse = PackagesInUse(uid);
  for (const std::string& path : ListFiles(GetUploadDir("", ""))) {
    if (path.find(".zip") == std::string::npos || !FileExists(path)) continue;
    std::string name = path.substr(path.rfind('/') + 1);
    std::vector<std::string> parts = SplitString(name, "_");
    if (parts.size() != 5 || StringToInt(parts[3]) != uid) continue;
    if (inUse.count(name) || IsHandedToUpload(parts[1], uid, StringToInt(parts[4]))) continue;
    if (!IsPosted(parts[1], uid, StringToInt(parts[4]), name)) continue;
    std::error_code ec;
    fs::remove(path, ec);
    std::string folder = path.substr(0, path.size() - 4);
    if (FileExists(folder)) {
      DeleteFolderFiles(folder);
      fs::remove(folder, ec);
    }
  }
}

}  // namespace

void sendStuEvaluteFinish(int32_t uid, bool success, int32_t contentId, const std::optional<std::string>& text) {
  // Only the connection that speaks for the student hears its score, never
  // one it logged out of or that was taken over.
  ConnPtr conn = FindStudentSocket(uid);
  if (!conn) {
    LOG(INFO) << "sendStuEvaluteFinish socket is null, uid=" << uid;
    return;
  }
  proto::StuEvaluateResult result;
  result.uid = uid;
  result.content_id = contentId;
  result.success = success ? 1 : 0;
  result.message = text.value_or("");
  bool sent = conn->sock.Send(result.Encode());
  if (!sent) {
    LOG(INFO) << "sendStuEvaluteFinish failed, nID=" << uid << ", socket=" << conn->sock.Socket()
              << ", err=" << net::LastError();
  } else {
    LOG(INFO) << "sendStuEvaluteFinish success, nID=" << uid << ", bSuccess=" << success << ", nContentID=" << contentId
              << ", socket=" << conn->sock.Socket();
  }
  stuMap.Update(uid, [&](StudentData& entry) {
    entry.lastEvaluateSuccess = success;
    entry.lastContentId = contentId;
    entry.lastResultSent = sent;
  });
  if (sent && success) DeleteScoredPackages(uid);
}

namespace {

// One answer failed. Its package goes the upload path unless it went there
// already; a student with a result has one no more. An answer of a round
// the student left by retraining marks nothing of the new round: false then.
bool ApplyFailedAnswer(const proto::StudentEvaluateStatus& es, const char* logPrefix) REQUIRES(g_evaluateLock) {
  const int32_t uid = es.uid;
  const bool earlierRound = IsEarlierRoundAnswer(es.exam_no, uid, es.model_id);
  // An answer handed again after its earlier package went the upload path
  // is a new answer: its package goes again.
  const bool waiting = SettleAnswer(es.exam_no, uid, es.model_id);
  auto& items = m_handledItemMap[es.exam_no][uid];
  if (waiting || items.count(es.model_id) == 0) {
    g_uploadFailQueue.push_back({true, uid, es.file_name});
    items[es.model_id] = 0;
    LOG(INFO) << logPrefix << "评分进程发来小题评分失败消息且未上传过该题答案包，es.modelId=" << es.model_id;
  }
  if (earlierRound) {
    LOG(INFO) << logPrefix << "重新训练前的答案评分失败，不计入本轮，examNo=" << es.exam_no << ",uid=" << uid
              << ",modelId=" << es.model_id;
    return false;
  }
  // A student reported scored before this failure came is not any more.
  auto& results = m_studenthandleMap[es.exam_no];
  if (results.count(uid) != 0) SetStudentResult(es.exam_no, uid, 0);
  return true;
}

// The failed packages of an exam number whose wait for the end of scoring
// is over: no wait's end hands them over any more, so they go now.
void HandOverUnwaitedFailures(const std::vector<UploadFailRecord>& failed) {
  for (const UploadFailRecord& record : failed) {
    LOG(INFO) << "评分已结束, 交给答案包上传: uid=" << record.uid << ", fileName=" << record.fileName;
    PostPayload(g_hListWnd.load(), WM_LISTWND_CB, AddUploadCb, std::make_unique<UploadFailRecord>(record));
  }
}

std::string ReportSessionExamId(const std::string& examNo) {
  MutexLock guard(g_evaluateLock);
  return std::to_string(ScoringSessionOf(examNo).examId);
}

// A training's posted answer: its package's upload row of the session the
// report belongs to is marked uploaded, whichever session is open now.
void RecordScoredUpload(const std::string& examNo, int32_t uid, const std::string& package) {
  ScoringSession session;
  {
    MutexLock guard(g_evaluateLock);
    session = ScoringSessionOf(examNo);
  }
  UploadData upload;
  upload.exam_id = session.examId;
  upload.exam_num = session.examNum;
  upload.uid = uid;
  upload.exam_no = examNo;
  upload.file_name = package;
  CDatabase::GetInstance()->UpdateUploadRecord(upload);
}

// One model's results are in a document the web service took: its answer
// is settled as scored. The student hears nothing of it: his report follows.
void ApplyPostedAnswer(const proto::StudentEvaluateStatus& es, const char* logPrefix) {
  std::string package;
  std::vector<UploadFailRecord> unwaited;
  {
    MutexLock guard(g_evaluateLock);
    package = PostAnswer(es.exam_no, es.uid, es.model_id);
    if (!IsScoringWaited(es.exam_no)) unwaited = TakeFailedPackagesOf(es.exam_no);
  }
  LOG(INFO) << logPrefix << "评分进程发来小题评分结果已提交, examNo=" << es.exam_no << ",uid=" << es.uid
            << ",modelId=" << es.model_id << ",fileName=" << package;
  HandOverUnwaitedFailures(unwaited);
  if (!package.empty() && g_examMode.load() == 1) RecordScoredUpload(es.exam_no, es.uid, package);
}

}  // namespace

void recvEvaluateStatus(const proto::StudentEvaluateStatus& es, const char* logPrefix) {
  const int32_t uid = es.uid;
  if (es.status != 0 && es.report_type == proto::kReportAnswerPosted) {
    ApplyPostedAnswer(es, logPrefix);
    return;
  }
  // The maps and the queue change under the lock; the student's packages are
  // listed before it, the student's answer and the database write come after.
  std::vector<AnswerPackageFile> packages;
  // A late report of an ended session looks in that session's folder, not
  // in the open one's.
  if (es.status == 0 && es.model_id == 0) packages = AnswerPackagesOf(uid, ReportSessionExamId(es.exam_no), es.exam_no);
  bool scored = false;
  bool tell = true;
  std::vector<UploadFailRecord> unwaited;
  {
    MutexLock guard(g_evaluateLock);
    if (es.status != 0 && es.model_id == 0 && HasUnpostedFinishedAnswers(es.exam_no, uid)) {
      // The report answers for the answers its document holds, each named
      // before it: one that is in none stays open, or went to the storage
      // unscored, and the student is not scored while it is so: once none
      // is open, one that failed settles him as not scored.
      tell = false;
      SettleFinishedStudent(es.exam_no, uid);
      LOG(INFO) << logPrefix << "评分进程发来上传成功状态信息，但有答案不在提交的评分结果中，examNo=" << es.exam_no
                << ",uid=" << uid;
    } else if (es.status != 0) {
      // The scoring process reports success only when the latest outcome
      // of each of his answers is a score.
      scored = true;
      if (es.model_id != 0) SettleAnswer(es.exam_no, uid, es.model_id);
      SetStudentResult(es.exam_no, uid, es.status);
      LOG(INFO) << logPrefix << "评分进程发来上传成功状态信息，m_studenthandleMap[ExamNo].size="
                << m_studenthandleMap[es.exam_no].size() << ",examNo=" << es.exam_no << ",uid=" << uid;
    } else if (es.model_id == 0) {
      QueueUnhandledPackages(uid, packages);
      SettleReportedAnswers(es.exam_no, uid);
      SetStudentResult(es.exam_no, uid, 0);
      LOG(INFO) << logPrefix << "评分进程发来上传失败状态信息，m_studenthandleMap[ExamNo].size="
                << m_studenthandleMap[es.exam_no].size() << ",examNo=" << es.exam_no << ",uid=" << uid;
    } else {
      tell = ApplyFailedAnswer(es, logPrefix);
    }
    if (!IsScoringWaited(es.exam_no)) unwaited = TakeFailedPackagesOf(es.exam_no);
  }
  HandOverUnwaitedFailures(unwaited);
  if (g_examMode.load() != 1) return;
  // Only the open session's students hear their results.
  if (!tell || es.exam_no != g_examNoStr.Get() || SessionOver(ExamStateOf(g_examStatus.load()))) return;
  std::optional<std::string> text;
  if (!es.msg.empty()) text = es.msg;
  // Kept for his hand-in told again: a client whose link was down when it
  // was said waits for it still.
  stuMap.Update(uid, [&](StudentData& entry) {
    entry.lastResultKnown = true;
    entry.lastEvaluateSuccess = scored;
    entry.lastContentId = es.model_id;
    entry.lastResultText = es.msg;
  });
  sendStuEvaluteFinish(uid, scored, es.model_id, text);
}

void HandleEvaluateMessage(const wire::Bytes& msg) {
  int32_t type = proto::TcpMsg::Decode(msg.data(), msg.size())->type;
  switch (type) {
    case EvaluateAnswerFail:
      g_isGetErr = true;
      LOG(INFO) << "即时评分获取标准答案重试三次都失败，走离线评分";
      break;
    case EvaluateModelConfigFail:
      g_isGetErr = true;
      LOG(INFO) << "即时评分获取题型配置信息重试三次都失败，走离线评分";
      break;
    case EvaluateHeartbeat:
      m_evaluaetLastPingTime = GetNowTime();
      break;
    case EvaluateExamInfo: {
      LOG(INFO) << "评分进程发来考试信息！";
      auto info = proto::EvalExamInfo::Decode(msg);
      if (!info) break;
      SetLastEvaluateEcho({info->exam_num, info->exam_no, info->exam_name});
      bool summaryShown;
      {
        MutexLock guard(g_evaluateLock);
        summaryShown = TakeSummaryWithoutConfirmation(info->exam_no);
        if (!summaryShown) NoteScoringEndConfirmed(info->exam_no);
      }
      if (summaryShown) {
        LOG(INFO) << "评分结束确认来迟, 总结已显示, examNo=" << info->exam_no;
        break;
      }
      PostPayload(g_hListWnd.load(), WM_LISTWND_CB, EvaluteFinishCb, std::make_unique<proto::EvalExamInfo>(*info));
      break;
    }
    case EvaluateStatus: {
      auto status =
          proto::StudentEvaluateStatus::DecodeBody(msg.data() + proto::kHeaderSize, msg.size() - proto::kHeaderSize);
      if (status) recvEvaluateStatus(*status);
      break;
    }
    default:
      break;
  }
}

// ---- web-request relay -------------------------------------------------------------

namespace {

constexpr const char* kRelayErrorReply =
    "{\"status\":1,\"data\":{\"error_no\":2001,\"error_mess\":\"当前网络连接失败，请检查网络\"}}";

// quiet: the refusal of the request was logged already (paced), so the
// reply's own line is left out.
void SendProxyReply(int32_t uid, int32_t seq, const std::string& text, bool quiet = false) {
  proto::ProxyResponse response{uid, seq, text};
  wire::Bytes msg = response.Encode();
  int socket = -1;
  bool sent = SendRelayAnswer(uid, msg, &socket);
  if (!sent && socket != -1) {
    LOG(INFO) << "sendStuProxyHttpResponse stuID =" << uid << ", err=" << net::LastError() << ", send error!";
  }
  if (quiet) return;
  LOG(INFO) << "sendStuProxyHttpResponse stuID = " << uid << (sent ? ",seq = " : ", seq = ") << seq
            << ", len = " << (sent ? msg.size() : 0) << ", socket=" << socket
            << (sent ? ", send success!" : ", send failed!");
}

std::string ValueText(const rapidjson::Value& v) {
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsUint64()) return std::to_string(v.GetUint64());
  return "";
}

// Only the web service's own host is reached through the relay.
bool IsWebServiceAddress(const std::string& url) {
  std::string prefix = SiteSetting("web_scheme", "https") + "://" + SiteSetting("web_host", "api.vudaze.example") + "/";
  return url.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void SendProxyInfo(const ConnPtr& conn, int32_t uid) {
  proto::ProxyInfo info{uid, g_localIpStr.Get(), g_proxyPort.load()};
  if (SendTo(conn, info.Encode())) {
    LOG(INFO) << "向学生uid=" << uid << "发送代理信息成功";
  } else {
    LOG(INFO) << "向学生uid=" << uid << "发送代理信息失败,errcode=" << net::LastError();
  }
}

std::string ParseProxyRequest(const std::string& text, int& method) {
  rapidjson::Document d;
  if (!ParseJson(text, d) || !d.IsObject() || !d.HasMember("url") || !d.HasMember("data") || !d.HasMember("type")) {
    return "";
  }
  std::string url = d["url"].IsString() ? d["url"].GetString() : "";
  if (d["type"].IsString()) method = std::string(d["type"].GetString()) < "GET" ? 1 : 0;
  std::map<std::string, std::string> params;
  const rapidjson::Value& data = d["data"];
  if (data.IsArray()) {
    for (const auto& item : data.GetArray()) {
      if (!item.IsObject()) continue;
      std::string key = item.HasMember("key") && item["key"].IsString() ? item["key"].GetString() : "";
      std::string value = item.HasMember("value") ? ValueText(item["value"]) : "";
      params[key] = value;
    }
  } else if (data.IsObject()) {
    for (const auto& member : data.GetObject()) {
      std::string key(member.name.GetString(), member.name.GetStringLength());
      std::string value = ValueText(member.value);
      if (!key.empty() && !value.empty()) params[key] = value;
    }
  }
  if (params.empty()) return "";
  std::string result = url + "?";
  for (const auto& [key, value] : params) result += key + "=" + value + "&";
  return result;
}

void RecvStuProxyRequestJson(const ConnPtr& conn, const wire::Bytes& msg) {
  auto request = proto::ProxyRequest::Decode(msg);
  if (!request) return;
  int32_t uid = conn->io.uid.load();
  int32_t seq = request->seq;
  bool readable = true;
  std::string text = wire::TextFromWire(request->text, &readable);
  int method = 0;
  // A request that is not GBK text would go out with replacement characters.
  std::string url = text.empty() || !readable ? "" : ParseProxyRequest(text, method);
  if (url.find('?') == std::string::npos) {
    LogRefusal(
        conn,
        "RecvStuProxyRequestJson: unusable request, uID=" + std::to_string(uid) + ", seqProxy=" + std::to_string(seq),
        google::GLOG_INFO);
    SendProxyReply(uid, seq, kRelayErrorReply, true);
    return;
  }
  auto entry = stuMap.Get(uid);
  std::string token = entry ? entry->tokenStr : "";
  LOG(INFO) << "RecvStuProxyRequestJson ：学生代理请求人数=" << (entry ? 1 : 0) << ", uID=" << uid
            << ", seqProxy=" << seq << ", _token=" << (token.empty() ? "" : "***");
  if (token.empty()) {
    sendStuEvaluteFinish(uid, false, 0, std::nullopt);
    SendProxyReply(uid, seq, kRelayErrorReply);
    return;
  }
  stuMap.Update(uid, [seq](StudentData& e) { e.seqProxy = seq; });
  url += url.find('&') != std::string::npos ? "_token=" + token : "&_token=" + token;
  std::string body;
  if (method == 1) {
    auto q = url.find('?');
    body = url.substr(q + 1);
    url = url.substr(0, q);
  }
  if (!IsWebServiceAddress(url)) {
    LogRefusal(conn, "RecvStuProxyRequestJson: address is not the web service, uID=" + std::to_string(uid) +
                         ", seqProxy=" + std::to_string(seq));
    SendProxyReply(uid, seq, kRelayErrorReply, true);
    return;
  }
  auto answer = [uid, seq](std::unique_ptr<CurlRequest> owned) {
    bool failed = owned->result != 0 || owned->response.empty();
    SendProxyReply(uid, seq, failed ? kRelayErrorReply : owned->response);
  };
  if (method == 0) {
    CCurlMulti::asyncGetCb(url, answer, uid);
  } else {
    CCurlMulti::asynPostCb(url, body, answer, uid);
  }
}
