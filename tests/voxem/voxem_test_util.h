// Helpers shared by the library's tests: digests, a reference cipher written
// from the published algorithm, audio fixtures, a result collector, the cloud
// stand-in as a child process and a small scripted websocket peer.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/wait.h"

namespace vt {

// Supplies expected values worked out apart from the library under test, and the surroundings a
// test needs: files, a child process and a peer on loopback. Binary data travels as std::string,
// so digests and frames may hold zero bytes. A scripted peer goes through listen_any,
// accept_within, read_upgrade, which fills a PeerConn, and send_all of upgrade_reply, before
// read_frame and server_frame carry the talk. Reads from sockets wait with a time limit and report
// failure by their return value, so a silent partner ends in a failed check rather than a hang.
inline std::string sha1(const std::string &s) {
  unsigned char d[20];
  SHA1(reinterpret_cast<const unsigned char *>(s.data()), s.size(), d);
  return std::string(reinterpret_cast<char *>(d), 20);
}

// Walks the bytes as unsigned char; a signed 0xff shifted right would give a negative index into
// digits.
inline std::string hex(const std::string &s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string unhex(const std::string &h) {
  std::string out;
  // Comparing i + 1 leaves out an odd last digit and makes an empty string safe to pass. A pair
  // that does not start with a hex digit makes std::stoi throw.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string base64(const std::string &s) {
  // Four characters for each started group of three bytes, plus the terminating zero that
  // EVP_EncodeBlock writes. 16 bytes need 4 * 6 + 1 = 25; the returned 24 does not count the zero.
  std::vector<unsigned char> out(4 * ((s.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(s.data()), static_cast<int>(s.size()));
  return std::string(reinterpret_cast<char *>(out.data()), n);
}

// Corrected Block TEA as Wheeler and Needham published it (the "btea" routine
// with a positive n to encipher and a negative n to decipher).
inline void ref_btea(uint32_t *v, int n, const uint32_t k[4]) {
  const uint32_t DELTA = 0x9e3779b9;
  uint32_t y, z, sum;
  unsigned p, rounds, e;
// Reads the local y, z, sum, p and e at the point of use, so the order of the assignments around
// it is part of the algorithm.
#define REF_MX (((z >> 5 ^ y << 2) + (y >> 3 ^ z << 4)) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z)))
  // Blocks of one word or none match neither branch and are left unchanged.
  if (n > 1) {
    // Short blocks get more rounds: 8 words take 6 + 52 / 8 = 12, and from 53 words on it is 6.
    rounds = 6 + 52 / n;
    sum = 0;
    z = v[n - 1];
    do {
      sum += DELTA;
      e = (sum >> 2) & 3;
      for (p = 0; p < static_cast<unsigned>(n - 1); p++) {
        y = v[p + 1];
        // z takes the new value of v[p], so the next word is mixed with one already changed.
        z = v[p] += REF_MX;
      }
      y = v[0];
      // The loop has left p at n - 1, which the macro uses to pick the key word for this last
      // step.
      z = v[n - 1] += REF_MX;
    } while (--rounds);
  } else if (n < -1) {
    n = -n;
    rounds = 6 + 52 / n;
    // Starts from the sum that enciphering ended with, wrapping at 32 bits, and counts down to
    // undo the rounds in reverse.
    sum = rounds * DELTA;
    y = v[0];
    do {
      e = (sum >> 2) & 3;
      for (p = n - 1; p > 0; p--) {
        z = v[p - 1];
        y = v[p] -= REF_MX;
      }
      z = v[n - 1];
      // p is 0 here after the downward loop, matching the first step of an enciphering round.
      y = v[0] -= REF_MX;
      sum -= DELTA;
    } while (--rounds);
  }
#undef REF_MX
}

// Uses only the first 16 of the 20 digest bytes, low byte first: 01 02 03 04 becomes 0x04030201.
inline void key_words(const std::string &key20, uint32_t k[4]) {
  for (int i = 0; i < 4; i++) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(key20.data()) + 4 * i;
    k[i] = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
}

// Deciphers a message of the service protocol: words, the last one the length.
inline std::string ref_decipher(const std::string &data, const std::string &key20) {
  // Bytes beyond the last whole word are ignored. The data must hold at least one word, because
  // the length is read from v[n - 1].
  int n = static_cast<int>(data.size() / 4);
  std::vector<uint32_t> v(n);
  // Copies the words in the machine's own byte order, which agrees with key_words on a
  // little-endian host.
  memcpy(v.data(), data.data(), 4 * n);
  uint32_t k[4];
  key_words(key20, k);
  ref_btea(v.data(), -n, k);
  std::string out(reinterpret_cast<char *>(v.data()), 4 * (n - 1));
  uint32_t len = v[n - 1];
  // A wrong key or a damaged message usually shows here. The marker makes the comparison in the
  // test fail with a readable text.
  if (len > out.size()) return "<bad length>";
  out.resize(len);
  return out;
}

inline std::string ref_encipher(const std::string &text, const std::string &key20) {
  // Rounds the text up to whole words and adds one for the length: 5 bytes give 2 + 1 words, 12
  // bytes. Empty text gives one word, which ref_btea leaves as it is.
  int n = static_cast<int>((text.size() + 3) / 4 + 1);
  // Filled with zeros so the padding behind the text is the same each time.
  std::vector<uint32_t> v(n, 0);
  memcpy(v.data(), text.data(), text.size());
  v[n - 1] = static_cast<uint32_t>(text.size());
  uint32_t k[4];
  key_words(key20, k);
  ref_btea(v.data(), n, k);
  return std::string(reinterpret_cast<char *>(v.data()), 4 * n);
}

// Appended to the text that is hashed into a cipher key, for both directions and for the key made
// from the connect message.
inline const char *kSuffix = "vxnk";

// 16-bit mono PCM: a tone with a little noise.
inline std::vector<int16_t> tone(int rate, double seconds, double freq = 440.0, double amp = 8000) {
  std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
  // A fixed start value makes the samples identical in each run.
  uint32_t noise = 12345;
  for (size_t i = 0; i < s.size(); i++) {
    noise = noise * 1103515245u + 12345u;
    // The noise lies between -100 and 99, so amp plus 100 has to stay within 16 bits; the default
    // peaks below 8100.
    double v = amp * std::sin(2 * M_PI * freq * i / rate) + ((noise >> 16) % 200) - 100;
    s[i] = static_cast<int16_t>(v);
  }
  return s;
}

inline std::string pcm_bytes(const std::vector<int16_t> &s) {
  return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2);
}

inline std::string wav_bytes(const std::vector<int16_t> &s, int rate) {
  auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<char *>(&v), 4); };
  auto le16 = [](uint16_t v) { return std::string(reinterpret_cast<char *>(&v), 2); };
  uint32_t data_len = static_cast<uint32_t>(s.size() * 2);
  // 36 counts what follows the RIFF size field before the samples: 4 for WAVE, 24 for the format
  // chunk and 8 for the data header. 100 samples give 200 data bytes and a RIFF size of 236.
  std::string w = "RIFF" + le32(36 + data_len) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
                  le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data_len);
  return w + pcm_bytes(s);
}

// Owns a fresh folder and deletes it with its contents at the end of the scope. A copy would
// delete the same folder early, so pass it by reference.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/voxem-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string &name) const { return (path / name).string(); }
};

// A file that cannot be opened reads as empty, so a caller cannot tell the two apart.
inline std::string read_all(const std::string &path) {
  std::string out;
  if (FILE *f = fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// Keeps the machine-wide device-id store of a test process in a folder of its own.
struct DeviceIdStoreInTemp : ::testing::Environment {
  TempDir dir;
  // Runs before the first test once the environment is registered. The last argument replaces a
  // value already set outside, and the folder lasts as long as this object.
  void SetUp() override { setenv("SITE_VOXEM_DEVICE_ID_FILE", dir.file("device-id").c_str(), 1); }
};

// What the callback received.
struct Result {
  std::string id;
  int type;
  std::string message;
};

struct Collector {
  // Guards results, which the callback may extend on another thread while a test reads it.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Result> results;

  // Static so that it fits a plain function pointer; usrdata must be the address of the Collector,
  // which has to outlive the last call.
  static int callback(const void *usrdata, const char *id, int type, const void *message, int size) {
    auto *self = static_cast<Collector *>(const_cast<void *>(usrdata));
    std::lock_guard<std::mutex> lock(self->mutex);
    // Copies everything by the given size, so the message needs no terminator. A null id is stored
    // as an empty string.
    self->results.push_back(Result{id ? id : "", type, std::string(static_cast<const char *>(message), size)});
    self->cv.notify_all();
    return 0;
  }

  // Waits until at least n results arrived; returns a copy.
  std::vector<Result> wait(size_t n, int timeout_ms = testsupport::kPatienceMs) {
    std::unique_lock<std::mutex> lock(mutex);
    // On a time-out the copy may hold fewer than n results, so the caller checks the size before
    // indexing.
    cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return results.size() >= n; });
    return results;
  }

  // Waits for a result whose text contains needle.
  bool wait_for_text(const std::string &needle, int timeout_ms = testsupport::kPatienceMs) {
    std::unique_lock<std::mutex> lock(mutex);
    // Searches from the first result each time, so a text that arrived before the call counts as
    // well.
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (const Result &r : results)
        if (r.message.find(needle) != std::string::npos) return true;
      return false;
    });
  }

  std::vector<Result> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return results;
  }
};

// The cloud stand-in as a child process.
struct Standin {
  pid_t pid = -1;
  int port = 0;

  static std::string program() { return VOXEM_CLOUD_STANDIN; }

  bool start(const std::vector<std::string> &args) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid == 0) {
      // The child's standard output becomes the pipe; both original ends can then be closed.
      // Standard error is discarded below.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      std::vector<char *> argv;
      std::string prog = program();
      argv.push_back(prog.data());
      // argv points into prog and copy, so both must stay alive until execv. The copy is needed
      // because execv takes non-const pointers.
      std::vector<std::string> copy = args;
      for (std::string &a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(prog.c_str(), argv.data());
      // Reached only when execv failed. _exit skips the exit handlers and stdio buffers inherited
      // from the test process.
      _exit(127);
    }
    // With the parent's write end closed, a child that dies early gives end of file at once
    // instead of a full time-out.
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, testsupport::kPatienceMs) == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // The port is what follows the last colon, so colons earlier in the line do no harm.
    size_t colon = line.rfind(':');
    if (line.rfind("listening ", 0) != 0 || colon == std::string::npos) return false;
    port = atoi(line.c_str() + colon + 1);
    return port > 0;
  }

  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
  std::string list_url() const { return "http://127.0.0.1:" + std::to_string(port) + "/serverlist.txt"; }

  ~Standin() {
    // pid is -1 until start() has forked, and kill(-1) would signal every process within reach. A
    // child whose start() returned false is still stopped and reaped here.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// A listening loopback socket on a free port.
inline int listen_any(int *port) {
  // Close-on-exec keeps a program started meanwhile from inheriting the socket and holding the
  // port open.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port in a is still 0, which lets the kernel choose a free one; getsockname reads back
  // which it was.
  bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  listen(fd, 64);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A port with nothing listening on it.
inline int closed_port() {
  int port;
  int fd = listen_any(&port);
  // The port was free a moment ago but is not reserved, so use it soon.
  close(fd);
  return port;
}

inline bool read_exact(int fd, void *buf, size_t n, int timeout_ms = testsupport::kPatienceMs) {
  char *p = static_cast<char *>(buf);
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    // The limit applies to each wait, not to the whole read, so a slow sender can take longer in
    // total.
    if (poll(&pf, 1, timeout_ms) != 1) return false;
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

inline void send_all(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a fatal SIGPIPE. The
    // error ends the sending quietly.
    ssize_t r = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (r <= 0) return;
    off += static_cast<size_t>(r);
  }
}

// A client frame as read by a server.
struct Frame {
  // FIN bit and opcode together, as sent: 0x81 for a whole text frame.
  int first_byte;
  bool masked;
  std::string payload;  // unmasked
};

inline bool read_frame(int fd, Frame *f, int timeout_ms = testsupport::kPatienceMs) {
  unsigned char h[2];
  // The caller's time limit covers only the wait for the first two bytes; the rest of a started
  // frame gets the default.
  if (!read_exact(fd, h, 2, timeout_ms)) return false;
  f->first_byte = h[0];
  f->masked = h[1] & 0x80;
  uint64_t len = h[1] & 0x7f;
  if (len == 126) {
    unsigned char b[2];
    if (!read_exact(fd, b, 2)) return false;
    len = b[0] << 8 | b[1];
  } else if (len == 127) {
    unsigned char b[8];
    if (!read_exact(fd, b, 8)) return false;
    len = 0;
    for (unsigned char c : b) len = len << 8 | c;
  }
  // Stays zero for an unmasked frame, so the XOR at the end leaves its payload unchanged.
  unsigned char mask[4] = {0, 0, 0, 0};
  if (f->masked && !read_exact(fd, mask, 4)) return false;
  f->payload.assign(len, '\0');
  if (len && !read_exact(fd, f->payload.data(), len)) return false;
  for (size_t i = 0; i < len; i++) f->payload[i] ^= mask[i & 3];
  return true;
}

// An unmasked server frame.
inline std::string server_frame(int first_byte, const std::string &payload) {
  std::string f(1, static_cast<char>(first_byte));
  // The shortest length form is chosen, high byte first: 300 bytes give 126, 01, 2c.
  if (payload.size() <= 125) {
    f += static_cast<char>(payload.size());
  } else if (payload.size() <= 65535) {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; i--) f += static_cast<char>((static_cast<uint64_t>(payload.size()) >> (8 * i)) & 0xff);
  }
  return f + payload;
}

// One accepted websocket connection of the scripted peer.
struct PeerConn {
  int fd = -1;
  std::string request;  // the upgrade request as received
  std::string key;      // Sec-WebSocket-Key
  std::string accept;
  // The same value the client derives as its recv_key, so text enciphered with it can be read
  // there.
  std::string send_key() const { return sha1(accept + kSuffix); }  // service to client
};

inline bool read_upgrade(int fd, PeerConn *c, int timeout_ms = testsupport::kPatienceMs) {
  c->fd = fd;
  char ch;
  while (c->request.find("\r\n\r\n") == std::string::npos) {
    // One byte at a time, so nothing behind the blank line is taken and a frame sent right after
    // the request stays in the socket for read_frame.
    if (!read_exact(fd, &ch, 1, timeout_ms)) return false;
    c->request += ch;
  }
  size_t k = c->request.find("Sec-WebSocket-Key: ");
  if (k == std::string::npos) return false;
  // 19 is the length of the header name with its colon and space.
  c->key = c->request.substr(k + 19, c->request.find("\r\n", k) - k - 19);
  c->accept = base64(sha1(c->key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
  return true;
}

inline std::string upgrade_reply(const PeerConn &c) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         c.accept + "\r\n\r\n";
}

// Accepts on a listening socket with a time-out; -1 when nobody came.
inline int accept_within(int lfd, int timeout_ms) {
  pollfd p{lfd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return -1;
  // The returned socket belongs to the caller, who has to close it; PeerConn does not.
  return accept(lfd, nullptr, nullptr);
}

}  // namespace vt
