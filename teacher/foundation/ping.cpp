/*
 * Measures network round trips with ICMP echo requests. Ping parses the address text and calls
 * PingCore once per request; PingCore has FillRequest build the packet in m_szICMPData, sends it
 * and passes what arrives to ReadReply until one datagram matches or the time-out is up. The send
 * time travels inside the packet, so the round trip is worked out from the echoed stamp. The
 * constructors run InitPing, and unless it leaves m_bIsInitSucc at 1, no request is sent.
 */
#include "teacher/foundation/ping.h"

#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/win/window.h"

namespace {

// The longest single wait for a datagram, so that PingCore gets back to its time-out check.
constexpr int kWaitSliceMs = 100;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;
// The 8-byte ICMP header plus the 4-byte send time that FillRequest puts at offset 8.
constexpr size_t kIcmpHeaderAndStamp = 12;

// The next request's sequence number, shared by every CPing of the process;
// the first request carries 1.
uint16_t NextSequence() {
  static std::atomic<uint16_t> sequence{0};
  return ++sequence;
}

void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint16_t GetLe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t GetLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

int64_t WallClockMsSince1601() {
  // The offset cancels out in GetTickCountMs, which uses only the difference of two readings.
  constexpr int64_t kMsFrom1601To1970 = 11644473600000LL;
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + kMsFrom1601To1970;
}

int64_t MonotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CPing::CPing() : CPing(std::make_unique<net::IcmpSocket>()) {}

CPing::CPing(std::unique_ptr<net::IcmpSocket> socket) : m_socket(std::move(socket)) { InitPing(); }

CPing::~CPing() = default;

void CPing::InitPing() {
  LOG(INFO) << "construct of  CPing";
  m_processId = GetCurrentProcessId();
  if (!m_socket || !m_socket->Open()) {
    const int error = m_socket ? m_socket->LastError() : 0;
    LOG(INFO) << "WSASocket error！";
    LOG(INFO) << "wsa-getlasterror: " << error;
    LOG(INFO) << "getlasterror: " << error;
  } else {
    m_bIsInitSucc = 1;
    m_szICMPData.reset(new (std::nothrow) uint8_t[kRequestSize]);
    // The nothrow new yields null instead of throwing, so the success flag set above has to be
    // taken back here.
    if (!m_szICMPData) {
      m_bIsInitSucc = 0;
      LOG(INFO) << "m_szICMPData is NULL";
    } else {
      LOG(INFO) << "ping socket init success";
    }
  }
  LOG(INFO) << "construct ping finish ,m_bIsInitSucc is " << m_bIsInitSucc;
}

int CPing::GetHostIps(const std::string& host, char ips[][kHostIpSlot], int* count) {
  const std::vector<std::string> found = net::ResolveIPv4(host);
  int n = 0;
  for (const std::string& ip : found) {
    if (n == kMaxHostIps) {
      break;
    }
    std::strncpy(ips[n], ip.c_str(), kHostIpSlot - 1);
    // strncpy adds no terminator when the text fills the space it is given.
    ips[n][kHostIpSlot - 1] = '\0';
    ++n;
  }
  *count = n;
  return 1;
}

uint16_t CPing::CalCheckSum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    sum += GetLe16(data + i);
  }
  if (i < length) {
    sum += data[i];
  }
  // Folds the carries back into the low 16 bits. The second step is needed because the first can
  // carry again: 0x1ffff becomes 0x10000, then 0x10001, whose low half 0x0001 is kept.
  sum = (sum >> 16) + (sum & 0xffff);
  sum += sum >> 16;
  return static_cast<uint16_t>(~sum);
}

uint32_t CPing::GetTickCountMs() {
  struct Anchor {
    int64_t wallMs;
    int64_t tickMs;
  };
  // Set once, at the first call in the process. The result is the tick count at that moment plus
  // the wall time passed since; cut to 32 bits it wraps after about 49.7 days, so compare readings
  // by unsigned subtraction.
  static const Anchor anchor{WallClockMsSince1601(), MonotonicMs()};
  return static_cast<uint32_t>(WallClockMsSince1601() - anchor.wallMs + anchor.tickMs);
}

void CPing::FillRequest(uint16_t sequence, uint32_t sentAt) {
  uint8_t* request = m_szICMPData.get();
  std::memset(request, 0, kRequestSize);
  request[0] = kEchoRequest;
  request[1] = 0;
  PutLe16(request + 4, static_cast<uint16_t>(m_processId));
  PutLe16(request + 6, sequence);
  PutLe32(request + 8, sentAt);
  // Must come last: the sum covers the whole request, with its own field still zero from the
  // memset.
  PutLe16(request + 2, CalCheckSum(request, kRequestSize));
}

bool CPing::ReadReply(const net::IcmpDatagram& datagram, uint16_t sequence, uint32_t receivedAt,
                      PingReply* reply) const {
  const std::vector<uint8_t>& bytes = datagram.bytes;
  size_t headerLength = 0;
  if (datagram.hasIpHeader) {
    if (bytes.empty()) {
      return false;
    }
    // The low four bits of the first IP byte count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    headerLength = static_cast<size_t>(bytes[0] & 0x0f) * 4;
  }
  if (bytes.size() < headerLength + kIcmpHeaderAndStamp) {
    return false;
  }
  const uint8_t* icmp = bytes.data() + headerLength;
  // A datagram socket sees only its own replies and the kernel rewrites
  // their identifier, so only a raw socket checks it.
  if (datagram.hasIpHeader && GetLe16(icmp + 4) != static_cast<uint16_t>(m_processId)) {
    return false;
  }
  if (icmp[0] != kEchoReply || GetLe16(icmp + 6) != sequence) {
    return false;
  }
  reply->m_wSequence = sequence;
  reply->m_dwRoundTripTime = receivedAt - GetLe32(icmp + 8);
  // A full echo behind a 20-byte IP header has 64 bytes, which leaves 64 - 20 - 12 = 32.
  reply->m_dwDataBytes = static_cast<uint32_t>(bytes.size() - headerLength - kIcmpHeaderAndStamp);
  reply->m_dwTtl = datagram.hasIpHeader ? bytes[8] : static_cast<uint32_t>(datagram.ttl);
  return true;
}

int CPing::PingCore(uint32_t address, PingReply* reply, uint32_t timeoutMs) {
  if (m_bIsInitSucc == 0) {
    return 0;
  }
  const uint32_t sentAt = GetTickCountMs();
  const uint16_t sequence = NextSequence();
  FillRequest(sequence, sentAt);
  reply->m_wSequence = sequence;
  // Filled in before sending, so a failed send or a lost reply already reads as the whole
  // time-out, which Ping adds up without looking at the return value.
  reply->m_dwRoundTripTime = timeoutMs;
  reply->m_dwDataBytes = 0;
  reply->m_dwTtl = 0;
  if (!m_socket->SendTo(address, m_szICMPData.get(), kRequestSize)) {
    LOG(INFO) << "发送ICMP报文 sendto错误！";
    return 0;
  }
  while (true) {
    const int ready = m_socket->WaitReadable(kWaitSliceMs);
    if (ready < 0) {
      break;  // a broken socket gets no reply; count the whole time-out
    }
    if (ready == 1) {
      const uint32_t receivedAt = GetTickCountMs();
      net::IcmpDatagram datagram;
      if (m_socket->Receive(datagram) && ReadReply(datagram, sequence, receivedAt, reply)) {
        return 1;
      }
    }
    // Checked after each empty slice and each rejected datagram, so foreign traffic cannot keep
    // the loop going. With a time-out of 250 ms and nothing arriving, the loop ends after the
    // third slice, at about 300 ms.
    if (static_cast<uint32_t>(GetTickCountMs() - sentAt) >= timeoutMs) {
      break;
    }
  }
  LOG(INFO) << "超时！pPingReply->m_dwRoundTripTime: " << reply->m_dwRoundTripTime
            << ", WSAWaitForMultipleEvents::err=" << m_socket->LastError();
  return 0;
}

int CPing::Ping(const std::string& address, int count, uint32_t timeoutMs) {
  const int timeout = static_cast<int>(timeoutMs);
  uint32_t target = 0;
  if (address.empty() || count <= 0 || m_bIsInitSucc == 0 || !net::ParseIPv4(address, &target)) {
    return timeout;
  }
  PingReply reply;
  // 64 bits wide, so that many long time-outs do not overflow it. Round trips of 20 and 30 ms and
  // one loss at a time-out of 1000 give 1050 / 3 = 350.
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    PingCore(target, &reply, timeoutMs);
    sum += reply.m_dwRoundTripTime;
  }
  return static_cast<int>(sum / count);
}
