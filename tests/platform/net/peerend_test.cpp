// How the peer of a TCP connection left it, as this side reads it while it
// still holds the connection open.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/net/sock.h"
#include "tests/support/wait.h"

namespace {

// A loopback connection: ours connected to theirs.
struct TcpPair {
  int ours = -1, theirs = -1;
  TcpPair() {
    const int listener = net::TcpSocket();
    // Port 0 lets the system pick a free port, which LocalPort then reads back for Connect.
    EXPECT_TRUE(net::Bind(listener, "127.0.0.1", 0));
    EXPECT_TRUE(net::Listen(listener));
    ours = net::TcpSocket();
    // Connect can finish before Accept is called on the same thread, because the kernel completes
    // the handshake for a listening socket.
    EXPECT_TRUE(net::Connect(ours, "127.0.0.1", net::LocalPort(listener)));
    theirs = net::Accept(listener);
    net::Close(listener);
  }
  ~TcpPair() {
    net::Close(ours);
    net::Close(theirs);
  }
  // Bytes sent from ours have all arrived at theirs, unread.
  bool ArrivedUnread(size_t n) {
    // Peeking leaves the bytes in the queue, so the check can be repeated and they still count as
    // unread. With nothing there yet, recv gives -1, which does not match.
    char buf[64];
    return recv(theirs, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT) == static_cast<ssize_t>(n);
  }
};

TEST(PeerEnd, TellsAnOrderlyCloseFromAReset) {
  enum class Peer { kHolds, kReadsAllAndCloses, kClosesWithBytesUnread };
  const struct {
    const char* what;
    Peer peer;
    net::PeerEnd end;
  } cases[] = {
      {"holds it open", Peer::kHolds, net::PeerEnd::kOpen},
      {"read everything and closed", Peer::kReadsAllAndCloses, net::PeerEnd::kClosed},
      {"closed with bytes unread", Peer::kClosesWithBytesUnread, net::PeerEnd::kReset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TcpPair pair;
    ASSERT_GE(pair.theirs, 0);
    const std::string bytes = "answers";
    ASSERT_EQ(net::SendAll(pair.ours, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    // TCP answers a close with a reset only when received bytes are still unread, so they must
    // have arrived before theirs is closed.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return pair.ArrivedUnread(bytes.size()); }));
    if (c.peer == Peer::kReadsAllAndCloses) {
      char buf[64];
      ASSERT_EQ(net::Recv(pair.theirs, buf, sizeof buf), static_cast<long>(bytes.size()));
    }
    if (c.peer != Peer::kHolds) {
      net::Close(pair.theirs);
      // Keeps the destructor from closing a number that may by then belong to another descriptor.
      pair.theirs = -1;
      // The close reaches ours a little later, so reading its state at once could still give
      // kOpen.
      ASSERT_TRUE(testsupport::WaitUntil([&] { return net::PeerEndOf(pair.ours) != net::PeerEnd::kOpen; }));
    }
    EXPECT_EQ(net::PeerEndOf(pair.ours), c.end);
    // This holds for the reset too: acknowledged bytes were not necessarily read by the peer, so
    // this count alone cannot tell the cases apart.
    EXPECT_EQ(net::UnsentBytes(pair.ours), 0) << "every byte was acknowledged";
  }
}

TEST(PeerEnd, ASocketThatCannotTellCountsAsReset) {
  EXPECT_EQ(net::PeerEndOf(-1), net::PeerEnd::kReset);
}

}  // namespace
