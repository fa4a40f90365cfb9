#pragma once
// The stand-in's listener: one loopback port for the server-list document and
// the websocket service, one thread per connection.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standins/cloud/behaviour.h"
#include "standins/cloud/messages.h"
#include "standins/cloud/record_log.h"
#include "standins/cloud/xxtea.h"

namespace cloud {

struct Options {
  uint16_t port = 0;
  Behaviour script;
  std::string recordPath;
  std::vector<std::string> extraServers;  // "host:port", listed before this one
  Credentials credentials{"", "standin-secret"};
  std::string cipherSuffix = "vxnk";
  uint32_t cipherDelta = kDefaultCipherDelta;
};

// Parses the command line (without argv[0]); returns the problem or "".
std::string parseOptions(const std::vector<std::string>& args, Options& out);

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1 and starts serving; returns the port, or 0 with error().
  uint16_t start();
  // Closes the listener and every connection and joins their threads.
  void stop();
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }

 private:
  struct Worker {
    int fd;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void acceptLoop();
  void reapFinished();

  Options options_;
  RecordLog record_;
  std::string error_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> nextConn_{1};
  std::thread acceptThread_;
  std::mutex workersMutex_;
  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace cloud
