// The stand-in's TCP link to the console: connect to 127.0.0.1:<port>, a
// heartbeat thread that also reconnects, and a receive thread that frames the
// console's messages by their fixed sizes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "standins/scoring/event_record.h"

namespace scoring {

class ConsoleLink {
 public:
  // give_up runs (on the heartbeat thread) after six failed reconnections in
  // a row.
  ConsoleLink(int port, EventRecord* record, std::function<void()> give_up);
  ~ConsoleLink();
  ConsoleLink(const ConsoleLink&) = delete;
  ConsoleLink& operator=(const ConsoleLink&) = delete;

  // Opens a new connection in place of the current one; false when the
  // console does not accept.
  bool Connect();
  // Starts the heartbeat and receive threads.
  void Start(int heartbeat_ms);
  void Stop();
  // Closes the connection; the heartbeat does not reconnect until Connect.
  void Close(const std::string& reason);
  bool connected() const;

  // One message in one send call under the send lock; recorded.
  bool Send(const std::string& message);

  void SetHeartbeat(bool on);
  void SetHeartbeatPeriod(int ms);
  int heartbeats() const { return heartbeats_; }

  // The next received message of type (removed from the received ones).
  std::optional<std::string> Wait(std::int32_t type, int timeout_ms);
  // The exam number of the last console message that carried one.
  std::string last_exam_no() const;

 private:
  void ReceiveLoop();
  void ReadFrom(int fd);
  void HeartbeatLoop();
  bool Reconnect();

  const int port_;
  EventRecord* const record_;
  const std::function<void()> give_up_;

  mutable std::mutex mutex_;  // state below and every send
  std::condition_variable changed_;
  int fd_ = -1;
  bool lost_ = false;  // the console closed the link; the heartbeat reconnects
  bool running_ = false;
  bool heartbeat_on_ = true;
  int heartbeat_ms_ = 3000;
  std::deque<std::string> received_;
  std::string last_exam_no_;
  std::atomic<int> heartbeats_{0};
  std::thread receiver_;
  std::thread heartbeat_;
};

}  // namespace scoring
