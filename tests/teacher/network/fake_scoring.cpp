// A stand-in scoring process for the console's tests, started by the console
// as "Davizevo port:<port> hWnd:<handle>". Written without the console's
// message layouts. In its working folder it
//  - writes its command line to args.txt,
//  - appends "<type> <uid> <size> <model>" to received.log for every message
//    read, model being the int32 at byte 44 of a job (103, 104) and 0 for
//    the others,
//  - sends the bytes of send.bin (then deletes it) and connects a second
//    time when reconnect appears (deleting it),
//  - stops reading after the message in hand while stall exists,
//  - connects only once slow is gone,
//  - closes its link and connects again when relink appears,
//  - closes its link and does nothing more, alive, when hang appears (a
//    crashed process whose box is up),
//  - appends the steady clock's milliseconds to starts.log at each start,
//    and ends at once, unconnected, while die exists,
//  - sends a heartbeat (117) at once and every 100 ms after, and none more
//    once mute appears (it stays alive, connected and reading),
//  - stops itself (SIGSTOP) when stop appears, its link kept,
//  - sends the bytes of half.bin and stops itself right after them, before
//    its next heartbeat (a message cut in its middle).
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex g_logLock;
std::atomic<bool> g_stalled{false};

void WatchStall() {
  for (;;) {
    g_stalled = static_cast<bool>(std::ifstream("stall"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int Connect(int port) {
  for (int i = 0; i < 200; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return -1;
}

size_t SizeOf(int32_t type) {
  switch (type) {
    case 101:
      return 236;
    case 103:
    case 104:
      return 56;
    case 113:
      return 280;
    case 115:
      return 36;
    case 118:
      return 28;
    case 207:
      return 16;
    default:
      return 8;
  }
}

bool ReadFull(int fd, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, p + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void Reader(int fd) {
  char buf[512];
  while (ReadFull(fd, buf, 8)) {
    int32_t type, uid;
    std::memcpy(&type, buf, 4);
    std::memcpy(&uid, buf + 4, 4);
    size_t size = SizeOf(type);
    if (size > 8 && !ReadFull(fd, buf + 8, size - 8)) break;
    if (type != 0) {  // zeros are filler of the tests, not messages
      int32_t model = 0;
      if (type == 103 || type == 104) std::memcpy(&model, buf + 44, 4);
      std::lock_guard<std::mutex> guard(g_logLock);
      std::ofstream("received.log", std::ios::app) << type << " " << uid << " " << size << " " << model << std::endl;
    }
    while (g_stalled.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Take(const char* name, std::string* bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  *bytes = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(name);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    line += (i > 1 ? " " : "") + std::string(argv[i]);
    if (std::strncmp(argv[i], "port:", 5) == 0) port = std::atoi(argv[i] + 5);
  }
  std::ofstream("args.txt") << line << std::endl;
  std::ofstream("starts.log", std::ios::app)
      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count()
      << std::endl;
  if (std::ifstream("die")) return 1;
  std::thread(WatchStall).detach();
  while (std::ifstream("slow")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int fd = Connect(port);
  if (fd < 0) return 1;
  std::thread(Reader, fd).detach();
  char beat[8] = {117, 0, 0, 0, 0, 0, 0, 0};
  bool muted = false;
  for (int pass = 0;; ++pass) {
    std::string bytes;
    if (Take("mute", &bytes)) muted = true;
    if (!muted && pass % 5 == 0) send(fd, beat, sizeof beat, MSG_NOSIGNAL);
    if (Take("stop", &bytes)) raise(SIGSTOP);
    if (Take("send.bin", &bytes)) send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (Take("half.bin", &bytes)) {
      send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      raise(SIGSTOP);
    }
    if (Take("reconnect", &bytes)) {
      int again = Connect(port);
      if (again >= 0) {
        fd = again;
        std::thread(Reader, fd).detach();
      }
    }
    if (Take("relink", &bytes)) {
      shutdown(fd, SHUT_RDWR);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      int again = Connect(port);
      if (again >= 0) {
        fd = again;
        std::thread(Reader, fd).detach();
      }
    }
    if (Take("hang", &bytes)) {
      shutdown(fd, SHUT_RDWR);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (Take("relink", &bytes)) {
      shutdown(fd, SHUT_RDWR);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      int again = Connect(port);
      if (again >= 0) {
        fd = again;
        std::thread(Reader, fd).detach();
      }
    }
    if (Take("hang", &bytes)) {
      shutdown(fd, SHUT_RDWR);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
