// A test's side of the scoring stand-in's control socket.
#pragma once

#include <string>

namespace scoring {

class ControlClient {
 public:
  ControlClient() = default;
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // Connects to the socket at path, retrying until it exists (the stand-in
  // opens it once its link is up) or timeout_ms has passed.
  bool Connect(const std::string& path, int timeout_ms = 5000);
  // Sends one command line and answers the stand-in's answer line ("ok",
  // "ok {json}", "fail ..."), or "" when the stand-in is gone.
  std::string Command(const std::string& line);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace scoring
