// vazezezu: stand-in for the local HTTP proxy of a score review. Takes
// "-H <listen address> -p <port>", listens there and starts one child process
// of its own (as a real proxy's worker), so that ending the proxy's whole
// process tree can be checked. Each connection is answered with a plain
// "200 proxy" page. When STANDIN_PROXY_RECORD names a file, one line is
// appended to it once it listens:
//   args=<the arguments, blank-separated> pid=<its id> child=<the child's id> port=<port>
// Exits with 2 on a bad command line and 1 when it cannot listen.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Options {
  std::string host;
  int port = 0;
};

bool Parse(int argc, char** argv, Options* out) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    if (arg == "-H") {
      out->host = argv[++i];
    } else if (arg == "-p") {
      out->port = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return !out->host.empty() && out->port > 0 && out->port < 65536;
}

int Listen(const Options& options) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options.port));
  if (inet_pton(AF_INET, options.host.c_str(), &addr.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void Record(int argc, char** argv, pid_t child, int port) {
  const char* path = std::getenv("STANDIN_PROXY_RECORD");
  if (path == nullptr || *path == '\0') return;
  std::string line = "args=";
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
  line += " pid=" + std::to_string(getpid()) + " child=" + std::to_string(child) + " port=" + std::to_string(port);
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fclose(out);
  }
}

void Serve(int listener) {
  const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nproxy\n";
  for (;;) {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    char buffer[4096];
    (void)!read(conn, buffer, sizeof buffer);
    (void)!write(conn, kReply, sizeof kReply - 1);
    close(conn);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fprintf(stderr, "usage: vazezezu -H <address> -p <port>\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int listener = Listen(options);
  if (listener < 0) {
    std::fprintf(stderr, "vazezezu: cannot listen on %s:%d: %s\n", options.host.c_str(), options.port,
                 std::strerror(errno));
    return 1;
  }
  pid_t child = fork();
  if (child == 0) {
    close(listener);
    for (;;) pause();  // the worker: lives until it is ended
  }
  Record(argc, argv, child, options.port);
  Serve(listener);
}
