// The harness student machines of a test against the real console: each
// connects to the console's command port and takes its seat, and a pinger
// keeps the logged-in ones answering the console's liveness check.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/command.h"
#include "standins/harness/student.h"
#include "tests/support/repeating.h"

namespace examroom_test {

using Machines = std::vector<std::unique_ptr<harness::Student>>;

// A new machine that took that seat; the exam information the console sent
// it on connecting, when it sent one.
inline harness::Student& SeatMachine(Machines& machines, const std::string& name, int seat, int port, int waitMs,
                                     std::optional<harness::Received>* examInfo = nullptr) {
  machines.push_back(std::make_unique<harness::Student>(name));
  harness::Student& s = *machines.back();
  EXPECT_TRUE(s.Connect("127.0.0.1", port));
  auto info = s.Receive(TcpExamInfo, waitMs);
  EXPECT_TRUE(info);
  if (examInfo) *examInfo = info;
  char mac[24];
  std::snprintf(mac, sizeof mac, "00-1A-2B-3C-4D-%02X", seat);
  EXPECT_TRUE(s.SendSeatCheck(mac, seat));
  EXPECT_TRUE(s.Receive(TcpStuCheckUpdate, waitMs));
  return s;
}

// A new machine at seat uid - 7000 on which the student s<uid> logged in.
inline harness::Student& LoggedInMachine(Machines& machines, int uid, int port, int waitMs) {
  const std::string account = "s" + std::to_string(uid);
  harness::Student& s = SeatMachine(machines, account, uid - 7000, port, waitMs);
  EXPECT_TRUE(s.SendLogin(account, "123456"));
  EXPECT_TRUE(s.Receive(TcpStuLogin, waitMs));
  return s;
}

// Pings for every logged-in machine every two seconds until the pinger stops.
inline void PingLoggedIn(testsupport::Repeating& pinger, Machines& machines) {
  pinger.Start(
      [&machines] {
        for (auto& s : machines) {
          if (s->uid() != 0 && s->connected()) s->SendPing();
        }
      },
      std::chrono::seconds(2));
}

}  // namespace examroom_test
