// Discovery, the chain of ports and the wake-up datagram, on loopback.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <chrono>

#include "protocol/discovery.h"
#include "tests/support/loglines.h"
#include "tests/teacher/network/support/fixture.h"

namespace {

using namespace nettest;

int BoundSocket(int type, int port) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A UDP port held by the test whose next port is free for UDP and the two
// after it for TCP; the held socket is returned in *held.
int HeldPortBeforeFreeOnes(int* held) {
  for (int tries = 0; tries < 50; ++tries) {
    int fd = BoundSocket(SOCK_DGRAM, 0);
    int p = PortOf(fd);
    int u = BoundSocket(SOCK_DGRAM, p + 1), t1 = BoundSocket(SOCK_STREAM, p + 1), t2 = BoundSocket(SOCK_STREAM, p + 2);
    bool ok = p < 65000 && u >= 0 && t1 >= 0 && t2 >= 0;
    for (int f : {u, t1, t2}) {
      if (f >= 0) close(f);
    }
    if (ok) {
      *held = fd;
      return p;
    }
    close(fd);
  }
  return 0;
}

struct Reply {
  Bytes bytes;
  std::string from;
};

std::optional<Reply> AskDiscovery(int port, const std::string& text, int ms = testsupport::kPatienceMs) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  pollfd p{fd, POLLIN, 0};
  std::optional<Reply> reply;
  if (poll(&p, 1, ms) > 0) {
    uint8_t buf[512];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    char ip[32];
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    reply = Reply{Bytes(buf, buf + n), ip};
  }
  close(fd);
  return reply;
}

TEST(ClassroomDiscovery, TakenPortMovesTheChainToTheNextOne) {
  NetServer net(false);
  int held = -1;
  int first = HeldPortBeforeFreeOnes(&held);
  ASSERT_NE(first, 0);
  // The test plays the login window: it follows each report with the next step.
  PortStep step = FirstPortStep(0, first);
  int saved = 0;
  for (int n = 0; n < 6 && saved == 0; ++n) {
    if (step.action == PortAction::StartDiscovery) CSocketServer::StartAutoBind(step.port);
    if (step.action == PortAction::StartCommandServer) CSocketServer::StartTcpServer(step.port);
    if (step.action == PortAction::StartFileServer) CSocketServer::StartTcpFileServer(step.port);
    std::optional<Post> report;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      for (const Post& p : net.sink.All()) {
        if (p.msg == WM_MAINWND_CB) report = p;
      }
      return report.has_value();
    }));
    net.sink.Clear();
    if (report->cb == SavePortCb) {
      saved = static_cast<int>(report->value);
      break;
    }
    step = NextPortStep(static_cast<int>(report->cb), static_cast<int>(report->value), first);
  }
  close(held);
  EXPECT_EQ(saved, first + 1);
  EXPECT_EQ(g_udpPort.load(), first + 1);
  auto reply = AskDiscovery(first + 1, std::string(proto::kDiscoveryNoSeatClient));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes.size(), proto::DiscoveryReply::kSizeWithoutSeat);
  Student s;
  ASSERT_TRUE(s.Connect(first + 1));
  EXPECT_TRUE(s.Expect(TcpExamInfo));
}

TEST(ClassroomDiscovery, CommandServerThatCannotBindReportsLikeDiscovery) {
  NetServer net(false);
  int taken = BoundSocket(SOCK_STREAM, 0);
  int port = PortOf(taken);
  CSocketServer::StartTcpServer(port);
  auto report = net.sink.WaitFor(WM_MAINWND_CB, UdpErrCb);
  close(taken);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->value, port);
}

TEST(ClassroomDiscovery, RepliesByDatagram) {
  NetServer net(false);
  g_realNameStr = "王老师";
  ASSERT_TRUE(CDatabase::GetInstance()->InsertSeatReocrd({12, 0, "10.0.0.12", "00-1A-2B-3C-4D-5E"}));
  int port = 0;
  for (int tries = 0; tries < 10 && port == 0; ++tries) {
    int probe = BoundSocket(SOCK_DGRAM, 0);
    int p = PortOf(probe);
    close(probe);
    CSocketServer::StartAutoBind(p);
    auto report = net.sink.WaitFor(WM_MAINWND_CB, UdpOkCb, 2000);
    if (report) port = p;
    net.sink.Clear();
  }
  ASSERT_NE(port, 0);
  struct Case {
    std::string text;
    size_t size;
    int32_t seat;
  };
  const Case cases[] = {
      {"vudaze udp client 1", 232, 0},
      // Not MAC texts: answered without a seat and never looked up.
      {"'; DROP TABLE seat_record; --", 236, 0},
      {"", 236, 0},                         // a machine without an address
      {"00-1A-2B-3C-4D-5E-6F-70", 236, 0},  // an eight-byte address
      {"00-1A-2B-3C-4D-5E", 236, 12},
      {"00-1A-2B-3C-4D-5F", 236, 0},
  };
  for (const auto& c : cases) {
    auto reply = AskDiscovery(port, c.text);
    ASSERT_TRUE(reply) << c.text;
    EXPECT_EQ(reply->from, "127.0.0.1") << "answered from the address it arrived on";
    ASSERT_EQ(reply->bytes.size(), c.size) << c.text;
    std::string marker(reinterpret_cast<const char*>(reply->bytes.data()));
    EXPECT_EQ(marker, "vudaze udp server 1");
    EXPECT_EQ(wire::TextFromWire(std::string(reinterpret_cast<const char*>(reply->bytes.data()) + 32)), "王老师");
    EXPECT_EQ(wire::TextFromWire(std::string(reinterpret_cast<const char*>(reply->bytes.data()) + 132)),
              "期中口语考试");
    if (c.size == 236) {
      EXPECT_EQ(I32(reply->bytes, 232), c.seat) << c.text;
    }
  }
  // A datagram longer than any student's gets no answer, and the discovery
  // thread goes on.
  EXPECT_FALSE(AskDiscovery(port, std::string(40, 'A'), 300));
  EXPECT_TRUE(AskDiscovery(port, "vudaze udp client 1"));
}

// The discovery lines among lines: how many, and whether one told a count
// of lines held back.
int DiscoveryCount(testsupport::LogLines& lines) { return lines.Count("discovery datagram"); }
bool DiscoveryHeldTold(testsupport::LogLines& lines) {
  for (const std::string& line : lines.Lines()) {
    if (line.find("discovery datagram") != std::string::npos &&
        line.find(" such datagrams not logged)") != std::string::npos)
      return true;
  }
  return false;
}

// Anyone on the network may flood the discovery port with datagrams it
// cannot use: they cost the log a line a second, the count of the others
// is told, and a student's datagram after the flood is still answered.
TEST(ClassroomDiscovery, AFloodOfUnusableDatagramsCostsTheLogALineASecond) {
  NetServer net(false);
  int port = 0;
  for (int tries = 0; tries < 10 && port == 0; ++tries) {
    int probe = BoundSocket(SOCK_DGRAM, 0);
    int p = PortOf(probe);
    close(probe);
    CSocketServer::StartAutoBind(p);
    auto report = net.sink.WaitFor(WM_MAINWND_CB, UdpOkCb, 2000);
    if (report) port = p;
    net.sink.Clear();
  }
  ASSERT_NE(port, 0);
  testsupport::LogLines lines;
  const auto startedAt = std::chrono::steady_clock::now();
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string noMac = "no address here", tooLong(300, 'A');
  long sent = 0;
  // Bursts until a line has told what it held back, which takes a second
  // at least.
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    for (int i = 0; i < 200; ++i) {
      for (const std::string* text : {&noMac, &tooLong}) {
        sendto(fd, text->data(), text->size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++sent;
      }
    }
    return DiscoveryHeldTold(lines);
  }));
  close(fd);
  // The flood's last datagrams may still fill the socket's buffer: the
  // student asks again, as the student client does.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return AskDiscovery(port, "00-1A-2B-3C-4D-5E", 1000).has_value(); }))
      << "a student is not answered after the flood";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
  EXPECT_LE(DiscoveryCount(lines), static_cast<int>(seconds) + 2) << sent << " datagrams sent in " << seconds << " s";
  EXPECT_GT(sent, 10 * (static_cast<long>(seconds) + 2));
}

TEST(ClassroomDiscovery, WakeUpGoesOutFromEveryLocalAddress) {
  int listener = BoundSocket(SOCK_DGRAM, 0);
  int port = PortOf(listener);
  CSocketServer::Init();  // the network keeps the wake-up target
  SetWakeUpTarget("127.0.0.1", port, [] { return std::vector<std::string>{"127.0.0.1", "127.0.0.2"}; });
  BroadCastUdpStart();
  std::vector<std::string> senders;
  for (int i = 0; i < 2; ++i) {
    pollfd p{listener, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, testsupport::kPatienceMs), 0);
    char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(listener, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "start");
    char ip[32];
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    senders.push_back(ip);
  }
  close(listener);
  CSocketServer::Destroy();
  std::sort(senders.begin(), senders.end());
  EXPECT_EQ(senders, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
}

}  // namespace
