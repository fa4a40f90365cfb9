// How slowly a transfer of the file channel may move and keep its
// connection. A transfer that stops (no send or receive moves a byte for a
// stall window) is freed at once by its socket's time-outs; one that still
// moves must carry a floor of bytes in every floor window, so that a host
// trickling a byte now and then cannot hold a place for good.
//
// The slowest link the room knows is a sixteen-kilobit line whose queue
// holds seconds of bytes and drops what does not fit. TCP over it moves
// nothing for long spans while it is alive: its round trip swings with the
// queue (one to seven seconds), so its retransmission time-out grows to
// about twenty seconds, a segment lost at the end of a flight is sent again
// only then, and one lost once more waits twice as long again. A receive
// then waits a minute or more for its next byte. The stall window is longer
// than a time-out and its first back-off together; the floor window holds a
// whole stall and still the floor at a quarter of such a line, so the floor
// judges a slow link on its average, not on its holes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace classroom {

constexpr std::chrono::seconds kStallWindow{90};
constexpr std::chrono::seconds kFloorWindow{180};
// About half a kilobyte a second: a quarter of what a sixteen-kilobit link
// carries.
constexpr int64_t kFloorBytes = 96 * 1024;

// The bounds a transfer is judged by (tests shorten them).
struct TransferBounds {
  std::chrono::milliseconds stall = kStallWindow;
  std::chrono::milliseconds floorWindow = kFloorWindow;
};

// Why a transfer ended before its last byte.
enum class TransferCut {
  kNone,     // it moves
  kClosed,   // the peer closed the connection
  kReset,    // the peer reset it
  kStalled,  // nothing moved for a stall window
  kTooSlow,  // a floor window passed with less than the floor
  kFailed,   // the socket failed otherwise
};

// What the result n of a receive or send (with the socket's error when it
// is negative) says of the transfer: kNone when it moved bytes.
TransferCut CutOf(long n, int error);
// The cut in words for the console's log.
std::string DescribeCut(TransferCut cut, int error, const TransferBounds& bounds);

// Counts the bytes a transfer moves; false once a window passed with fewer
// than the floor (or all that was left at its start).
class ProgressWatch {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressWatch(int64_t left, Clock::duration window = kFloorWindow, Clock::time_point start = Clock::now())
      : left_(left), leftAtWindow_(left), window_(window), windowStart_(start) {}

  bool Moved(int64_t n, Clock::time_point now = Clock::now());
  // CutOf n, or kTooSlow when its bytes end a window under the floor.
  TransferCut Judge(long n, int error, Clock::time_point now = Clock::now());

 private:
  int64_t left_;
  int64_t leftAtWindow_;
  Clock::duration window_;
  Clock::time_point windowStart_;
};

}  // namespace classroom
