#include "Student/consolelink.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <iterator>
#include <utility>

#include "Student/daylog.h"
#include "platform/net/sock.h"
#include "protocol/command.h"

namespace {

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

ConsoleLink& TheConsoleLink() {
  static ConsoleLink* link = new ConsoleLink();  // lives until the process ends, as its threads may
  return *link;
}

void ConsoleLink::UseConsole(const std::string& ip, int32_t port) {
  MutexLock g(addressLock_);
  // Another console has yet to show that it confirms packages.
  if (ip != ip_ || port != port_) confirmsAnswers_ = false;
  ip_ = ip;
  port_ = port;
}

std::string ConsoleLink::ConsoleIp() const {
  MutexLock g(addressLock_);
  return ip_;
}

int32_t ConsoleLink::ConsolePort() const {
  MutexLock g(addressLock_);
  return port_;
}

void ConsoleLink::SetAccount(int32_t id, const std::string& token) {
  // What one account said is not another's to repeat.
  if (id != uid.load()) ForgetSayings();
  StoreAccount(id, token);
}

void ConsoleLink::StoreAccount(int32_t id, const std::string& token) {
  MutexLock g(accountLock_);
  uid = id;
  token_ = token;
}

void ConsoleLink::SetToken(const std::string& token) {
  MutexLock g(accountLock_);
  token_ = token;
}

ConsoleLink::Account ConsoleLink::CurrentAccount() const {
  MutexLock g(accountLock_);
  return {uid.load(), token_};
}

bool ConsoleLink::Send(const wire::Bytes& msg) {
  int fd = socket.load();
  if (fd == net::kNoSocket) return false;
  MutexLock g(sendLock_);
  return SendOn(fd, msg);
}

// A console that takes none of a message for as long as it may stay silent
// is lost to this connection: part of the message may be out, so that the
// stream carries nothing more. The socket is shut down, which ends its
// receive loop and starts the reconnection there.
bool ConsoleLink::SendOn(int fd, const wire::Bytes& msg) {
  if (net::SendAllWithin(fd, msg.data(), msg.size(), kSilenceMs) >= 0) return true;
  if (net::LastError() == ETIMEDOUT) {
    LogError("监考机" + std::to_string(kSilenceMs) + "ms未接收命令通道的数据，断开重连 sock->" + std::to_string(fd));
    net::Shutdown(fd);
  }
  return false;
}

bool ConsoleLink::ResumeAccount(int32_t id, const std::string& token) {
  // Under the send lock: a sender that reads the uid set here sends after
  // the token; one that read none sends for nobody.
  if (id != uid.load()) ForgetSayings();
  MutexLock s(sendLock_);
  StoreAccount(id, token);
  const int fd = socket.load();
  return fd != net::kNoSocket && SendTokenOn(fd, {id, token});
}

bool ConsoleLink::SendTokenOn(int fd, const Account& account) {
  return SendOn(fd, proto::TokenInfo{account.uid, account.token}.Encode());
}

uint64_t ConsoleLink::Attach(int fd, std::optional<bool>* tokenSent) {
  ForgetLateWords();
  uint64_t number = 0;
  {
    // Under the recovery lock: a request is sent either before (and counts
    // as given up) or after (and counts on this connection), never between.
    MutexLock g(recoverLock_);
    recoverAnswered_ = recoverAsked_;
    recoverAbandoned_ = recoverAsked_;
    number = ++connection_;
    {
      // The token goes first: the socket is published only after it.
      MutexLock s(sendLock_);
      const Account account = CurrentAccount();
      if (account.uid != 0 && !account.token.empty()) {
        const bool sent = SendTokenOn(fd, account);
        if (tokenSent) *tokenSent = sent;
      }
      socket = fd;
    }
    recoverCv_.NotifyAll();
  }
  connected = true;
  return number;
}

bool ConsoleLink::GiveUp(int fd) {
  if (!socket.compare_exchange_strong(fd, net::kNoSocket)) return false;
  net::Shutdown(fd);
  net::Close(fd);
  return connected.exchange(false);
}

void ConsoleLink::CloseSocket(const char* line) {
  int old = socket.exchange(net::kNoSocket);
  if (old == net::kNoSocket) return;
  LogInfo(std::string(line) + std::to_string(old));
  net::Shutdown(old);
  net::Close(old);
}

bool ConsoleLink::SendPing(const wire::Bytes& ping) {
  if (socket.load() == net::kNoSocket) return false;
  bool ok = Send(ping);
  lastPingTime = NowSeconds();
  waitPong = true;
  return ok;
}

void ConsoleLink::OnPong() {
  lastPingTime = NowSeconds();
  waitPong = false;
  LowerMissedPings();
}

bool ConsoleLink::PingRound(const wire::Bytes& ping) {
  if (SendPing(ping)) {
    LowerMissedPings();
    return false;
  }
  // Exchanged, so that a receive loop giving up at the same moment does not
  // start a second reconnection.
  if (++missedPings > 3 && connected.exchange(false)) {
    waitPong = false;
    lastPingTime = NowSeconds();
    missedPings = 0;
    return true;
  }
  return false;
}

void ConsoleLink::LowerMissedPings() {
  int32_t v = missedPings.load();
  while (v > 0 && !missedPings.compare_exchange_weak(v, v - 1)) {
  }
}

uint64_t ConsoleLink::SendRecoverRequest(const wire::Bytes& request) {
  MutexLock g(recoverLock_);
  const uint64_t ticket = ++recoverAsked_;
  Send(request);
  return ticket;
}

void ConsoleLink::AnswerRecover(uint64_t connection) {
  bool saidAgain = false;
  {
    MutexLock g(recoverLock_);
    if (connection != connection_) return;  // meant for a connection that is gone
    // An answer no request of this connection waits for says nothing.
    if (recoverAnswered_ >= recoverAsked_) return;
    saidAgain = SettleSayings(recoverAnswered_ + 1);
    ++recoverAnswered_;
    recoverCv_.NotifyAll();
  }
  if (!saidAgain) return;
  std::function<void()> told;
  {
    MutexLock g(saidAgainLock_);
    told = onSaidAgain_;
  }
  if (told) told();
}

void ConsoleLink::SetOnSaidAgain(std::function<void()> onSaidAgain) {
  MutexLock g(saidAgainLock_);
  onSaidAgain_ = std::move(onSaidAgain);
}

bool ConsoleLink::SettleSayings(uint64_t answered) {
  bool saidAgain = false;
  for (auto it = sayings_.begin(); it != sayings_.end();) {
    KeptSaying& kept = it->second;
    if (kept.connection == connection_) {
      it = kept.askedBefore < answered ? sayings_.erase(it) : std::next(it);
      continue;
    }
    LogInfo("监考机已收回考生，再次告知断线前的消息 type=" +
            std::to_string(proto::TcpMsg::Decode(kept.msg.data(), kept.msg.size())->type));
    Send(kept.msg);
    kept.connection = connection_;
    kept.askedBefore = recoverAsked_;
    saidAgain = true;
    ++it;
  }
  // The request being answered, and any sent after it, went out before what
  // was said again here: their answers show nothing of it.
  if (saidAgain) AskAfterSaying(answered - 1);
  return saidAgain;
}

bool ConsoleLink::SendKept(Saying what, const wire::Bytes& msg) {
  // Under the recovery lock: the saying counts before or after a request,
  // on the connection it went out on.
  MutexLock g(recoverLock_);
  sayings_[what] = KeptSaying{msg, connection_, recoverAsked_};
  const bool sent = Send(msg);
  if (sent && recoverAnswered_ < recoverAsked_) AskAfterSaying(recoverAnswered_);
  return sent;
}

// The requests after answered are open while a saying goes out: the
// console may answer them before it reads the saying, and whoever waits for
// one would go ahead of it (a new round's package ahead of its retrain, on
// the file channel the console reads apart). A request sent behind the
// saying is answered only once the console read it: they count as answered
// with it.
void ConsoleLink::AskAfterSaying(uint64_t answered) {
  if (recoverAnswered_ >= heldUntil_) heldFrom_ = answered;
  heldUntil_ = ++recoverAsked_;
  Send(proto::HeaderOnly(TcpStuReconnect, uid.load()));
}

bool ConsoleLink::Answered(uint64_t ticket) const {
  if (ticket <= recoverAbandoned_ || recoverAnswered_ < ticket) return false;
  return ticket <= heldFrom_ || recoverAnswered_ >= heldUntil_;
}

void ConsoleLink::Forget(Saying what) {
  MutexLock g(recoverLock_);
  sayings_.erase(what);
}

void ConsoleLink::ForgetSayings() {
  MutexLock g(recoverLock_);
  sayings_.clear();
}

bool ConsoleLink::OwesSayings() {
  MutexLock g(recoverLock_);
  for (const auto& [what, kept] : sayings_)
    if (kept.connection != connection_) return true;
  return false;
}

bool ConsoleLink::IsRecoverAnswered(uint64_t ticket) {
  MutexLock g(recoverLock_);
  return Answered(ticket);
}

bool ConsoleLink::WaitRecovered(uint64_t ticket, int timeoutMs) {
  MutexLock g(recoverLock_);
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (ticket > recoverAbandoned_ && !Answered(ticket) && recoverCv_.WaitUntil(recoverLock_, due)) {
  }
  return Answered(ticket);
}

uint64_t ConsoleLink::SendThenAsk(const std::function<void()>& send, const wire::Bytes& request) {
  // Under the recovery lock: no new connection comes between the two.
  MutexLock g(recoverLock_);
  send();
  const uint64_t ticket = ++recoverAsked_;
  Send(request);
  return ticket;
}

void ConsoleLink::ForgetRecoverRequests() {
  MutexLock g(recoverLock_);
  recoverAnswered_ = recoverAsked_;
  recoverAbandoned_ = recoverAsked_;
  recoverCv_.NotifyAll();
}

// The words of the flights whose transfers the console closed came before
// the answer that let this flight go: they will not come now.
void ConsoleLink::ArmAnswerWord() {
  MutexLock g(wordLock_);
  wordArmed_ = true;
  word_ = AnswerWord::kNone;
  std::erase_if(lateTakers_, [](const LateTaker& t) { return !t.consoleHoldsIt; });
}

bool ConsoleLink::OnAnswerWord(bool stored) {
  if (stored) confirmsAnswers_ = true;
  std::function<void(bool)> late;
  {
    MutexLock g(wordLock_);
    if (!lateTakers_.empty()) {
      late = std::move(lateTakers_.front().take);
      lateTakers_.pop_front();
    } else if (wordArmed_) {
      if (word_ != AnswerWord::kNone) return false;
      word_ = stored ? AnswerWord::kStored : AnswerWord::kRefused;
      wordCv_.NotifyAll();
      return true;
    }
  }
  if (!late) return false;
  late(stored);
  return true;
}

void ConsoleLink::KeepForLateWord(std::function<void(bool stored)> taker, bool consoleHoldsIt) {
  MutexLock g(wordLock_);
  if (!wordArmed_) lateTakers_.push_back({std::move(taker), consoleHoldsIt});
}

void ConsoleLink::ForgetLateWords() {
  MutexLock g(wordLock_);
  lateTakers_.clear();
}

ConsoleLink::AnswerWord ConsoleLink::WaitAnswerWord(int timeoutMs) {
  MutexLock g(wordLock_);
  const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (wordArmed_ && word_ == AnswerWord::kNone && wordCv_.WaitUntil(wordLock_, due)) {
  }
  return word_;
}

ConsoleLink::AnswerWord ConsoleLink::DisarmAnswerWord() {
  MutexLock g(wordLock_);
  wordArmed_ = false;
  const AnswerWord word = word_;
  word_ = AnswerWord::kNone;
  return word;
}

std::string ConsoleLink::ExamMd5() const {
  MutexLock g(textLock_);
  return examMd5_;
}

void ConsoleLink::SetExamMd5(const std::string& md5) {
  MutexLock g(textLock_);
  examMd5_ = md5;
}

std::string ConsoleLink::ScoreText() const {
  MutexLock g(textLock_);
  return scoreText_;
}

void ConsoleLink::SetScoreText(const std::string& text) {
  MutexLock g(textLock_);
  scoreText_ = text;
}

std::string ConsoleLink::ExamProgress() const {
  MutexLock g(textLock_);
  return examProgress_;
}

void ConsoleLink::SetExamProgress(const std::string& text) {
  MutexLock g(textLock_);
  examProgress_ = text;
}
