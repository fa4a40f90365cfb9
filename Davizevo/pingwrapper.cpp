/*
 * Pings one host from a background thread and calls a wake-up function after each ninth attempt.
 * Init stores the host and Start runs PingLoop, which copies host, socket factory, clock and pause
 * under lock_ once, so changes made after that do not reach a running loop; the wake-up is read
 * anew each time. An attempt is one PingCore call, stretched by PaceFrom to the minimum length.
 * Owner and loop share running_: Stop clears it and wakes the pauses, and the destructor joins the
 * thread.
 */
#include "Davizevo/pingwrapper.h"

#include <chrono>
#include <cstdio>

#include "platform/win/window.h"

namespace {

uint32_t MillisecondClock() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PutLE16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xff);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  // Pairs are read low byte first and PutLE16 stores the result the same way. The ones' complement
  // sum allows this: the bytes come out as they would in network order.
  for (size_t i = 0; i + 1 < size; i += 2) sum += static_cast<uint32_t>(data[i] | (data[i + 1] << 8));
  if (size % 2 == 1) sum += data[size - 1];
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t sendTime) {
  // 8 bytes of ICMP header and 36 of payload; the payload begins with the send time and is
  // otherwise zero.
  std::vector<uint8_t> b(44, 0);
  b[0] = 8;
  b[1] = 0;
  PutLE16(b, 4, identifier);
  PutLE16(b, 6, sequence);
  for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<uint8_t>(sendTime >> (8 * i));
  // Computed last, while bytes 2 and 3 are still zero. With identifier 1, sequence 1 and time 0
  // the words add up to 0x000a, so 0xfff5 is stored as f5 ff.
  PutLE16(b, 2, InternetChecksum(b.data(), b.size()));
  return b;
}

CPingWrapper::CPingWrapper()
    : factory_([] { return std::make_unique<net::IcmpSocket>(); }),
      now_([] { return std::chrono::steady_clock::now(); }),
      pause_([this](int ms) { SleepWhileRunning(ms); }) {}

CPingWrapper::~CPingWrapper() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

CPingWrapper& CPingWrapper::GetInstance() {
  static CPingWrapper instance;
  return instance;
}

bool CPingWrapper::Init(const char* host) {
  MutexLock guard(lock_);
  // A second call keeps the first host and returns true until Cleanup; a null host changes
  // nothing.
  if (host == nullptr || initialised_) return initialised_;
  host_ = host;
  initialised_ = true;
  return true;
}

void CPingWrapper::SetWakeUp(std::function<void()> wakeUp) {
  MutexLock guard(lock_);
  wakeUp_ = std::move(wakeUp);
}

void CPingWrapper::SetSocketFactory(SocketFactory factory) {
  MutexLock guard(lock_);
  factory_ = std::move(factory);
}

void CPingWrapper::SetPacing(Clock now, Pause pause) {
  MutexLock guard(lock_);
  now_ = std::move(now);
  pause_ = std::move(pause);
}

void CPingWrapper::Start() {
  if (running_.exchange(true)) return;
  if (thread_.joinable()) thread_.join();
  thread_ = std::thread([this] { PingLoop(); });
}

void CPingWrapper::Stop() {
  {
    // Cleared under sleepLock_ so that the change cannot fall between the check and the wait in
    // SleepWhileRunning, which would then miss the notification.
    MutexLock guard(sleepLock_);
    running_ = false;
  }
  stopped_.NotifyAll();
}

void CPingWrapper::Cleanup() {
  MutexLock guard(lock_);
  host_.clear();
  initialised_ = false;
}

bool CPingWrapper::SleepWhileRunning(int ms) {
  MutexLock guard(sleepLock_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (running_ && stopped_.WaitUntil(sleepLock_, deadline)) {
  }
  return running_;
}

void CPingWrapper::PingLoop() {
  std::string host;
  SocketFactory factory;
  Clock now;
  Pause pause;
  {
    MutexLock guard(lock_);
    host = host_;
    factory = factory_;
    now = now_;
    pause = pause_;
  }
  uint32_t address = 0;
  while (running_) {
    std::vector<std::string> found = net::ResolveIPv4(host);
    if (!found.empty() && net::ParseIPv4(found.front(), &address)) break;
    std::fprintf(stderr, "An error occured in gethostbyname operation: WSAGetLastError () = %d\n", 11001);
    std::fprintf(stderr, "Unable to resolve hostname\n");
    SleepWhileRunning(kResolveRetryMs);
  }
  std::unique_ptr<net::IcmpSocket> socket = factory();
  bool ready = socket != nullptr && socket->Open();
  int count = 0;
  while (running_) {
    const auto began = now();
    PingCore(socket.get(), ready, address);
    PaceFrom(now, pause, began);
    ++attempts_;
    // The count reaches 9 here and starts again from 0.
    if (++count > 8) {
      count = 0;
      std::function<void()> wake;
      {
        MutexLock guard(lock_);
        // Copied so that the function runs without lock_ held and may itself call the setters.
        wake = wakeUp_;
      }
      if (wake) wake();
    }
  }
}

void CPingWrapper::PaceFrom(const Clock& now, const Pause& pause, std::chrono::steady_clock::time_point began) {
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(now() - began);
  // An attempt that took 30 ms is followed by a pause of 970 ms; one of 1000 ms or more by none.
  int left = kAttemptPaceMs - static_cast<int>(spent.count());
  if (left > 0 && running_) pause(left);
}

bool CPingWrapper::PingCore(net::IcmpSocket* socket, bool ready, uint32_t address) {
  const auto began = std::chrono::steady_clock::now();
  if (!ready) return false;
  const uint16_t identifier = static_cast<uint16_t>(GetCurrentProcessId() & 0xffff);
  const uint16_t sequence = ++sequence_;
  std::vector<uint8_t> request = BuildEchoRequest(identifier, sequence, MillisecondClock());
  if (!socket->SendTo(address, request.data(), request.size())) return false;
  while (running_) {
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // Checked before each wait of at most 100 ms, so that a stream of unrelated datagrams cannot
    // hold the attempt open.
    if (spent.count() >= kReplyTimeoutMs) return true;
    int waited = socket->WaitReadable(100);
    if (waited < 0) return true;
    if (waited == 0) continue;
    net::IcmpDatagram datagram;
    if (!socket->Receive(datagram)) continue;
    // The low half of the first IP byte gives the header length in 32-bit words: 0x45 means 5 * 4
    // = 20 bytes to skip.
    size_t skip = datagram.hasIpHeader && !datagram.bytes.empty() ? (datagram.bytes[0] & 0x0f) * 4u : 0u;
    // The reads up to icmp + 7 below need the whole 8-byte ICMP header.
    if (datagram.bytes.size() < skip + 8) continue;
    const uint8_t* icmp = datagram.bytes.data() + skip;
    uint16_t id = GetLE16(icmp + 4);
    uint16_t seq = GetLE16(icmp + 6);
    // Type 0 is an echo reply. On a socket that is not raw the sequence alone has to match.
    if (icmp[0] == 0 && (!socket->IsRaw() || id == identifier) && seq == sequence) return true;
    if (socket->IsRaw() && id != 0 && id != identifier) return true;
  }
  return true;
}
