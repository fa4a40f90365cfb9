// A send bounded by how long the connection may stand still: it ends on a
// peer that stops reading, however big the data, and not on one that reads
// slowly but steadily, however long the whole takes. It ends at once on a
// peer that closed the connection, even one whose side still takes bytes,
// and when its caller gives up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/sock.h"
#include "tests/support/wait.h"

namespace {

// A loopback connection whose receiving end takes little at a time: a small
// receive buffer and the segments of an Ethernet network, so that what it
// has not read stays in the sender's queue.
struct NarrowPair {
  int ours = -1, theirs = -1;
  explicit NarrowPair(int ourSendBuffer) {
    const int listener = net::TcpSocket();
    const int rcvbuf = 16 * 1024, segment = 1448;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    setsockopt(listener, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    EXPECT_TRUE(net::Bind(listener, "127.0.0.1", 0));
    EXPECT_TRUE(net::Listen(listener));
    ours = net::TcpSocket();
    setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &ourSendBuffer, sizeof ourSendBuffer);
    EXPECT_TRUE(net::Connect(ours, "127.0.0.1", net::LocalPort(listener)));
    theirs = net::Accept(listener);
    net::Close(listener);
  }
  ~NarrowPair() {
    net::Close(ours);
    net::Close(theirs);
  }
};

struct Result {
  long sent = 0;
  int error = 0;
};

// Runs the send on a thread of its own; a send that never ends is failed
// after the patience bound and woken by shutting its socket down.
Result SendOnItsOwn(int fd, const std::vector<char>& data, int stallMs, const std::function<bool()>& giveUp = {}) {
  auto send = std::async(std::launch::async, [&] {
    Result r;
    r.sent = net::SendAllWithin(fd, data.data(), data.size(), stallMs, giveUp);
    r.error = r.sent < 0 ? net::LastError() : 0;
    return r;
  });
  if (send.wait_for(testsupport::kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "the send did not end";
    net::Shutdown(fd);
  }
  return send.get();
}

TEST(SendAllWithin, EndsOnAPeerThatStopsMovingNotOnASlowOne) {
  enum class Peer { kNeverReads, kReadsSlowlyButSteadily, kClosesUnread, kStoppedHere, kClosesAndReadsOn, kGivenUp };
  const struct {
    const char* what;
    Peer peer;
    size_t size;
    int stallMs;
    int error;  // 0: everything went
  } cases[] = {
      {"a peer that never reads, many times the buffers", Peer::kNeverReads, 8 << 20, 200, ETIMEDOUT},
      // Its machine takes and acknowledges what its buffers hold: the send
      // judges the connection, not whether the peer's program reads.
      {"a peer that never reads, less than the buffers hold", Peer::kNeverReads, 64 << 10, 200, 0},
      // Small pieces read often: the whole takes many times the stall bound,
      // and the send waits on a full queue all along.
      {"a peer that reads slowly but steadily", Peer::kReadsSlowlyButSteadily, 1536 << 10, 300, 0},
      {"a peer that closes with bytes unread", Peer::kClosesUnread, 8 << 20, 600000, -1},
      {"a send stopped by its own side's shutdown", Peer::kStoppedHere, 8 << 20, 600000, -1},
      // Its close reaches the sender, whose bytes still find room: what goes
      // into the socket from then on is no progress.
      {"a peer that closed its end and still takes bytes", Peer::kClosesAndReadsOn, 8 << 20, 600000, EPIPE},
      {"a caller that gives up while the send waits", Peer::kGivenUp, 8 << 20, 600000, ECANCELED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NarrowPair pair(512 * 1024);
    ASSERT_GE(pair.theirs, 0);
    const std::vector<char> data(c.size, 'a');
    std::atomic<bool> done{false}, givenUp{false};
    std::atomic<size_t> read{0};
    std::thread peer([&] {
      if (c.peer == Peer::kNeverReads) return;
      if (c.peer == Peer::kReadsSlowlyButSteadily) {
        std::vector<char> buf(8 * 1024);
        while (read < c.size) {
          std::this_thread::sleep_for(std::chrono::milliseconds(15));
          const long n = net::Recv(pair.theirs, buf.data(), buf.size());
          if (n <= 0) return;
          read += static_cast<size_t>(n);
        }
        return;
      }
      // The send waits on a full queue first.
      testsupport::WaitUntil([&] { return done || net::UnsentBytes(pair.ours) > 0; });
      if (c.peer == Peer::kClosesUnread) {
        net::Close(pair.theirs);
        pair.theirs = -1;
      } else if (c.peer == Peer::kClosesAndReadsOn) {
        ::shutdown(pair.theirs, SHUT_WR);
        std::vector<char> buf(64 * 1024);
        while (!done) {
          if (net::WaitReadable(pair.theirs, 50) && net::Recv(pair.theirs, buf.data(), buf.size()) <= 0) break;
        }
      } else if (c.peer == Peer::kGivenUp) {
        givenUp = true;
      } else {
        net::Shutdown(pair.ours);
      }
    });
    const Result r = SendOnItsOwn(pair.ours, data, c.stallMs, [&] { return givenUp.load(); });
    done = true;
    peer.join();
    if (c.error == 0) {
      EXPECT_EQ(r.sent, static_cast<long>(c.size)) << net::ErrorText(r.error);
      if (c.peer != Peer::kNeverReads) {
        EXPECT_EQ(read.load(), c.size);
      }
    } else {
      EXPECT_EQ(r.sent, -1);
      if (c.error > 0) {
        EXPECT_EQ(r.error, c.error) << net::ErrorText(r.error);
      } else {
        EXPECT_NE(r.error, ETIMEDOUT) << "a broken connection ends the send, not the stall bound";
      }
    }
  }
}

// A connect bounded by how long the peer leaves it unanswered. A listener
// whose accept queue is full drops the handshake, as a link that drops
// everything does: the connect ends at its bound, not after the kernel's two
// minutes of retries. A peer that listens or refuses answers at once, and a
// connected socket keeps its blocking mode.
TEST(ConnectWithin, EndsAtItsBoundOnlyOnAPeerThatNeverAnswers) {
  const int listener = net::TcpSocket();
  ASSERT_TRUE(net::Bind(listener, "127.0.0.1", 0));
  ASSERT_EQ(::listen(listener, 0), 0);
  const int port = net::LocalPort(listener);

  const int first = net::TcpSocket();
  ASSERT_TRUE(net::ConnectWithin(first, "127.0.0.1", port, 5000)) << net::LastError();
  EXPECT_EQ(::fcntl(first, F_GETFL) & O_NONBLOCK, 0) << "the connected socket was left non-blocking";

  // The queue holds one connection not yet accepted; the handshakes after it
  // go unanswered (a few tries, should the kernel keep one more).
  std::vector<int> others;
  bool timedOut = false;
  for (int i = 0; i < 4 && !timedOut; ++i) {
    const int fd = net::TcpSocket();
    others.push_back(fd);
    if (!net::ConnectWithin(fd, "127.0.0.1", port, 300)) {
      EXPECT_EQ(net::LastError(), ETIMEDOUT);
      timedOut = true;
    }
  }
  EXPECT_TRUE(timedOut) << "no connect to a full queue was given up";

  // A wait for an unanswered handshake ends at once when the socket is shut
  // down (how the client's stop aborts it), however long its bound.
  const int waiting = net::TcpSocket();
  others.push_back(waiting);
  auto connect = std::async(std::launch::async, [&] { return net::ConnectWithin(waiting, "127.0.0.1", port, 3600 * 1000); });
  EXPECT_EQ(connect.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the connect to a full queue ended by itself";
  net::Shutdown(waiting);
  if (connect.wait_for(testsupport::kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "a shut-down connect went on waiting";
    net::Close(listener);  // frees the waiting connect: refused
  }
  connect.get();
  for (int fd : others) net::Close(fd);
  net::Close(first);
  net::Close(listener);

  // Nobody listens on a port just freed: refused, not waited for.
  const int refused = net::TcpSocket();
  EXPECT_FALSE(net::ConnectWithin(refused, "127.0.0.1", port, 60000));
  EXPECT_EQ(net::LastError(), ECONNREFUSED);
  net::Close(refused);
}

}  // namespace
