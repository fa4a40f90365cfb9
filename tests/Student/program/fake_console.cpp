/*
 * Plays the teacher's console over real sockets so tests can drive a student program and inspect
 * what it sent. The constructor opens a TCP control port and a file port one above it, each with
 * an accept thread that gives every connection a worker; UDP discovery starts only on request.
 * Control messages are read and answered in Serve, while ServeFile handles downloads and uploads
 * but reports an upload's outcome over the control connection. conn_ holds the current control
 * socket or -1, lock_ guards the recorded traffic, and sendLock_ keeps outgoing messages whole.
 */
#include "tests/Student/program/fake_console.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iconv.h>
#include <openssl/evp.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace student_test {

namespace {

using Bytes = std::vector<unsigned char>;

// Writes little-endian whatever the host order: 115 becomes the bytes 73 00 00 00 in hex. The
// buffer must already reach at + 4, since indexing does not grow it.
void Put32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
}
int32_t Get32(const unsigned char* p) {
  // The top byte is widened to unsigned before the shift, so a value of 128 or more does not run
  // into the sign bit of an int.
  return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}
// Texts cross the classroom network in GBK.
std::string Gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  // GBK needs at most two bytes where UTF-8 needs at least one, so double the size is enough.
  // "试卷A" is 7 bytes in UTF-8, giving an 18-byte buffer; 5 are used, outLeft ends at 13 and the
  // resize leaves 5.
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = out.data();
  size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}
std::string Utf8(const std::string& gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string out(gbk.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  size_t inLeft = gbk.size();
  char* o = out.data();
  size_t outLeft = out.size();
  const size_t done = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return "(not GBK)";
  out.resize(out.size() - outLeft);
  return out;
}

// Writes no terminator: callers pass zero-filled buffers, and the text must be shorter than its
// field for a zero to remain after it.
void PutText(Bytes& b, size_t at, const std::string& t) {
  const std::string g = Gbk(t);
  std::memcpy(b.data() + at, g.data(), g.size());
}

// TCP may deliver a message in pieces, so this loops until n bytes are in. A close or error midway
// gives false; n of 0 succeeds without touching the socket, which header-only messages and empty
// uploads rely on.
bool ReadFull(int fd, unsigned char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, p + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

sockaddr_in AddressOf(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Port 0 lets the system choose a free port, which PortOf then reads back. On a failed bind the
// socket is closed here and the caller gets -1.
int Bound(int type, const std::string& ip, int port) {
  int fd = socket(AF_INET, type, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = AddressOf(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int Listen(const std::string& ip, int port) {
  int fd = Bound(SOCK_STREAM, ip, port);
  if (fd >= 0 && listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// The sizes of what a student sends, as the console reads them.
size_t StudentMessageSize(int32_t type) {
  // Sizes include the 8-byte header, which Serve has already read and subtracts, so no entry may
  // be below 8. Unlisted types are taken as a bare header.
  switch (type) {
    case 2:
      return 36;
    case 4:
    case 6:
      return 210;
    case 18:
      return 216;
    case 33:
      return 16;
    case 110:
      return 209;
    default:
      return 8;
  }
}

// Takes one from a count that is above 0; false when it is 0.
bool TakeOne(std::atomic<int>& count) {
  int n = count.load();
  // A failed exchange reloads n, so the loop ends either at 0 or with n still holding the value
  // before the decrement. With a count of 1 and two callers, one sees 1 and gets true, the other
  // sees 0 and gets false.
  while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

}  // namespace

std::string Md5Hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", d[i]);
    hex += two;
  }
  return hex;
}

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running side by side apart. Calls within one process share
  // the path, so they must not overlap.
  const std::string path = (fs::temp_directory_path() / ("pkg-" + std::to_string(getpid()) + ".zip")).string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, data] : entries) {
    // The final argument 1 to zip_source_buffer hands the buffer to libzip, which releases it with
    // free, hence malloc. The extra byte avoids a zero-sized allocation for an empty entry.
    auto* copy = static_cast<char*>(malloc(data.size() + 1));
    memcpy(copy, data.data(), data.size());
    zip_file_add(z, name.c_str(), zip_source_buffer(z, copy, data.size(), 1), 0);
  }
  // libzip writes the archive on close, so the file can be read back only after this.
  zip_close(z);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

FakeConsole::FakeConsole(const std::string& address) : address_(address) {
  // The file port must be the control port plus one, but the system picks only the first. If it
  // gives 40000 and 40001 is taken, the control listener is closed and another pair is tried, up
  // to 50 times.
  for (int attempt = 0; attempt < 50 && fileListen_ < 0; ++attempt) {
    if (listen_ >= 0) close(listen_);
    listen_ = Listen(address_, 0);
    port_ = PortOf(listen_);
    fileListen_ = Listen(address_, port_ + 1);
  }
  accept_ = std::thread([this] { AcceptLoop(); });
  file_ = std::thread([this] { FileLoop(); });
}

FakeConsole::~FakeConsole() {
  stop_ = true;
  // Shutting the listeners down wakes the blocked accept calls. Both accept threads are joined
  // before workers_ is walked, because they append to it.
  shutdown(listen_, SHUT_RDWR);
  shutdown(fileListen_, SHUT_RDWR);
  DropConnection();
  accept_.join();
  file_.join();
  {
    std::lock_guard<std::mutex> g(lock_);
    // Wakes ServeFile workers waiting in recv, stalled transfers included. The lock must be
    // released before the workers are joined, since they take it to remove their own entry.
    for (int fd : servedFiles_) shutdown(fd, SHUT_RDWR);
  }
  if (discovery_.joinable()) discovery_.join();
  if (udp_ >= 0) close(udp_);
  if (udpReply_ >= 0) close(udpReply_);
  for (std::thread& t : workers_) t.join();
  close(listen_);
  close(fileListen_);
}

bool FakeConsole::AnswerDiscovery(int udpPort, const std::string& teacher, const std::string& exam) {
  udp_ = Bound(SOCK_DGRAM, "0.0.0.0", udpPort);
  // The student takes the reply's source as the console's address and port.
  udpReply_ = Bound(SOCK_DGRAM, address_, port_);
  if (udp_ < 0 || udpReply_ < 0) return false;
  // The marker sits at 0, the teacher at 32 and the exam at 132, the rest staying zero.
  Bytes reply(236, 0);
  const std::string marker = "vudaze udp server 1";
  std::memcpy(reply.data(), marker.data(), marker.size());
  PutText(reply, 32, teacher);
  PutText(reply, 132, exam);
  discovery_ = std::thread([this, reply] { DiscoveryLoop(reply); });
  return true;
}

void FakeConsole::DiscoveryLoop(Bytes reply) {
  while (!stop_) {
    pollfd p{udp_, POLLIN, 0};
    // The 100 ms limit lets the loop notice stop_ when no datagram arrives. A received datagram's
    // content is not examined; its sender simply gets the prepared reply.
    if (poll(&p, 1, 100) != 1) continue;
    unsigned char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    if (recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) <= 0) continue;
    sendto(udpReply_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

void FakeConsole::DropConnection() {
  // The exchange gives the descriptor to a single caller. It is only shut down here: the Serve
  // worker owns it and closes it once its read fails.
  int fd = conn_.exchange(-1);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

std::vector<int> FakeConsole::Received() {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

std::vector<int> FakeConsole::FirstTypes() {
  std::lock_guard<std::mutex> g(lock_);
  return firstTypes_;
}

std::vector<std::pair<int, std::string>> FakeConsole::Tokens() {
  std::lock_guard<std::mutex> g(lock_);
  return tokens_;
}

int FakeConsole::Count(int type) {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  for (int t : received_) n += t == type;
  return n;
}

std::vector<std::pair<std::string, std::string>> FakeConsole::UploadLog() {
  std::lock_guard<std::mutex> g(lock_);
  return uploadLog_;
}

std::vector<std::string> FakeConsole::Events() {
  std::lock_guard<std::mutex> g(lock_);
  return events_;
}

std::vector<std::string> FakeConsole::ProgressLabels() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::string> out;
  for (const std::string& gbk : progress_) out.push_back(Utf8(gbk));
  return out;
}

void FakeConsole::SendScore(int contentId, bool success, const std::string& text) {
  Bytes body(108, 0);
  Put32(body, 0, contentId);
  body[4] = success ? 1 : 0;
  PutText(body, 5, text);
  int fd = conn_.load();
  if (fd >= 0) Reply(fd, 115, 0, body);
}

int FakeConsole::FileRequests(int type) {
  std::lock_guard<std::mutex> g(lock_);
  // Indexing adds a zero entry for a type not yet requested, so even this query changes the map
  // and needs the lock.
  return fileRequests_[type];
}

std::map<std::string, std::string> FakeConsole::Uploads() {
  std::lock_guard<std::mutex> g(lock_);
  return uploads_;
}

void FakeConsole::Send(int fd, const Bytes& bytes) {
  // Test calls and worker threads can send on the same socket, and the lock stops their bytes from
  // mixing. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a process-ending
  // SIGPIPE.
  std::lock_guard<std::mutex> g(sendLock_);
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Puts type and uid in front of the body, so body offsets are 8 lower than message offsets; the
// 8184-byte exam body goes out as 8192 bytes.
void FakeConsole::Reply(int fd, int type, int uid, const Bytes& body) {
  Bytes msg(8 + body.size(), 0);
  Put32(msg, 0, type);
  Put32(msg, 4, uid);
  std::memcpy(msg.data() + 8, body.data(), body.size());
  Send(fd, msg);
}

Bytes FakeConsole::ExamInfo(int status, int paper, bool askForPackages) {
  Bytes body(8184, 0);
  Put32(body, 0, examId);
  PutText(body, 4, examNo);
  Put32(body, 24, 3);
  PutText(body, 28, examTitle);
  PutText(body, 229, "试卷A");
  Put32(body, 432, status);
  Put32(body, 436, windowFlag);
  PutText(body, 440, exitPassword);
  PutText(body, 641, placeName);
  Put32(body, 744, modeType);
  Put32(body, 748, paper);
  Put32(body, 756, trainingFlag);
  body[761] = askForPackages ? 1 : 0;
  return body;
}

void FakeConsole::SendExamInfo(int status) {
  // Stored even with no student connected, so later connections and version answers carry the new
  // status.
  examStatus = status;
  int fd = conn_.load();
  if (fd >= 0) Reply(fd, 19, 0, ExamInfo(status, contentId));
}

void FakeConsole::AskPackagesAgain() {
  int fd = conn_.load();
  if (fd >= 0) Reply(fd, 19, 0, ExamInfo(examStatus, contentId, true));
}

void FakeConsole::SendSeat(int seatNo) {
  int fd = conn_.load();
  if (fd < 0) return;
  // 36 bytes: the seat at offset 32.
  Bytes body(28, 0);
  // Body offset 24 plus the 8 header bytes gives 32.
  Put32(body, 24, seatNo);
  Reply(fd, 22, 0, body);
}

bool FakeConsole::HoldReconnect(int uid) {
  std::lock_guard<std::mutex> g(lock_);
  if (!holdReconnect) return false;
  heldReconnects_.push_back(uid);
  return true;
}

void FakeConsole::AnswerHeldReconnects() {
  std::vector<int> held;
  {
    // Clearing the flag and taking the list under one lock means a reconnect is either in this
    // batch or no longer held. Replies go out after the lock is released; without a connection the
    // batch is dropped.
    std::lock_guard<std::mutex> g(lock_);
    holdReconnect = false;
    held.swap(heldReconnects_);
  }
  const int fd = conn_.load();
  if (fd < 0) return;
  for (int uid : held) Reply(fd, 26, uid, {});
}

bool FakeConsole::StoredAll() {
  const int bound = storesOnly.load();
  std::lock_guard<std::mutex> g(lock_);
  // A negative bound means no limit. With 2, two uploads are stored and the third is refused;
  // repeats of one name count, because the log keeps each of them.
  return bound >= 0 && uploadLog_.size() >= static_cast<size_t>(bound);
}

void FakeConsole::SendMark(int flag, int handling) {
  int fd = conn_.load();
  if (fd < 0) return;
  Bytes body(8, 0);
  Put32(body, 0, flag);
  Put32(body, 4, handling);
  Reply(fd, 29, 0, body);
}

void FakeConsole::SendHeader(int type) {
  int fd = conn_.load();
  if (fd >= 0) Reply(fd, type, 0, {});
}

void FakeConsole::AcceptLoop() {
  while (!stop_) {
    int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    // The newest connection wins: shutting down the old one makes its Serve worker fail its read
    // and finish.
    int old = conn_.exchange(fd);
    ++connections_;
    if (old >= 0) shutdown(old, SHUT_RDWR);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FakeConsole::Serve(int fd) {
  // Copied per connection: when set, the opening exam info is held back until the version has been
  // answered.
  bool infoOwed = examInfoAfterVersion;
  if (!silent && !infoOwed) Reply(fd, 19, 0, ExamInfo(examStatus, papersBySeat ? 0 : contentId.load()));
  unsigned char buf[8192];
  bool first = true;
  bool tokenShown = false, versionHeld = false;
  // Order matters to the student: with papers given by seat, the real paper may go out before the
  // version reply, while owed exam info follows it.
  const auto answerVersion = [&] {
    if (papersBySeat && paperAfterSeatCheck && examStatus == 3) Reply(fd, 19, 0, ExamInfo(examStatus, contentId));
    Bytes body(108, 0);
    PutText(body, 0, version);
    Put32(body, 104, seat);
    Reply(fd, 2, 0, body);
    if (infoOwed) Reply(fd, 19, 0, ExamInfo(examStatus, papersBySeat ? 0 : contentId.load()));
    infoOwed = false;
  };
  while (!stop_) {
    if (!ReadFull(fd, buf, 8)) break;
    const int32_t type = Get32(buf);
    const int32_t uid = Get32(buf + 4);
    if (type == 31) {
      // A relayed web request: its length follows the header. It is only
      // recorded; this console has no web service to carry it to.
      if (!ReadFull(fd, buf + 8, 4)) break;
      const int32_t length = Get32(buf + 8);
      // The length counts its own 4 bytes, so length - 4 remain and land at offset 12. The
      // 8192-byte buffer therefore allows a length of at most 8184.
      if (length < 9 || length - 4 > static_cast<int32_t>(sizeof buf) - 12) break;
      if (!ReadFull(fd, buf + 12, static_cast<size_t>(length - 4))) break;
    } else if (type == 33 && uid != 0) {
      // The listing form of the unsent-answers report: the header's second
      // field is its whole length.
      if (uid < 16 || uid > static_cast<int32_t>(sizeof buf)) break;
      if (!ReadFull(fd, buf + 8, static_cast<size_t>(uid) - 8)) break;
    } else if (!ReadFull(fd, buf + 8, StudentMessageSize(type) - 8)) {
      break;
    }
    {
      // Recording comes before the silent check, so a silent console still logs what it receives.
      std::lock_guard<std::mutex> g(lock_);
      received_.push_back(type);
      events_.push_back(std::to_string(type));
      if (first) firstTypes_.push_back(type);
      first = false;
      if (type == 18) progress_.emplace_back(reinterpret_cast<const char*>(buf + 12));
      // The token field is bytes 8 to 208 of a 209-byte message; strnlen stops at its end even if
      // no zero byte is there.
      if (type == 110)
        tokens_.emplace_back(uid, std::string(reinterpret_cast<const char*>(buf + 8),
                                              strnlen(reinterpret_cast<const char*>(buf + 8), 201)));
    }
    if (silent) continue;
    if (type == 110) tokenShown = true;
    // The exchange makes this a one-time request, and testing the type first keeps other messages
    // from using it up.
    if (type == 110 && askPackagesAgain.exchange(false)) Reply(fd, 19, 0, ExamInfo(examStatus, contentId.load(), true));
    if (type == 110 && versionHeld) {
      versionHeld = false;
      answerVersion();
    }
    if (type == 1) {
      Reply(fd, 1, uid, {});
    } else if (type == 2 && versionAfterToken && !tokenShown) {
      // No token has arrived on this connection yet, so the answer waits for the type 110 message
      // handled above.
      versionHeld = true;
    } else if (type == 2) {
      answerVersion();
    } else if (type == 4 || type == 6) {
      const std::string name(reinterpret_cast<const char*>(buf + 8));
      // This name matches two students, so the reply is a type 5 list to choose from; a later
      // login as "twin-b" receives id 7102 from that list.
      if (type == 4 && name == "twin") {
        Bytes body(8184, 0);
        PutText(body, 0, "7101|twin-a|甲同学|一班,7102|twin-b|乙同学|二班");
        Reply(fd, 5, 0, body);
        continue;
      }
      Bytes body(1224, 0);
      body[0] = 1;
      Put32(body, 4, name == "twin-b" ? 7102 : 7001);
      PutText(body, 8, name);
      PutText(body, 209, name == "twin-b" ? "乙同学" : "张三");
      PutText(body, 410, "初三(1)班");
      PutText(body, 611, studentNo);
      Put32(body, 1016, loginType);
      PutText(body, 1020, "tok-SECRET-7");
      Reply(fd, type, 0, body);
      if (proxyPort != 0) {
        Bytes info(28, 0);
        PutText(info, 0, "127.0.0.1");
        Put32(info, 24, proxyPort);
        Reply(fd, 30, 0, info);
      }
    } else if (type == 24) {
      Bytes body(40, 0);
      PutText(body, 4, md5);
      Reply(fd, 24, 0, body);
    } else if (type == 26 && refuseReconnect) {
      // Refusal is tested first because the HoldReconnect call below also queues the uid. Its
      // empty branch means the answer comes later, from AnswerHeldReconnects.
      Reply(fd, 28, uid, {});
    } else if (type == 26 && HoldReconnect(uid)) {
    } else if (type == 26 && answerReconnect) {
      Reply(fd, 26, uid, {});
    }
  }
  int self = fd;
  // Clears conn_ only if it still names this socket, leaving a newer connection alone. Doing so
  // before close keeps conn_ from holding a number the system may reuse.
  conn_.compare_exchange_strong(self, -1);
  close(fd);
}

void FakeConsole::FileLoop() {
  while (!stop_) {
    int fd = accept(fileListen_, nullptr, nullptr);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Registered before the worker starts, so the destructor can find and wake it.
      servedFiles_.push_back(fd);
    }
    workers_.emplace_back([this, fd] { ServeFile(fd); });
  }
}

void FakeConsole::ServeFile(int fd) {
  bool stall = false;
  unsigned char head[220];
  if (ReadFull(fd, head, 8)) {
    const int32_t type = Get32(head);
    {
      std::lock_guard<std::mutex> g(lock_);
      ++fileRequests_[type];
    }
    if (type == 8 || type == 3) {
      const std::string& file = type == 8 ? examPackage : updatePackage;
      Bytes header(220, 0);
      Put32(header, 8, static_cast<int32_t>(file.size()));
      Send(fd, header);
      const bool cut = TakeOne(cutTransfers);
      // A stall is taken only when no cut was, so one transfer does not use up both. Either way
      // the header announces the full size but half is sent: 50 bytes of 101.
      stall = !cut && TakeOne(stallTransfers);
      const auto end = cut || stall ? file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2) : file.end();
      Send(fd, Bytes(file.begin(), end));
    } else if (type == 9 && ReadFull(fd, head, 220)) {
      // The 220 bytes just read overwrote the first 8 in head, so offsets 8 and 12 count from the
      // start of this second block.
      const int32_t size = Get32(head + 8);
      const std::string name(reinterpret_cast<const char*>(head + 12));
      std::string data(static_cast<size_t>(size), '\0');
      const bool whole = ReadFull(fd, reinterpret_cast<unsigned char*>(data.data()), data.size());
      // Only a complete upload is answered or recorded. StoredAll is asked before this one is
      // logged, so it counts earlier uploads alone.
      if (whole && (refusesAnswers || StoredAll())) {
        SendHeader(11);
      } else if (whole) {
        {
          std::lock_guard<std::mutex> g(lock_);
          uploads_[name] = data;
          uploadLog_.emplace_back(name, data);
          events_.push_back("9:" + name);
        }
        if (confirmsAnswers && !silent) SendHeader(10);
      }
    }
  }
  // A stalled transfer ends only when the student gives it up.
  if (!stall) shutdown(fd, SHUT_WR);
  char c;
  // Discards input until the student closes its side or the destructor shuts the socket down.
  while (recv(fd, &c, 1, 0) > 0) {
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // Removed before close, so the destructor cannot shut down an unrelated socket that was given
    // the same number.
    std::erase(servedFiles_, fd);
  }
  close(fd);
}

}  // namespace student_test
