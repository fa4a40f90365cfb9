// The exam-room window's server ping: a thread that measures the round trip
// to the web service's host every 5 seconds and posts it to the window
// (message 2025, ShowNetWorkCb). It never touches the window; a host that
// does not resolve, or no usable ICMP socket, is reported as -1 ("no
// network"). The owner stops it by destroying the object (joined).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/win/win.h"

// The host part of the web service's address setting (without a port).
std::string WebServiceHost();

// One round of measuring: the average round trip in ms, or -1.
using PingRound = std::function<int()>;
// The real round: resolve host (each round until it resolves), three echoes
// of 1000 ms at most.
int PingHostOnce(const std::string& host);

class ServerPing {
 public:
  // Starts the thread at once; each round's result goes to target.
  ServerPing(HWND target, PingRound round, int periodMs = 5000);
  ~ServerPing();
  ServerPing(const ServerPing&) = delete;
  ServerPing& operator=(const ServerPing&) = delete;

 private:
  void Run(std::stop_token stop);

  HWND target_;
  PingRound round_;
  int periodMs_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};
