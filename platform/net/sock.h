// TCP and UDP sockets, readiness waits and the peer-process lookup that the
// console's classroom network needs. Descriptors are plain ints; -1 is none.
//
// Sends never raise SIGPIPE. A thread blocked in Accept or Recv is woken by
// Shutdown (close alone does not wake it on Linux), so stop a socket with
// Shutdown, then Close it once its users are gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace net {

constexpr int kNoSocket = -1;

// errno of the last failed call of this thread, and its text.
int LastError();
std::string ErrorText(int err);
// Sets what LastError answers (for the other modules of this layer).
void SetLastError(int err);

int TcpSocket();
int UdpSocket();

bool SetReuseAddress(int fd);
bool SetBroadcast(int fd);
// Makes RecvDatagram report the local address each datagram arrived on.
bool SetPacketInfo(int fd);
bool SetSendTimeout(int fd, int ms);
// Accept on a non-blocking listening socket answers -1 with EAGAIN at once
// when no connection waits; the accepted sockets still block.
bool SetNonBlocking(int fd);
bool SetRecvTimeout(int fd, int ms);
// A TCP connection whose peer vanished (a pulled cable, a sleeping machine)
// is failed once the peer has been silent for idleSeconds and then answered
// none of probes probes sent intervalSeconds apart; the same bound holds
// while sent data waits unacknowledged, when keep-alive probes are not sent.
bool SetKeepAlive(int fd, int idleSeconds, int intervalSeconds, int probes);

// ip "" or "0.0.0.0" binds every local address. False for an address that
// is not dotted IPv4 text.
bool Bind(int fd, const std::string& ip, int port);
bool Listen(int fd);
// The accepted descriptor, or -1 (also when the socket was shut down).
int Accept(int fd, std::string* peerIp = nullptr, int* peerPort = nullptr);
bool Connect(int fd, const std::string& ip, int port);
// Connect, given up with ETIMEDOUT once the peer has not answered for ms
// (a peer whose link drops everything is otherwise waited for as long as
// the kernel retries, about two minutes). The socket keeps its blocking mode.
bool ConnectWithin(int fd, const std::string& ip, int port, int ms);
int LocalPort(int fd);

// One send call: bytes sent, or -1.
long Send(int fd, const void* data, size_t size);
// Sends until everything is out: size, or -1 on an error.
long SendAll(int fd, const void* data, size_t size);
// As SendAll, but gives up (-1, LastError ETIMEDOUT) once the connection
// has not moved for stallMs: no byte went into the socket and, on a TCP
// socket, none of the bytes queued in it was acknowledged by the peer. A
// peer that takes bytes slowly but steadily never stalls it, however long
// the whole takes. What was sent before a stall stays sent: the stream is
// then broken off mid-message.
// It also ends at once, with bytes still to go, once the peer of a TCP
// connection has closed it (EPIPE): no peer of this system closes only its
// sending half, so it reads nothing more, and whatever the kernel still
// takes into the socket after that is no progress. giveUp, when given, is
// asked before each write and while the send waits (every 100 ms at most):
// true ends the send (ECANCELED), for a caller that learns by other means
// that the peer is done with the stream; it is asked before the look at the
// peer's close, so a caller's reason found together with a close wins.
long SendAllWithin(int fd, const void* data, size_t size, int stallMs, const std::function<bool()>& giveUp = {});
// One send that never waits: bytes sent, 0 when the socket's buffer is full,
// -1 on an error.
long SendWithoutWaiting(int fd, const void* data, size_t size);
// One receive: bytes received, 0 when the peer closed, -1 on an error.
long Recv(int fd, void* data, size_t size);
// What RecvWithoutWaiting answers when nothing has arrived yet.
constexpr long kNothingYet = -2;
// One receive that never waits: bytes received, 0 when the peer closed, -1
// on an error, kNothingYet when nothing is there.
long RecvWithoutWaiting(int fd, void* data, size_t size);
// Receives until size bytes are in: size, or -1 on an error or a close.
long RecvFull(int fd, void* data, size_t size);
// True when fd becomes readable within ms (-1 = no limit).
bool WaitReadable(int fd, int ms);

// Bytes handed to the TCP socket fd that its peer has not acknowledged yet
// (they are still on their way); -1 on an error.
long UnsentBytes(int fd);
// How the peer has left a TCP connection that this side still holds open:
// not at all, by an orderly close (everything it sent came before it), or
// by a reset (it dropped what it had not read) or a failed connection.
enum class PeerEnd { kOpen, kClosed, kReset };
// kReset also when fd cannot tell (it is no connected TCP socket).
PeerEnd PeerEndOf(int fd);
// The connection's close resets it: bytes not yet sent are dropped instead
// of going on after the close.
bool DropUnsentOnClose(int fd);

void Shutdown(int fd);
void Close(int fd);

struct Datagram {
  std::vector<uint8_t> data;
  std::string fromIp;
  int fromPort = 0;
  std::string localIp;     // where it arrived; "" unless SetPacketInfo was set
  bool truncated = false;  // it was longer than maxSize and lost its tail
};
// Receives one datagram of at most maxSize bytes (a longer one is cut and
// marked truncated).
// False when the socket was shut down or failed.
bool RecvDatagram(int fd, size_t maxSize, Datagram* out);
// Sends one datagram; fromIp, when given, is the source address it leaves
// with (the socket need not be bound to it). Bytes sent, or -1.
long SendDatagram(int fd, const void* data, size_t size, const std::string& toIp, int toPort,
                  const std::string& fromIp = "");

// Whether ip (dotted IPv4 text) lies in the loopback network 127.0.0.0/8.
bool IsLoopbackIp(const std::string& ip);

// For a TCP connection over loopback: the id of the process that holds the
// other end, 0 when it cannot be told.
uint32_t PeerProcessId(int fd);
// Whether process pid holds the socket listening on ip:port (TCP). A child
// it forked may hold the same socket for a while; the answer is about pid.
bool ListensOn(uint32_t pid, const std::string& ip, int port);

// Readiness of many descriptors for one thread (epoll), with a wake-up that
// any thread may raise.
class Poller {
 public:
  static constexpr uint64_t kWakeKey = ~0ull;

  struct Event {
    uint64_t key = 0;
    bool readable = false;  // also set for a hang-up or an error, which a read reports
    bool writable = false;
  };

  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool Ok() const { return epfd_ >= 0 && wakefd_ >= 0; }
  // Watches fd for input (and hang-ups) under key.
  bool Add(int fd, uint64_t key);
  // Watches fd, added under key, also for room to write, or no longer.
  bool WatchWritable(int fd, uint64_t key, bool on);
  void Remove(int fd);
  // Ready descriptors (key kWakeKey after Wake); empty after a time-out.
  std::vector<Event> Wait(int timeoutMs);
  void Wake();

 private:
  int epfd_ = -1;
  int wakefd_ = -1;
};

}  // namespace net
