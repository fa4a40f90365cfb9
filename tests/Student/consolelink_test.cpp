// The student's link to the console: reconnect requests count on the
// connection they went out on, an answer that came on a connection that is
// gone satisfies nothing, and a logged-in student shows its token first on
// every new connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Student/consolelink.h"
#include "Student/socketclient.h"
#include "protocol/command.h"
#include "tests/support/wait.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both ends of a local connection; the console's end is read by the test.
struct Pair {
  Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~Pair() { close(fds[1]); }
  int student() const { return fds[0]; }
  // The next n bytes the student sent, or nothing within a second.
  Bytes Read(size_t n) const {
    timeval tv{1, 0};
    setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(fds[1], b.data() + got, n - got, 0);
      if (r <= 0) return {};
      got += static_cast<size_t>(r);
    }
    return b;
  }
  int fds[2] = {-1, -1};
};

int32_t TypeOf(const Bytes& b) {
  int32_t t = 0;
  std::memcpy(&t, b.data(), 4);
  return t;
}

TEST(ConsoleLink, ANewConnectionStartsWithNoRequestOpen) {
  ConsoleLink link;
  Pair first, second;
  const uint64_t old = link.Attach(first.student());
  const uint64_t asked = link.SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, 7001));
  ASSERT_EQ(TypeOf(first.Read(8)), TcpStuReconnect);

  // The cable was out: a new connection. The answer to the old request, had
  // the old connection delivered it, is no answer on the new one.
  const uint64_t fresh = link.Attach(second.student());
  EXPECT_NE(old, fresh);
  const uint64_t ticket = link.SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, 7001));
  ASSERT_EQ(TypeOf(second.Read(8)), TcpStuReconnect) << "the request went out on the old connection";
  link.AnswerRecover(old);
  EXPECT_FALSE(link.WaitRecovered(ticket, 100));
  EXPECT_FALSE(link.IsRecoverAnswered(asked));

  // Answers on the new connection go to its requests in order.
  const uint64_t next = link.SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, 7001));
  link.AnswerRecover(fresh);
  EXPECT_TRUE(link.WaitRecovered(ticket, 100));
  EXPECT_FALSE(link.IsRecoverAnswered(next));
  link.AnswerRecover(fresh);
  EXPECT_TRUE(link.WaitRecovered(next, 100));
  EXPECT_FALSE(link.IsRecoverAnswered(asked)) << "a request of a gone connection was answered";
}

// A console on loopback that accepts one connection and reads what the
// student sends first.
class OneConsole {
 public:
  OneConsole() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 2);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~OneConsole() {
    if (conn_ >= 0) close(conn_);
    close(listen_);
  }
  // The first message the student sends on a new connection: its header and
  // the size the type has.
  Bytes FirstMessage() {
    timeval tv{10, 0};
    setsockopt(listen_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    conn_ = accept(listen_, nullptr, nullptr);
    if (conn_ < 0) return {};
    setsockopt(conn_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Bytes b(8);
    if (!ReadInto(b, 0)) return {};
    const size_t size = proto::LengthFromStudent(TypeOf(b));
    b.resize(std::max<size_t>(size, 8));
    return ReadInto(b, 8) ? b : Bytes{};
  }
  int port = 0;

 private:
  bool ReadInto(Bytes& b, size_t from) {
    for (size_t got = from; got < b.size();) {
      ssize_t r = recv(conn_, b.data() + got, b.size() - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }
  int listen_ = -1;
  int conn_ = -1;
};

TEST(ConsoleLink, ALoggedInStudentShowsItsTokenFirstOnEveryNewConnection) {
  struct Case {
    const char* what;
    int32_t uid;
    const char* token;
    bool logsOutCutOff;  // logs out while no connection is up: the send fails
    bool shows;
  };
  for (const Case& c :
       {Case{"logged in", 7001, "st7001token", false, true}, Case{"never logged in", 0, "", false, false},
        Case{"logged out while cut off", 7001, "st7001token", true, false}}) {
    SCOPED_TRACE(c.what);
    OneConsole console;
    TheConsoleLink().SetAccount(c.uid, c.token);
    if (c.logsOutCutOff) {
      EXPECT_FALSE(SendLogout());
      EXPECT_EQ(G_Uid.load(), 0);
      EXPECT_EQ(LoginToken(), "");
    }
    UseConsole("127.0.0.1", console.port);
    std::jthread tcp([](std::stop_token stop) { RunTcp(0, stop); });
    if (c.shows) {
      const Bytes first = console.FirstMessage();
      ASSERT_EQ(first.size(), 209u);
      EXPECT_EQ(TypeOf(first), TcpTokenInfo);
      auto info = proto::TokenInfo::Decode(first);
      ASSERT_TRUE(info);
      EXPECT_EQ(info->uid, 7001);
      EXPECT_EQ(info->token, "st7001token");
    } else {
      // Before a login there is no token: the first message is the student's
      // own ping, not a token.
      std::thread ping([] {
        testsupport::WaitUntil([] { return TheConsoleLink().socket.load() != -1; });
        sendPing();
      });
      const Bytes first = console.FirstMessage();
      ping.join();
      ASSERT_FALSE(first.empty());
      EXPECT_EQ(TypeOf(first), TcpStuPing);
    }
    // The receive loop ends before its socket is closed.
    tcp.request_stop();
    tcp.join();
    CleanupSockets();
  }
  TheConsoleLink().ClearAccount();
}

// The messages the student sent, read until a token arrives: each one's
// type and the uid its header names; the token last. Empty when no token
// came within a second.
std::vector<std::pair<int32_t, int32_t>> UntilToken(const Pair& pair) {
  std::vector<std::pair<int32_t, int32_t>> seen;
  for (;;) {
    Bytes head = pair.Read(8);
    if (head.empty()) return {};
    int32_t uid = 0;
    std::memcpy(&uid, head.data() + 4, 4);
    const int32_t type = TypeOf(head);
    seen.emplace_back(type, uid);
    const size_t size = proto::LengthFromStudent(type);
    if (size > 8 && pair.Read(size - 8).empty()) return {};
    if (type == TcpTokenInfo) return seen;
  }
}

// Another thread sends the student's reconnect check (as the upload worker
// does) on whatever socket the link has, as soon as there is one, a hundred
// times (few enough for the socket's buffer).
struct EagerSender {
  explicit EagerSender(ConsoleLink& link)
      : thread([&link](std::stop_token stop) {
          for (int sent = 0; sent < 100 && !stop.stop_requested();) {
            if (link.socket.load() != -1 && link.Send(proto::HeaderOnly(TcpStuReconnect, link.uid.load()))) ++sent;
          }
        }) {}
  std::jthread thread;
};

// On a new connection of a logged-in student the token is on the wire
// before any other thread can send on it: a reconnect check that came first
// would be answered with a logout.
TEST(ConsoleLink, TheTokenGoesOutBeforeTheSocketIsShared) {
  ConsoleLink link;
  link.SetAccount(7001, "st7001token");
  Pair pair;
  EagerSender other(link);
  std::optional<bool> sent;
  link.Attach(pair.student(), &sent);
  EXPECT_EQ(sent, std::optional<bool>(true));
  const auto seen = UntilToken(pair);
  ASSERT_FALSE(seen.empty()) << "no token";
  EXPECT_EQ(seen.size(), 1u) << "another message went out before the token";
}

// The same seen from the socket: whoever finds the socket of a new
// connection finds its token in the console's hands already. Many
// connections, so that a socket published before its token, even with no
// gap at all between the two, is found out.
TEST(ConsoleLink, WhoeverFindsTheSocketFindsItsTokenSentAlready) {
  ConsoleLink link;
  link.SetAccount(7001, "st7001token");
  const int tokenSize = static_cast<int>(proto::TokenInfo{7001, "st7001token"}.Encode().size());
  for (int i = 0; i < 300; ++i) {
    Pair pair;
    std::atomic<int> waiting{-1};  // bytes the console could read when the socket was found
    std::atomic<bool> watching{false};
    std::thread watcher([&] {
      watching = true;
      const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
      while (link.socket.load() != pair.student()) {
        if (std::chrono::steady_clock::now() > deadline) return;
      }
      int n = 0;
      if (ioctl(pair.fds[1], FIONREAD, &n) == 0) waiting = n;
    });
    while (!watching.load()) std::this_thread::yield();
    link.Attach(pair.student());
    watcher.join();
    ASSERT_GE(waiting.load(), tokenSize) << "connection " << i << ": its socket was found before its token went out";
    link.CloseSocket("test connection closed: ");
  }
  link.ClearAccount();
}

// A login kept across the client's restart is taken up on a connection
// that is already shared: no message naming the student goes out before
// its token.
TEST(ConsoleLink, AResumedLoginShowsItsTokenBeforeAnythingNamesTheStudent) {
  ConsoleLink link;
  Pair pair;
  std::optional<bool> sent;
  link.Attach(pair.student(), &sent);
  EXPECT_FALSE(sent) << "a token without a login";
  EagerSender other(link);
  ASSERT_TRUE(link.ResumeAccount(7001, "st7001token"));
  EXPECT_EQ(link.uid.load(), 7001);
  const auto seen = UntilToken(pair);
  ASSERT_FALSE(seen.empty()) << "no token";
  EXPECT_EQ(seen.back().second, 7001);
  for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i].second, 0) << "message " << i << " named the student";
}

// The token shown on a new connection is always the one of the uid shown
// with it, while logins come and go on another thread.
TEST(ConsoleLink, TheUidAndTheTokenChangeTogether) {
  // Stopped by its destructor too, so that a failed assertion ends the test
  // instead of leaving it waiting for the thread.
  std::jthread logins([](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      const int32_t uid = 7001 + i % 2;
      TheConsoleLink().SetAccount(uid, "st" + std::to_string(uid) + "token");
      if (i % 7 == 0) TheConsoleLink().ClearAccount();
    }
  });
  // Looks until it has seen many accounts of the other thread: the thread
  // may start only after many looks.
  int seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  while (seen < 20000 && std::chrono::steady_clock::now() < deadline) {
    const ConsoleLink::Account account = TheConsoleLink().CurrentAccount();
    if (account.uid == 0) {
      ASSERT_EQ(account.token, "");
    } else {
      ASSERT_EQ(account.token, "st" + std::to_string(account.uid) + "token");
      ++seen;
    }
  }
  EXPECT_EQ(seen, 20000) << "the other thread's logins were not seen";
  logins.request_stop();
  logins.join();
  TheConsoleLink().ClearAccount();
}

}  // namespace

// A flight that ended without its word keeps a taker for the word, should
// it come late; the next flight, however it ends, takes that place: a word
// that comes after it never settles the package before it.
TEST(ConsoleLinkWords, TheNextFlightDropsTheKeptLateWord) {
  struct Ending {
    const char* what;
    std::optional<bool> word;  // the next flight's own word, if any
  };
  const Ending endings[] = {{"stored", true}, {"refused", false}, {"broke before its word", std::nullopt}};
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    ConsoleLink link;
    int lateWords = 0;
    link.ArmAnswerWord();
    EXPECT_EQ(link.DisarmAnswerWord(), ConsoleLink::AnswerWord::kNone);
    link.KeepForLateWord([&lateWords](bool) { ++lateWords; });

    link.ArmAnswerWord();
    if (ending.word) {
      EXPECT_TRUE(link.OnAnswerWord(*ending.word));
      EXPECT_EQ(link.WaitAnswerWord(0),
                *ending.word ? ConsoleLink::AnswerWord::kStored : ConsoleLink::AnswerWord::kRefused);
    }
    link.DisarmAnswerWord();
    // A stray word after the flight: no flight and no kept package takes it.
    EXPECT_FALSE(link.OnAnswerWord(true));
    EXPECT_EQ(lateWords, 0);
  }
}

// A flight whose transfer the console still held when its wait ended may
// have its word come during a later flight: the console says its words in
// the order of the transfers, so the first word to come is that flight's,
// and the later flight takes the one after it. A new connection ends the
// wait for it: its word went out on the old one, if at all.
TEST(ConsoleLinkWords, AFlightTheConsoleStillHeldTakesTheFirstWordOfTheNext) {
  for (const bool reconnected : {false, true}) {
    SCOPED_TRACE(reconnected ? "after a new connection" : "on the same connection");
    ConsoleLink link;
    Pair pair;
    std::vector<bool> lateWords;
    link.ArmAnswerWord();
    EXPECT_EQ(link.DisarmAnswerWord(), ConsoleLink::AnswerWord::kNone);
    link.KeepForLateWord([&lateWords](bool stored) { lateWords.push_back(stored); }, true);
    if (reconnected) link.Attach(pair.student());

    link.ArmAnswerWord();
    EXPECT_TRUE(link.OnAnswerWord(true));
    if (reconnected) {
      EXPECT_TRUE(lateWords.empty());
      EXPECT_EQ(link.WaitAnswerWord(0), ConsoleLink::AnswerWord::kStored);
    } else {
      EXPECT_EQ(lateWords, std::vector<bool>{true});
      EXPECT_EQ(link.WaitAnswerWord(0), ConsoleLink::AnswerWord::kNone) << "the held flight's word went to the next";
      EXPECT_TRUE(link.OnAnswerWord(false));
      EXPECT_EQ(link.WaitAnswerWord(0), ConsoleLink::AnswerWord::kRefused);
    }
    link.DisarmAnswerWord();
    EXPECT_FALSE(link.OnAnswerWord(true)) << "a word with nothing waiting for it was taken";
    EXPECT_LE(lateWords.size(), 1u);
    if (reconnected) {
      link.CloseSocket("test connection closed: ");
    } else {
      close(pair.student());
    }
  }
}

namespace {

// Reads the student's next message on p; the marker the test sends after
// the point under test shows that nothing else went before it.
int32_t NextType(const Pair& p) {
  const Bytes b = p.Read(8);
  return b.empty() ? -1 : TypeOf(b);
}

constexpr int32_t kMarker = TcpStuPing;

void SendMarker(ConsoleLink& link) { link.Send(proto::HeaderOnly(kMarker, 7001)); }

struct SayingCase {
  const char* what;
  ConsoleLink::Saying saying;
  int32_t type;
};
const SayingCase kSayings[] = {
    {"end of the sound check", ConsoleLink::Saying::kDeviceTestEnd, TcpStuDeviceTestEnd},
    {"retrain", ConsoleLink::Saying::kRetrain, TcpStuRetrain},
};

}  // namespace

// The cable goes out right after the student said it: the console may never
// have read it. On the next connection it goes again, but only once the
// console has taken the student back there, and before the request's sender
// hears of the answer.
TEST(ConsoleLinkSayings, WhatWentOutOnALostConnectionGoesAgainOnceTheConsoleTakesTheStudentBack) {
  for (const SayingCase& c : kSayings) {
    SCOPED_TRACE(c.what);
    ConsoleLink link;
    Pair lost, back;
    link.Attach(lost.student());
    link.SendKept(c.saying, proto::HeaderOnly(c.type, 7001));
    ASSERT_EQ(NextType(lost), c.type);

    const uint64_t connection = link.Attach(back.student());
    EXPECT_TRUE(link.OwesSayings());
    SendMarker(link);
    EXPECT_EQ(NextType(back), kMarker) << "said again before the console took the student back";

    const uint64_t ticket = link.SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, 7001));
    ASSERT_EQ(NextType(back), TcpStuReconnect);
    link.AnswerRecover(connection);
    EXPECT_EQ(NextType(back), c.type) << "not said again on the connection that took the student back";
    EXPECT_FALSE(link.OwesSayings());
    // The answer came before the console read it: the request's sender goes
    // on the answer to the request behind it.
    EXPECT_EQ(NextType(back), TcpStuReconnect);
    EXPECT_FALSE(link.IsRecoverAnswered(ticket));
    link.AnswerRecover(connection);
    EXPECT_TRUE(link.WaitRecovered(ticket, 0));
    SendMarker(link);
    EXPECT_EQ(NextType(back), kMarker) << "said twice on one connection";
  }
}

// Requests are open when a saying goes out: the console answers them before
// it reads the saying (it reads the connection in order), so their answers
// let nothing go that must come after it, such as a new round's package
// after its retrain on the file channel, which the console reads apart.
// After a reconnection the request that has the saying said again and an
// upload's are both open; on one connection an upload's may be.
TEST(ConsoleLinkSayings, ARequestOpenWhenASayingGoesOutCountsOnlyWithTheRequestBehindIt) {
  struct Order {
    const char* what;
    bool reconnected;
  };
  for (const SayingCase& c : kSayings) {
    for (const Order& order : {Order{"said again after a reconnection, two requests open", true},
                               Order{"said on the connection of an open request", false}}) {
      SCOPED_TRACE(std::string(c.what) + ", " + order.what);
      ConsoleLink link;
      Pair lost, back;
      uint64_t connection = link.Attach(lost.student());
      uint64_t upload = 0;
      if (order.reconnected) {
        link.SendKept(c.saying, proto::HeaderOnly(c.type, 7001));
        ASSERT_EQ(NextType(lost), c.type);
        connection = link.Attach(back.student());
        link.SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, 7001));  // to be taken back
        upload = link.SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, 7001));
        ASSERT_EQ(NextType(back), TcpStuReconnect);
        ASSERT_EQ(NextType(back), TcpStuReconnect);
        link.AnswerRecover(connection);  // said again now, behind the upload's request
      } else {
        upload = link.SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, 7001));
        ASSERT_EQ(NextType(lost), TcpStuReconnect);
        link.SendKept(c.saying, proto::HeaderOnly(c.type, 7001));
      }
      const Pair& wire = order.reconnected ? back : lost;
      ASSERT_EQ(NextType(wire), c.type);
      EXPECT_EQ(NextType(wire), TcpStuReconnect) << "no request behind the saying";

      link.AnswerRecover(connection);  // the upload's answer, sent before the console read the saying
      EXPECT_FALSE(link.IsRecoverAnswered(upload)) << "the upload went ahead of the saying";
      EXPECT_FALSE(link.WaitRecovered(upload, 0));
      link.AnswerRecover(connection);
      EXPECT_TRUE(link.WaitRecovered(upload, 0));
      EXPECT_TRUE(link.IsRecoverAnswered(upload));

      // Read: a new connection owes nothing.
      Pair next;
      link.Attach(next.student());
      EXPECT_FALSE(link.OwesSayings());
    }
  }
}

// Whether a saying is read by the console before its connection broke.
TEST(ConsoleLinkSayings, OnlyAnAnswerToARequestSentAfterItOnItsConnectionSettlesIt) {
  struct Case {
    const char* what;
    std::function<void(ConsoleLink&, uint64_t first, const Pair&)> between;
    bool owed;  // said again on the next connection
  };
  const auto request = [](ConsoleLink& link, const Pair& p) {
    link.SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, 7001));
    ASSERT_EQ(NextType(p), TcpStuReconnect);
  };
  const Case cases[] = {
      {"nothing came back", [](ConsoleLink&, uint64_t, const Pair&) {}, true},
      {"a request after it was answered",
       [&](ConsoleLink& link, uint64_t first, const Pair& p) {
         request(link, p);
         link.AnswerRecover(first);
       },
       false},
      {"a request after it is still open", [&](ConsoleLink& link, uint64_t, const Pair& p) { request(link, p); },
       true},
      {"a new account logged in", [](ConsoleLink& link, uint64_t, const Pair&) { link.SetAccount(7002, "t2"); }, false},
      {"a later message said more",
       [](ConsoleLink& link, uint64_t, const Pair&) { link.Forget(ConsoleLink::Saying::kDeviceTestEnd); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleLink link;
    link.SetAccount(7001, "t1");
    Pair first, second;
    const uint64_t one = link.Attach(first.student());
    ASSERT_EQ(TypeOf(first.Read(proto::TokenInfo{}.Encode().size())), TcpTokenInfo);
    link.SendKept(ConsoleLink::Saying::kDeviceTestEnd, proto::HeaderOnly(TcpStuDeviceTestEnd, 7001));
    ASSERT_EQ(NextType(first), TcpStuDeviceTestEnd);
    c.between(link, one, first);
    link.Attach(second.student());
    EXPECT_EQ(link.OwesSayings(), c.owed);
  }
}

// A request answered on the connection before the saying went out says
// nothing of it.
TEST(ConsoleLinkSayings, AnAnswerToARequestSentBeforeItLeavesItOwed) {
  ConsoleLink link;
  Pair first, second;
  const uint64_t one = link.Attach(first.student());
  link.SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, 7001));
  link.SendKept(ConsoleLink::Saying::kRetrain, proto::HeaderOnly(TcpStuRetrain, 7001));
  link.AnswerRecover(one);
  link.Attach(second.student());
  EXPECT_TRUE(link.OwesSayings());
}

// What one login said is not the next login's to repeat, even the same
// student's in the same run: a saying owed from a session he logged out of
// (the retrain of an ended training) never goes out in the one he logs in
// to next.
TEST(ConsoleLinkSayings, ALogoutForgetsWhatTheLoginStillOwed) {
  for (const SayingCase& c : kSayings) {
    SCOPED_TRACE(c.what);
    ConsoleLink link;
    link.SetAccount(7001, "tok-1");
    Pair lost, back;
    link.Attach(lost.student());
    ASSERT_EQ(TypeOf(lost.Read(proto::TokenInfo{}.Encode().size())), TcpTokenInfo);
    link.SendKept(c.saying, proto::HeaderOnly(c.type, 7001));
    ASSERT_EQ(NextType(lost), c.type);
    link.ClearAccount();
    link.SetAccount(7001, "tok-2");

    const uint64_t connection = link.Attach(back.student());
    ASSERT_EQ(TypeOf(back.Read(proto::TokenInfo{}.Encode().size())), TcpTokenInfo);
    EXPECT_FALSE(link.OwesSayings());
    link.SendRecoverRequest(proto::HeaderOnly(TcpStuReconnect, 7001));
    ASSERT_EQ(NextType(back), TcpStuReconnect);
    link.AnswerRecover(connection);
    SendMarker(link);
    EXPECT_EQ(NextType(back), kMarker) << "a saying of the last login went out in this one";
  }
}

// The hand-in and the request behind it go out on one connection, the
// request right behind: its answer shows that the console read the hand-in.
TEST(ConsoleLink, ARequestSentBehindMessagesGoesOnTheirConnectionRightAfterThem) {
  ConsoleLink link;
  Pair one;
  const uint64_t connection = link.Attach(one.student());
  const uint64_t ticket = link.SendThenAsk(
      [&] {
        link.Send(proto::HeaderOnly(TcpSubmitAns, 7001));
        link.Send(proto::HeaderOnly(TcpStuPreSubmitAns, 7001));
      },
      proto::HeaderOnly(TcpStuReconnect, 7001));
  EXPECT_EQ(NextType(one), TcpSubmitAns);
  EXPECT_EQ(NextType(one), TcpStuPreSubmitAns);
  EXPECT_EQ(NextType(one), TcpStuReconnect);
  EXPECT_FALSE(link.IsRecoverAnswered(ticket));
  link.AnswerRecover(connection);
  EXPECT_TRUE(link.WaitRecovered(ticket, 0));
}

// A reconnection that comes while a hand-in goes out waits until the
// request behind it went too: the two never go on different connections,
// or the console's answer on the new one would show a hand-in read that
// went into the old one.
TEST(ConsoleLink, ANewConnectionWaitsForTheRequestBehindWhatIsBeingSent) {
  ConsoleLink link;
  Pair one, two;
  link.Attach(one.student());
  std::atomic<bool> attached{false};
  std::thread reconnect;
  const uint64_t ticket = link.SendThenAsk(
      [&] {
        link.Send(proto::HeaderOnly(TcpSubmitAns, 7001));
        reconnect = std::thread([&] {
          link.Attach(two.student());
          attached = true;
        });
        // Nothing to wait for when the new connection is held back: a
        // short bound of its own.
        EXPECT_FALSE(testsupport::WaitUntil([&] { return attached.load(); }, 1000))
            << "a new connection came between the hand-in and its request";
      },
      proto::HeaderOnly(TcpStuReconnect, 7001));
  reconnect.join();
  EXPECT_EQ(NextType(one), TcpSubmitAns);
  EXPECT_EQ(NextType(one), TcpStuReconnect);
  // The request went out before the new connection: it counts as given up
  // there, never as answered by an answer on the new one.
  EXPECT_FALSE(link.IsRecoverAnswered(ticket));
}
