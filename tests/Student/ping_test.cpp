// The reachability ping: which datagrams end the wait for an echo reply.
// A raw socket sees every ICMP datagram of the machine, so a reply counts
// only when it comes from the pinged host with this program's identifier
// and the sequence just sent; on a datagram socket the system fills in its
// own identifier and the sequence alone decides.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "Student/probeserver.h"
#include "platform/net/icmp.h"
#include "platform/win/window.h"

namespace {

uint32_t Address(const char* dotted) {
  uint32_t a = 0;
  EXPECT_TRUE(net::ParseIPv4(dotted, &a));
  return a;
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// What a datagram looks like, made from the request that was sent.
struct Answer {
  uint8_t type = 0;       // 0 echo reply, 8 echo request
  int idDelta = 0;        // added to the request's identifier
  int seqDelta = 0;       // added to the request's sequence
  const char* from = "";  // sender; "" for the pinged host
};

// A socket whose reads are answers to the request it was given.
class ScriptedSocket : public net::IcmpSocket {
 public:
  ScriptedSocket(bool raw, std::vector<Answer> answers) : raw_(raw), answers_(std::move(answers)) {}
  bool Open() override { return true; }
  bool IsRaw() const override { return raw_; }
  int LastError() const override { return 0; }
  bool SendTo(uint32_t address, const uint8_t* data, size_t length) override {
    to_ = address;
    request.assign(data, data + length);
    for (const Answer& a : answers_) pending_.push_back(Datagram(a));
    return true;
  }
  int WaitReadable(int) override { return pending_.empty() ? 0 : 1; }
  bool Receive(net::IcmpDatagram& out) override {
    if (pending_.empty()) return false;
    out = pending_.front();
    pending_.pop_front();
    return true;
  }
  std::vector<uint8_t> request;

 private:
  net::IcmpDatagram Datagram(const Answer& a) const {
    std::vector<uint8_t> icmp = request;
    icmp[0] = a.type;
    const uint16_t id = static_cast<uint16_t>(Get16(&request[4]) + a.idDelta);
    const uint16_t seq = static_cast<uint16_t>(Get16(&request[6]) + a.seqDelta);
    icmp[4] = static_cast<uint8_t>(id & 0xFF);
    icmp[5] = static_cast<uint8_t>(id >> 8);
    icmp[6] = static_cast<uint8_t>(seq & 0xFF);
    icmp[7] = static_cast<uint8_t>(seq >> 8);
    net::IcmpDatagram d;
    d.hasIpHeader = raw_;
    if (raw_) {
      std::vector<uint8_t> ip(20, 0);
      ip[0] = 0x45;
      ip[8] = 64;
      ip[9] = 1;
      const uint32_t from = *a.from ? Address(a.from) : to_;
      std::memcpy(&ip[12], &from, 4);
      d.bytes = ip;
    }
    d.bytes.insert(d.bytes.end(), icmp.begin(), icmp.end());
    return d;
  }
  bool raw_;
  std::vector<Answer> answers_;
  std::deque<net::IcmpDatagram> pending_;
  uint32_t to_ = 0;
};

struct PingCase {
  const char* what;
  bool raw;
  std::vector<Answer> answers;
  bool reached;
};

TEST(ReachabilityPing, OnlyTheReplyToThisRequestCounts) {
  const PingCase cases[] = {
      {"the reply", true, {{0, 0, 0, ""}}, true},
      {"another program's reply of the same sequence", true, {{0, 1, 0, ""}}, false},
      {"a reply from another host", true, {{0, 0, 0, "10.9.8.7"}}, false},
      {"our own request seen on the loopback", true, {{8, 0, 0, ""}}, false},
      {"a late reply to the request before", true, {{0, 0, -1, ""}}, false},
      {"strangers first, then the reply", true, {{0, 7, 0, ""}, {8, 0, 0, ""}, {0, 0, 0, ""}}, true},
      {"a datagram socket's reply, the system's identifier in it", false, {{0, 5, 0, ""}}, true},
      {"a datagram socket's reply to the request before", false, {{0, 5, -1, ""}}, false},
  };
  for (const PingCase& c : cases) {
    ScriptedSocket socket(c.raw, c.answers);
    EXPECT_EQ(PingOn(socket, Address("192.0.2.10"), 300), c.reached) << c.what;
    ASSERT_EQ(socket.request.size(), 44u) << c.what;
    EXPECT_EQ(socket.request[0], 8) << c.what;
    // The request carries this program's identifier, not a constant.
    EXPECT_EQ(Get16(&socket.request[4]), static_cast<uint16_t>(::GetCurrentProcessId() & 0xFFFF)) << c.what;
  }
}

}  // namespace
