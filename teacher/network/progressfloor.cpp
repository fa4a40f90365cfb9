/*
 * Turns the result of a socket call into a reason to cut a transfer, and measures whether enough
 * bytes moved in each window. Judge joins the two: it classifies the call first and counts its
 * bytes only when some moved. DescribeCut words the outcome for the log.
 */
#include "teacher/network/progressfloor.h"

#include <algorithm>
#include <cerrno>

#include "platform/net/sock.h"

namespace classroom {

namespace {

long long Seconds(std::chrono::milliseconds span) {
  return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

}  // namespace

TransferCut CutOf(long n, int error) {
  if (n > 0) return TransferCut::kNone;
  if (n == 0) return TransferCut::kClosed;
  // The socket's time-outs are the stall window.
  if (error == EAGAIN || error == EWOULDBLOCK) return TransferCut::kStalled;
  if (error == ECONNRESET || error == EPIPE) return TransferCut::kReset;
  return TransferCut::kFailed;
}

std::string DescribeCut(TransferCut cut, int error, const TransferBounds& bounds) {
  switch (cut) {
    case TransferCut::kNone:
      return "传输未中断";
    case TransferCut::kClosed:
      return "对方关闭了连接";
    case TransferCut::kReset:
      return "对方重置了连接";
    case TransferCut::kStalled:
      return "传输停滞, " + std::to_string(Seconds(bounds.stall)) + "秒内没有收发任何字节";
    case TransferCut::kTooSlow:
      return "传输过慢, " + std::to_string(Seconds(bounds.floorWindow)) + "秒内未达到" + std::to_string(kFloorBytes) +
             "字节(或所余全部字节)";
    case TransferCut::kFailed:
      return "连接出错, errno=" + std::to_string(error) + " (" + net::ErrorText(error) + ")";
  }
  return "";
}

bool ProgressWatch::Moved(int64_t n, Clock::time_point now) {
  left_ -= n;
  // Inside a window bytes are only counted; the first call at or after its end judges it.
  if (now - windowStart_ < window_) return true;
  // With 1,000,000 bytes left at the window's start, 98,304 must have moved; with 50,000 left, all
  // 50,000, so a short tail is not held to the full floor.
  const bool enough = leftAtWindow_ - left_ >= std::min(kFloorBytes, leftAtWindow_);
  windowStart_ = now;
  leftAtWindow_ = left_;
  return enough;
}

TransferCut ProgressWatch::Judge(long n, int error, Clock::time_point now) {
  const TransferCut cut = CutOf(n, error);
  // Returning here keeps a negative n out of the byte count.
  if (cut != TransferCut::kNone) return cut;
  return Moved(n, now) ? TransferCut::kNone : TransferCut::kTooSlow;
}

}  // namespace classroom
