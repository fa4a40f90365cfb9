// The student's link to the console on the command channel: the socket, the
// pings that watch it, the reconnect requests (26) and their answers, the
// console's address, the account the link speaks for, and what arrives on it
// for other threads than the UI's (the exam's digest, the scoring result).
// One link per process (TheConsoleLink); the channel's receive loop and its
// senders (socketclient.h) go through it.
//
// Threads:
// - The main window's thread sets the address (UseConsole) before it starts
//   a connection, and closes the socket when it goes (CloseSocket).
// - The receive thread (RunTcp) attaches each new socket (Attach), reads it,
//   answers pongs (OnPong) and recovery answers (AnswerRecover), and gives the
//   socket up when its loop ends (GiveUp).
// - The ping thread calls PingRound every 5 s.
// - Any thread sends (Send), the upload worker among them, which asks for
//   recovery (SendRecoverRequest) and waits for the answer (WaitRecovered).
// - The receive thread writes what the console answered (uid,
//   loginAnswered, the digest, the score); the UI thread and the download
//   thread read it. The exam window writes the student's progress, which the
//   receive thread sends again when the console takes the student back.
// Every member is safe from any thread: the flags and counters are atomic,
// sends are serialised by their own lock so that messages never interleave,
// and the address, the recovery counters and the texts each sit behind a
// lock of their own. No lock is held while another is taken, nor while a
// callback runs, except that a reconnect request is sent (send lock) under
// the recovery lock, and that a new socket is published and a kept login
// resumed under the send lock with the account read or written under it.
//
// A socket that is given up or closed is swapped out first, so that of two
// threads noticing a loss only one closes it and reports it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/threadsafety.h"
#include "protocol/wire.h"

class ConsoleLink {
 public:
  // The console the channels connect to.
  void UseConsole(const std::string& ip, int32_t port);
  std::string ConsoleIp() const;
  int32_t ConsolePort() const;

  // How long the console may leave the channel without a move: silent on it
  // (the receive loop ends), or taking none of what is sent on it.
  static constexpr int kSilenceMs = 10000;

  // Sends the whole message on the current socket; false when there is none
  // or the send failed.
  bool Send(const wire::Bytes& msg);

  // A new connection: requests sent on an old one are forgotten, and the
  // link counts as connected. A logged-in student's token goes out on fd
  // before any other thread can send on it (the console takes the student
  // back only by it, and answers anything of his before it with a logout);
  // tokenSent, when given, says whether it was sent (unset: no login). The
  // answer is the connection's number, which its receive loop hands to
  // AnswerRecover.
  uint64_t Attach(int fd, std::optional<bool>* tokenSent = nullptr);
  // The receive loop of fd ended on its own. Closes fd unless a newer socket
  // replaced it; true when the link was connected until now, i.e. a
  // reconnection is to start (once, whoever noticed the loss first).
  bool GiveUp(int fd);
  // Closes the current socket, if any, logging line and its number.
  void CloseSocket(const char* line);

  // Pings: a sent ping waits for its pong; four failed sends in a row
  // while connected end the connection. PingRound is one round of the
  // watchdog; true when it found the connection lost (report it once).
  bool SendPing(const wire::Bytes& ping);
  void OnPong();
  bool PingRound(const wire::Bytes& ping);

  // Reconnect requests and their answers, counted per connection. Each
  // request gets a ticket; an answer satisfies the oldest request not yet
  // answered, so a late answer to a request given up never satisfies a later
  // one; a request open when a saying went out counts as answered only
  // with the request the link sent behind the saying (SendKept). A new
  // connection starts with no request open: the requests sent on
  // the old one are forgotten, and an answer that arrived on the old one
  // (connection, the number Attach gave it) satisfies nothing.
  // SendRecoverRequest takes the ticket and sends the request on the current
  // connection in one step, so a request always counts on the connection it
  // went out on.
  uint64_t SendRecoverRequest(const wire::Bytes& request);
  void AnswerRecover(uint64_t connection);
  bool IsRecoverAnswered(uint64_t ticket);
  bool WaitRecovered(uint64_t ticket, int timeoutMs);
  // Every request sent so far counts as given up (a new connection, a
  // console that refused the student or logged him out).
  void ForgetRecoverRequests();
  // Runs send (which sends on this link) and sends a reconnect request
  // right behind what it sent, on the same connection: the console reads a
  // connection in order, so the request's answer shows that it read what
  // went before. The ticket of that request.
  uint64_t SendThenAsk(const std::function<void()>& send, const wire::Bytes& request) EXCLUDES(recoverLock_);

  // What the student says once of his own state and the console cannot ask
  // for (the end of his sound check, a new training round). Each is kept
  // until the console has shown that it read it: its answer to a reconnect
  // request sent after it on the same connection (the console reads a
  // connection's messages in order). One that went out on a connection that
  // broke before goes again on the next, once the console has taken the
  // student back there (its answer to a reconnect request). A saying that
  // goes out while requests are open is followed by a request of the link's
  // own, and the open ones count as answered only with it: nothing that
  // waited for an answer (a new round's package) goes before the console
  // read the saying. A saying replaces the kept one of its kind; a new
  // account forgets them all.
  enum class Saying { kDeviceTestEnd, kRetrain };
  bool SendKept(Saying what, const wire::Bytes& msg) EXCLUDES(recoverLock_);
  // The saying no longer tells the console anything (a later message says
  // more).
  void Forget(Saying what) EXCLUDES(recoverLock_);
  void ForgetSayings() EXCLUDES(recoverLock_);
  // A saying went out on a connection that is gone: the current one owes it
  // to the console once the console takes the student back.
  bool OwesSayings() EXCLUDES(recoverLock_);
  // Called (on the receive thread, without the link's locks) once sayings
  // owed from a connection that is gone went out again; nullptr for none.
  void SetOnSaidAgain(std::function<void()> onSaidAgain) EXCLUDES(saidAgainLock_);

  // The console's word on an answer package (10 stored, 11 refused). The
  // word names no package, so it is taken only while one package is in
  // flight: the upload arms the link after the console answered its
  // reconnect request and disarms it when its wait ends. The console
  // serves one machine's transfers one after the other and says its word
  // on each before it closes it: the word of a flight whose transfer the
  // console closed came before that answer on the same connection, and one
  // that comes after the wait, before the next flight, is its late word
  // (KeepForLateWord). A flight whose transfer the console still held when
  // its wait ended may have its word come during a later flight: it comes
  // before that flight's, and is taken first. Any other word, or a second
  // word for one flight, is dropped; so are the kept flights when the
  // connection is new (their words went out on the old one, if at all).
  enum class AnswerWord { kNone, kStored, kRefused };
  void ArmAnswerWord();
  // The receive thread: a word came. True when a package in flight took it.
  bool OnAnswerWord(bool stored);
  // Waits up to timeoutMs for the word of the package in flight.
  AnswerWord WaitAnswerWord(int timeoutMs);
  // Ends the flight; the word it got, if any.
  AnswerWord DisarmAnswerWord();
  // A flight whose wait ended without a word: its word, should it come
  // before the next flight is armed, goes to taker (on the receive thread);
  // consoleHoldsIt (the console had not closed the transfer): also when it
  // comes later, before the word of any later flight.
  void KeepForLateWord(std::function<void(bool stored)> taker, bool consoleHoldsIt = false);
  // The console chosen has said "stored" at least once: it confirms every
  // package it stores, so silence from it is no sign that it has one.
  bool ConfirmsAnswers() const { return confirmsAnswers_.load(); }

  // Texts that arrive on one thread and are read on another, each whole.
  std::string ExamMd5() const;
  void SetExamMd5(const std::string& md5);
  std::string ScoreText() const;
  void SetScoreText(const std::string& text);
  std::string ExamProgress() const;
  void SetExamProgress(const std::string& text);

  // The account the link speaks for: its uid and the token of its login,
  // set together when the console accepts a login (the receive thread) and
  // cleared together at the logout (the UI thread); a new connection reads
  // both at once to show the token (the receive thread).
  struct Account {
    int32_t uid = 0;
    std::string token;
  };
  void SetAccount(int32_t uid, const std::string& token);
  // A login kept across a restart of the client: the account is set and its
  // token sent on the current connection in one step, so that no message
  // of the student goes out before it. False when it could not be sent (the
  // next connection shows it).
  bool ResumeAccount(int32_t uid, const std::string& token);
  void SetToken(const std::string& token);
  void ClearAccount() { SetAccount(0, ""); }
  Account CurrentAccount() const;

  // The state as the rest of the client names it (socketclient.h).
  std::atomic<int> socket{-1};  // -1: none
  std::atomic<bool> connected{false};
  std::atomic<bool> waitPong{false};
  std::atomic<int64_t> lastPingTime{0};  // seconds since 1970
  std::atomic<int32_t> missedPings{0};
  // 0 before login and after logout; read anywhere, written through
  // SetAccount.
  std::atomic<int32_t> uid{0};
  std::atomic<bool> loginAnswered{false};
  std::atomic<bool> scoreArrived{false};

 private:
  void LowerMissedPings();
  // A new connection: no word of a flight before it comes any more.
  void ForgetLateWords();
  void StoreAccount(int32_t id, const std::string& token) EXCLUDES(accountLock_);

  mutable Mutex addressLock_;
  std::string ip_ GUARDED_BY(addressLock_);
  int32_t port_ GUARDED_BY(addressLock_) = 0;

  // Sends the token message of account on fd (the send lock held).
  bool SendTokenOn(int fd, const Account& account) REQUIRES(sendLock_);
  // Sends msg whole on fd (the send lock held), giving the connection up
  // when the console stops taking it.
  bool SendOn(int fd, const wire::Bytes& msg) REQUIRES(sendLock_);

  Mutex sendLock_ ACQUIRED_BEFORE(accountLock_);  // one whole message at a time on the socket

  mutable Mutex accountLock_;
  std::string token_ GUARDED_BY(accountLock_);

  Mutex wordLock_;
  CondVar wordCv_;
  bool wordArmed_ GUARDED_BY(wordLock_) = false;
  AnswerWord word_ GUARDED_BY(wordLock_) = AnswerWord::kNone;
  struct LateTaker {
    std::function<void(bool stored)> take;
    bool consoleHoldsIt = false;
  };
  // Oldest first: the console says its words in the order of the flights.
  std::deque<LateTaker> lateTakers_ GUARDED_BY(wordLock_);
  std::atomic<bool> confirmsAnswers_{false};

  mutable Mutex textLock_;
  std::string examMd5_ GUARDED_BY(textLock_);
  std::string scoreText_ GUARDED_BY(textLock_);
  std::string examProgress_ GUARDED_BY(textLock_);

  Mutex recoverLock_ ACQUIRED_BEFORE(sendLock_);
  CondVar recoverCv_;
  uint64_t recoverAsked_ GUARDED_BY(recoverLock_) = 0;
  uint64_t recoverAnswered_ GUARDED_BY(recoverLock_) = 0;
  // Requests up to this one went out on a connection that is gone: they are
  // never answered.
  uint64_t recoverAbandoned_ GUARDED_BY(recoverLock_) = 0;
  uint64_t connection_ GUARDED_BY(recoverLock_) = 0;  // number of the current connection

  struct KeptSaying {
    wire::Bytes msg;
    uint64_t connection = 0;  // the connection it last went out on
    uint64_t askedBefore = 0;  // reconnect requests sent before it
  };
  std::map<Saying, KeptSaying> sayings_ GUARDED_BY(recoverLock_);
  // The answer to request answered came on the current connection: what
  // went out on it before that request was read; what went out on an
  // earlier connection goes again.
  // True when it said any again.
  bool SettleSayings(uint64_t answered) REQUIRES(recoverLock_);
  Mutex saidAgainLock_;
  std::function<void()> onSaidAgain_ GUARDED_BY(saidAgainLock_);
  // A saying just went out: the requests after answered, sent before it,
  // are held until a request sent now is answered.
  void AskAfterSaying(uint64_t answered) REQUIRES(recoverLock_);
  // The request of ticket was answered, and not before a saying it waits
  // behind.
  bool Answered(uint64_t ticket) const REQUIRES(recoverLock_);
  // Requests after heldFrom_ count as answered only once request heldUntil_
  // is.
  uint64_t heldFrom_ GUARDED_BY(recoverLock_) = 0;
  uint64_t heldUntil_ GUARDED_BY(recoverLock_) = 0;
};

ConsoleLink& TheConsoleLink();
