// vazezezu: stand-in for the local HTTP proxy of a score review. Takes
// "-H <listen address> -p <port>", listens there and starts one child process
// of its own (as a real proxy's worker), so that ending the proxy's whole
// process tree can be checked. A request for an absolute http:// address is
// passed on to that host with its headers as they came, a "Via: 1.1 vazezezu"
// line added and the connection closed after the answer, which goes back
// unchanged; any other request is answered with a plain "200 proxy" page.
// Connections are served one at a time. When STANDIN_PROXY_RECORD names a file, one line is
// appended to it once it listens:
//   args=<the arguments, blank-separated> pid=<its id> child=<the child's id> port=<port>
// Exits with 2 on a bad command line and 1 when it cannot listen.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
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

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The request's head, up to and with its empty line; "" when the peer closed
// first. What came after the head is left in *rest.
std::string ReadHead(int conn, std::string* rest) {
  std::string data;
  char buffer[4096];
  for (;;) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      *rest = data.substr(end + 4);
      return data.substr(0, end + 4);
    }
    const ssize_t n = read(conn, buffer, sizeof buffer);
    if (n <= 0 || data.size() > 65536) return "";
    data.append(buffer, static_cast<size_t>(n));
  }
}

int Connect(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

// Passes "GET http://host[:port]/path HTTP/1.1" on as "GET /path HTTP/1.1"
// to host; false when the request is not of that form or the host cannot be
// reached.
bool Forward(int conn, const std::string& head, const std::string& rest) {
  const size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return false;
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (target.rfind("http://", 0) != 0) return false;
  const size_t slash = target.find('/', 7);
  const std::string authority = target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
  const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
  const size_t colon = authority.rfind(':');
  const std::string host = authority.substr(0, colon);
  const std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  std::string out = line.substr(0, sp1) + " " + path + line.substr(sp2) + "\r\n";
  size_t at = lineEnd + 2;
  while (at < head.size() - 2) {
    const size_t next = head.find("\r\n", at);
    const std::string header = head.substr(at, next - at);
    at = next + 2;
    std::string name = header.substr(0, header.find(':'));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "connection" || name == "proxy-connection") continue;
    out += header + "\r\n";
  }
  out += "Via: 1.1 vazezezu\r\nConnection: close\r\n\r\n" + rest;
  const int upstream = Connect(host, port);
  if (upstream < 0) return false;
  if (WriteAll(upstream, out)) {
    char buffer[16384];
    ssize_t n;
    while ((n = read(upstream, buffer, sizeof buffer)) > 0) {
      if (!WriteAll(conn, std::string(buffer, static_cast<size_t>(n)))) break;
    }
  }
  close(upstream);
  return true;
}

void Serve(int listener) {
  const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nproxy\n";
  for (;;) {
    int conn = accept(listener, nullptr, nullptr);
    if (conn < 0) continue;
    std::string rest;
    const std::string head = ReadHead(conn, &rest);
    if (!head.empty() && !Forward(conn, head, rest)) WriteAll(conn, kReply);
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
