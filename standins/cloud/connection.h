#pragma once
// Serves one accepted TCP connection: the server-list GET, or a websocket
// that carries one or more evaluations.
#include <atomic>
#include <cstdint>
#include <string>

#include "standins/cloud/record_log.h"

namespace cloud {

struct Options;

struct ConnectionContext {
  const Options& options;
  RecordLog& record;
  uint16_t port;
  const std::atomic<bool>& stopping;
  int connId;
};

// Returns when the connection has ended; the caller closes fd.
void serveConnection(int fd, const ConnectionContext& ctx);

// One line on standard error, prefixed with the program's name.
void logLine(int connId, const std::string& text);

}  // namespace cloud
