// The control socket: a Unix stream socket on which a test writes command
// lines and reads one answer line per command. Several clients may connect.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scoring {

class ControlServer {
 public:
  using Handler = std::function<std::string(const std::string& line)>;
  explicit ControlServer(Handler handler);
  ~ControlServer();

  // Listens at path (a stale socket file there is replaced), mode 0600.
  bool Start(const std::string& path);
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);

  const Handler handler_;
  std::string path_;
  int listen_fd_ = -1;
  std::atomic<bool> running_{false};
  std::thread acceptor_;
  std::mutex clients_mutex_;
  std::vector<int> client_fds_;
  std::vector<std::thread> clients_;
};

}  // namespace scoring
