/*
 * Drives CPing mostly through a scripted socket, so that a test chooses the replies, losses and
 * failures. A request goes out through SendTo, which records its bytes and queues the datagrams
 * that the reply script builds from them; WaitReadable and Receive then hand these back in order.
 * CPing owns the socket, while the test keeps a raw pointer to set the script and inspect what was
 * sent. The checksum and the name lookup are tested without any socket traffic, and the last test
 * pings the real loopback address.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "teacher/foundation/ping.h"

namespace {

// Takes the low byte first whatever the machine's own order: the bytes 34 12 give 0x1234.
uint16_t Le16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// A socket that never touches the network: it records what is sent and
// answers from a script of replies built from the last request.
class ScriptedSocket : public net::IcmpSocket {
 public:
  using Reply = std::function<std::vector<net::IcmpDatagram>(const std::vector<uint8_t>& request)>;

  bool openOk = true;
  bool sendOk = true;
  bool raw = true;
  Reply reply;  // datagrams to deliver after each request
  std::vector<std::vector<uint8_t>> sent;

  bool Open() override { return openOk; }
  bool IsRaw() const override { return raw; }
  int LastError() const override { return 0; }
  // The address is ignored. A refused send returns before it is recorded, so sent holds accepted
  // requests only.
  bool SendTo(uint32_t, const uint8_t* data, size_t length) override {
    if (!sendOk) return false;
    sent.emplace_back(data, data + length);
    // Calling an empty std::function would throw, so without a script the request simply gets no
    // answer.
    if (reply) {
      for (auto& d : reply(sent.back())) pending.push_back(d);
    }
    return true;
  }
  // With nothing queued it sleeps a tenth of the time asked and reports a time-out: 300 ms costs
  // 30 ms.
  int WaitReadable(int timeoutMs) override {
    if (!pending.empty()) return 1;
    ::usleep(static_cast<useconds_t>(timeoutMs) * 1000 / 10);  // keep lost requests quick in wall time
    return 0;
  }
  bool Receive(net::IcmpDatagram& out) override {
    if (pending.empty()) return false;
    out = pending.front();
    pending.pop_front();
    return true;
  }

 private:
  // Datagrams left unread stay queued and are met first by the next request.
  std::deque<net::IcmpDatagram> pending;
};

// An echo reply to a request as a raw socket would read it: a 20-byte IP
// header with TTL 64, then the request turned into a reply.
net::IcmpDatagram RawEcho(const std::vector<uint8_t>& request, int idDelta = 0, int seqDelta = 0, uint8_t type = 0) {
  net::IcmpDatagram d;
  d.hasIpHeader = true;
  d.bytes.assign(20, 0);
  // 0x45 means IP version 4 and a header of 5 words, 5 * 4 = 20 bytes, which places the start of
  // the ICMP message.
  d.bytes[0] = 0x45;
  d.bytes[8] = 64;
  std::vector<uint8_t> icmp = request;
  // The checksum is carried over from the request and not recomputed for the changed fields.
  icmp[0] = type;
  const uint16_t id = static_cast<uint16_t>(Le16(&icmp[4]) + idDelta);
  // The cast wraps to 16 bits, so sequence 0 with a delta of -1 becomes 65535.
  const uint16_t seq = static_cast<uint16_t>(Le16(&icmp[6]) + seqDelta);
  icmp[4] = id & 0xff;
  icmp[5] = id >> 8;
  icmp[6] = seq & 0xff;
  icmp[7] = seq >> 8;
  d.bytes.insert(d.bytes.end(), icmp.begin(), icmp.end());
  return d;
}

// The pointer left in keep does not own the socket: it is valid only as long as the CPing that
// takes the returned object.
std::unique_ptr<ScriptedSocket> Scripted(ScriptedSocket** keep) {
  auto socket = std::make_unique<ScriptedSocket>();
  *keep = socket.get();
  return socket;
}

TEST(CPingChecksum, Rfc1071Sum) {
  // The example of RFC 1071 section 3: the one's complement sum of these
  // words is ddf2 (in the bytes' own order), so the checksum is 220d.
  const uint8_t data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // Read low byte first, the words are 0100 + 03f2 + f5f4 + f7f6 = 1f2dc; the carry is added back
  // to give f2dd, and the complement is 0d22.
  EXPECT_EQ(CPing::CalCheckSum(data, sizeof data), static_cast<uint16_t>(~0xf2ddu & 0xffff));
  // A message with its checksum in place sums to zero.
  uint8_t message[44] = {8, 0, 0, 0, 0x34, 0x12, 1, 0, 9, 9, 9, 9};
  // Taken while the two checksum bytes are still zero; they are filled in low byte first
  // afterwards.
  const uint16_t sum = CPing::CalCheckSum(message, sizeof message);
  message[2] = sum & 0xff;
  message[3] = sum >> 8;
  EXPECT_EQ(CPing::CalCheckSum(message, sizeof message), 0);
  const uint8_t odd[] = {0x01, 0x02, 0x03};
  // The lone last byte counts as the low half of a word: 0201 + 0003 = 0204, complement fdfb.
  EXPECT_EQ(CPing::CalCheckSum(odd, 3), static_cast<uint16_t>(~(0x0201 + 0x03) & 0xffff));
}

TEST(CPingRequests, LayoutOfTheEchoRequest) {
  ScriptedSocket* socket;
  CPing ping(Scripted(&socket));
  socket->reply = [](const std::vector<uint8_t>& r) { return std::vector<net::IcmpDatagram>{RawEcho(r)}; };
  PingReply reply;
  const uint32_t before = CPing::GetTickCountMs();
  ASSERT_EQ(ping.PingCore(0x0100007f, &reply, 1000), 1);
  ASSERT_EQ(socket->sent.size(), 1u);
  const std::vector<uint8_t>& r = socket->sent[0];
  // 8 bytes of ICMP header, 4 of time stamp and 32 of zeros; the data count in the reply covers
  // the 32 alone.
  ASSERT_EQ(r.size(), 44u);
  EXPECT_EQ(r[0], 8);
  EXPECT_EQ(r[1], 0);
  // The identifier field has 16 bits, so a process id of 70000 would be sent as 4464.
  EXPECT_EQ(Le16(&r[4]), static_cast<uint16_t>(::getpid()));
  EXPECT_EQ(Le16(&r[6]), reply.m_wSequence);
  uint32_t stamp;
  std::memcpy(&stamp, &r[8], 4);
  EXPECT_GE(stamp, before);
  for (size_t i = 12; i < 44; ++i) EXPECT_EQ(r[i], 0) << i;
  EXPECT_EQ(CPing::CalCheckSum(r.data(), r.size()), 0);
  EXPECT_EQ(reply.m_dwDataBytes, 32u);
  EXPECT_EQ(reply.m_dwTtl, 64u);
  EXPECT_LT(reply.m_dwRoundTripTime, 1000u);
}

TEST(CPingRequests, SequenceRisesByOneOverAllObjects) {
  ScriptedSocket* a;
  ScriptedSocket* b;
  CPing first(Scripted(&a));
  CPing second(Scripted(&b));
  for (auto* s : {a, b}) {
    s->reply = [](const std::vector<uint8_t>& r) { return std::vector<net::IcmpDatagram>{RawEcho(r)}; };
  }
  PingReply r1, r2, r3;
  first.PingCore(1, &r1, 500);
  second.PingCore(1, &r2, 500);
  first.PingCore(1, &r3, 500);
  // Subtracting in 16 bits keeps the check true across the wrap: 0 after 65535 still gives 1.
  EXPECT_EQ(static_cast<uint16_t>(r2.m_wSequence - r1.m_wSequence), 1);
  EXPECT_EQ(static_cast<uint16_t>(r3.m_wSequence - r2.m_wSequence), 1);
}

TEST(CPingRequests, OtherDatagramsAreSkippedUntilTheRightReply) {
  ScriptedSocket* socket;
  CPing ping(Scripted(&socket));
  // The five datagrams are queued at once, so PingCore has to read past four to reach its answer.
  // The third agrees in identifier and sequence and differs by type alone.
  socket->reply = [](const std::vector<uint8_t>& r) {
    return std::vector<net::IcmpDatagram>{
        RawEcho(r, /*idDelta=*/1),                 // another process's reply
        RawEcho(r, 0, /*seqDelta=*/-1),            // a late reply to an earlier request
        RawEcho(r, 0, 0, /*type=*/8),              // our own request seen on loopback
        net::IcmpDatagram{{0x45, 0, 0}, true, 0},  // too short to hold a message
        RawEcho(r),
    };
  };
  PingReply reply;
  EXPECT_EQ(ping.PingCore(1, &reply, 1000), 1);
  EXPECT_LT(reply.m_dwRoundTripTime, 1000u);
}

TEST(CPingRequests, DatagramSocketMatchesBySequenceAlone) {
  ScriptedSocket* socket;
  CPing ping(Scripted(&socket));
  socket->raw = false;
  socket->reply = [](const std::vector<uint8_t>& r) {
    net::IcmpDatagram d = RawEcho(r, /*idDelta=*/77);  // the kernel's identifier
    // Without the IP header the TTL has to come from the datagram's own field; 63 tells it apart
    // from the 64 that RawEcho writes.
    d.bytes.erase(d.bytes.begin(), d.bytes.begin() + 20);
    d.hasIpHeader = false;
    d.ttl = 63;
    return std::vector<net::IcmpDatagram>{d};
  };
  PingReply reply;
  EXPECT_EQ(ping.PingCore(1, &reply, 1000), 1);
  EXPECT_EQ(reply.m_dwTtl, 63u);
  EXPECT_EQ(reply.m_dwDataBytes, 32u);
}

TEST(CPingTimeouts, ALostRequestCountsTheWholeTimeout) {
  ScriptedSocket* socket;
  CPing ping(Scripted(&socket));
  socket->reply = [](const std::vector<uint8_t>& r) {
    return std::vector<net::IcmpDatagram>{RawEcho(r, 0, -1)};  // only a stale reply
  };
  PingReply reply;
  EXPECT_EQ(ping.PingCore(1, &reply, 300), 0);
  EXPECT_EQ(reply.m_dwRoundTripTime, 300u);
  // Three losses average (300 + 300 + 300) / 3 = 300.
  EXPECT_EQ(ping.Ping("127.0.0.1", 3, 300), 300);
}

TEST(CPingTimeouts, OneLostOfThreeAveragesWithTheTimeout) {
  ScriptedSocket* socket;
  CPing ping(Scripted(&socket));
  int request = 0;
  socket->reply = [&](const std::vector<uint8_t>& r) {
    ++request;
    if (request == 2) return std::vector<net::IcmpDatagram>{};
    return std::vector<net::IcmpDatagram>{RawEcho(r)};
  };
  // The answered requests take (almost) no time, so the average is about
  // one third of the time-out.
  const int average = ping.Ping("10.0.0.1", 3, 600);
  // (0 + 600 + 0) / 3 = 200; the upper bound leaves about 30 ms in total for the two answered
  // requests.
  EXPECT_GE(average, 200);
  EXPECT_LE(average, 210);
}

TEST(CPingTimeouts, NoUsableSocketOrAddressGivesTheTimeoutNeverZero) {
  auto failing = std::make_unique<ScriptedSocket>();
  // Set before the move, because the result of opening is already asked for right after
  // construction.
  failing->openOk = false;
  CPing unopened(std::move(failing));
  EXPECT_FALSE(unopened.IsInitSucc());
  EXPECT_EQ(unopened.Ping("127.0.0.1", 3, 1000), 1000);
  PingReply untouched;
  untouched.m_dwRoundTripTime = 5;
  // Without an open socket PingCore leaves the caller's reply as it was.
  EXPECT_EQ(unopened.PingCore(1, &untouched, 1000), 0);
  EXPECT_EQ(untouched.m_dwRoundTripTime, 5u);

  CPing nullSocket(nullptr);
  EXPECT_EQ(nullSocket.Ping("127.0.0.1", 1, 700), 700);

  ScriptedSocket* working;
  CPing ping(Scripted(&working));
  EXPECT_EQ(ping.Ping("", 3, 1000), 1000);
  // With no requests there is nothing to average, and the time-out is the answer.
  EXPECT_EQ(ping.Ping("127.0.0.1", 0, 1000), 1000);
  EXPECT_EQ(ping.Ping("no-such-host.invalid", 3, 1000), 1000);
  EXPECT_TRUE(working->sent.empty());

  working->sendOk = false;
  EXPECT_EQ(ping.Ping("127.0.0.1", 2, 800), 800);
}

TEST(CPingHosts, ResolvesNamesAndLeavesTheTableAloneForUnknownOnes) {
  CPing ping(nullptr);
  char ips[CPing::kMaxHostIps][CPing::kHostIpSlot];
  std::strcpy(ips[0], "untouched");
  // Starting from -1 shows that the 0 below was really written.
  int count = -1;
  // The return value is 1 for a failed lookup as well, so a caller has to look at count.
  EXPECT_EQ(ping.GetHostIps("no-such-host.invalid", ips, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_STREQ(ips[0], "untouched");

  EXPECT_EQ(ping.GetHostIps("127.0.0.1", ips, &count), 1);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(ips[0], "127.0.0.1");
}

TEST(CPingLoopback, EchoFrom127001) {
  CPing ping;
  if (!ping.IsInitSucc()) {
    GTEST_SKIP() << "no ICMP socket may be opened here";
  }
  PingReply reply;
  ASSERT_EQ(ping.PingCore(0x0100007f, &reply, 2000), 1);  // 127.0.0.1 in network order
  EXPECT_LT(reply.m_dwRoundTripTime, 2000u);
  EXPECT_EQ(reply.m_dwDataBytes, 32u);
  EXPECT_GT(reply.m_dwTtl, 0u);
  // Three lost requests would average exactly 2000, so a lower value means that at least one was
  // answered.
  EXPECT_LT(ping.Ping("127.0.0.1", 3, 2000), 2000);
}

}  // namespace
