// Test surroundings of the console's classroom network: a temporary program
// folder with an open database, a window on its own thread that keeps every
// message posted to it, a raw student connection, and the network itself
// running on free loopback ports.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/win.h"
#include "protocol/command.h"
#include "protocol/scoring.h"
#include "teacher/database/database.h"
#include "teacher/network/examroomstate.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/network/socketserver.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// One message a window got; payload records are read into text.
struct Post {
  UINT msg = 0;
  WPARAM cb = 0;
  LPARAM value = 0;  // lParam of a plain post
  int32_t uid = 0;   // uid of a payload record
  std::string text;  // file name, token, progress text ... of a payload record
};

// A message-only window on a thread of its own.
class PostSink {
 public:
  PostSink() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return hwnd_ != 0; });
  }
  ~PostSink() {
    PostMessage(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

  std::optional<Post> WaitFor(UINT msg, WPARAM cb, int ms = testsupport::kPatienceMs,
                              const std::function<bool(const Post&)>& match = nullptr) {
    std::unique_lock<std::mutex> guard(lock_);
    std::optional<Post> found;
    changed_.wait_for(guard, std::chrono::milliseconds(ms), [&] {
      for (const Post& p : posts_) {
        if (p.msg == msg && p.cb == cb && (!match || match(p))) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  int Count(UINT msg, WPARAM cb) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const Post& p : posts_) n += p.msg == msg && p.cb == cb;
    return n;
  }
  std::vector<Post> All() {
    std::lock_guard<std::mutex> guard(lock_);
    return posts_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    posts_.clear();
  }

 private:
  void Run() {
    HWND hwnd = CreateMessageWindow([this](HWND h, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg == WM_CLOSE) {
        DestroyWindow(h);
        PostQuitMessage(0);
        return 0;
      }
      Keep(msg, w, l);
      return 0;
    });
    {
      std::lock_guard<std::mutex> guard(lock_);
      hwnd_ = hwnd;
    }
    changed_.notify_all();
    MSG m;
    while (GetMessage(&m, 0, 0, 0)) DispatchMessage(&m);
  }

  void Keep(UINT msg, WPARAM w, LPARAM l) {
    Post p{msg, w, l, 0, ""};
    static const std::vector<WPARAM> withRecord = {
        StuLoginCb,      AddUploadCb,       StuUploadAnsStartCb,   StuProgressCb,
        EvaluteFinishCb, ConsultStuLoginCb, ConsultStuDisconnectCb};
    bool carriesRecord = std::find(withRecord.begin(), withRecord.end(), w) != withRecord.end();
    if ((msg == WM_LISTWND_CB || msg == WM_CONSULTWND_CB) && carriesRecord) {
      if (auto r = TakePayload<StuLoginRecord>(l)) {
        p.uid = std::atoi(r->uid.c_str());
        p.text = r->token + "|" + r->uname + "|" + r->realName;
      } else if (auto u = TakePayload<UploadFailRecord>(l)) {
        p.uid = u->uid;
        p.text = u->fileName;
      } else if (auto g = TakePayload<ProgressBody>(l)) {
        p.uid = g->uid;
        p.text = g->progress;
      } else if (auto e = TakePayload<proto::EvalExamInfo>(l)) {
        p.text = e->exam_no;
      }
    }
    std::lock_guard<std::mutex> guard(lock_);
    posts_.push_back(p);
    changed_.notify_all();
  }

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable changed_;
  HWND hwnd_ = 0;
  std::vector<Post> posts_;
};

// Lengths of the console's messages as a student reads them.
inline size_t ConsoleMessageLength(const Bytes& buf) {
  if (buf.size() < 8) return 0;
  int32_t type;
  std::memcpy(&type, buf.data(), 4);
  if (type == TcpProxyRes) {
    if (buf.size() < 12) return 0;
    int32_t n8;
    std::memcpy(&n8, buf.data() + 8, 4);
    return static_cast<size_t>(n8) + 9;
  }
  if (type == TcpStartTest) return 28;
  return proto::LengthFromConsole(type);
}

// A student machine's command channel, spoken with raw bytes.
class Student {
 public:
  ~Student() { Close(); }
  // receiveBuffer, when given, is the socket's receive buffer in bytes: a
  // small one makes the console's sends back up soon when this student does
  // not read.
  bool Connect(int port, int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
  }
  // The bytes in pieces cut at the given offsets, with a pause between.
  void SendPieces(const Bytes& bytes, std::vector<size_t> cuts) {
    cuts.push_back(bytes.size());
    size_t from = 0;
    for (size_t to : cuts) {
      Send(Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to)));
      from = to;
      std::this_thread::sleep_for(30ms);
    }
  }
  // The next message of type, keeping others for later.
  std::optional<Bytes> Expect(int32_t type, int ms = testsupport::kPatienceMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      for (size_t i = 0; i < kept_.size(); ++i) {
        int32_t t;
        std::memcpy(&t, kept_[i].data(), 4);
        if (t == type) {
          Bytes m = kept_[i];
          kept_.erase(kept_.begin() + static_cast<long>(i));
          return m;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadOne(static_cast<int>(left.count()))) return std::nullopt;
    }
  }
  bool ExpectNone(int32_t type, int ms) { return !Expect(type, ms).has_value(); }
  // True when the console closed the connection within ms.
  bool ExpectClosed(int ms = testsupport::kPatienceMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (closed_) return true;
      ReadOne(100);
    }
    return closed_;
  }
  int fd() const { return fd_; }

 private:
  bool ReadOne(int ms) {
    while (ConsoleMessageLength(buf_) == 0 || buf_.size() < ConsoleMessageLength(buf_)) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      uint8_t chunk[16384];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        closed_ = true;
        return false;
      }
      buf_.insert(buf_.end(), chunk, chunk + n);
    }
    size_t len = ConsoleMessageLength(buf_);
    kept_.emplace_back(buf_.begin(), buf_.begin() + static_cast<long>(len));
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(len));
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
  Bytes buf_;
  std::vector<Bytes> kept_;
};

inline int32_t I32(const Bytes& b, size_t offset) {
  int32_t v;
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

inline Bytes Header(int32_t type, int32_t uid) { return proto::HeaderOnly(type, uid); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A TCP port and the one after it, both free on loopback a moment ago.
inline int FreePortPair() {
  for (int tries = 0; tries < 50; ++tries) {
    int a = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t len = sizeof addr;
    bind(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(a, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    int b = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in next = addr;
    next.sin_port = htons(static_cast<uint16_t>(port + 1));
    bool ok = port < 65000 && bind(b, reinterpret_cast<sockaddr*>(&next), sizeof next) == 0;
    close(a);
    close(b);
    if (ok) return port;
  }
  return 0;
}

// The classroom network of a console that entered exam 9001 (state 2),
// with its command and file servers on free ports and every window handle
// pointing at one sink.
class NetServer {
 public:
  explicit NetServer(bool start = true) {
    ResetGlobalState();
    ResetExamRoomState();
    CSocketServer::Init();
    CSocketServer::SetProgramDir(dir.path());
    EXPECT_TRUE(CDatabase::GetInstance()->Open(dir.path()));
    g_hMainWnd = sink.hwnd();
    g_hListWnd = sink.hwnd();
    g_hConsultWnd = sink.hwnd();
    g_schoolIdStr = "1001";
    g_examIdStr = "9001";
    g_examNoStr = "20261213093000";
    g_examNameStr = "期中口语考试";
    g_examStatus = 2;
    g_examType = 2;
    g_examMode = 0;
    if (start) Start();
  }
  ~NetServer() {
    CSocketServer::Destroy();
    CDatabase::GetInstance()->Close();
  }
  // A port taken by another program meanwhile is given up for the next
  // pair; a server slow to start is waited for.
  void Start() {
    for (int tries = 0; tries < 10 && port == 0; ++tries) {
      int p = FreePortPair();
      sink.Clear();
      CSocketServer::StartTcpServer(p);
      if (!ServerTookItsPort(TcpOkCb, UdpErrCb)) continue;
      CSocketServer::StartTcpFileServer(p);
      if (ServerTookItsPort(SavePortCb, TcpErrCb)) port = p;
    }
    ASSERT_NE(port, 0);
    sink.Clear();
  }
  // Waits for a server's word on its port, ok or failed: on a busy machine a
  // start took longer than any guess, and another try beside a server still
  // starting restarted it under the test.
  bool ServerTookItsPort(WPARAM ok, WPARAM failed) {
    testsupport::WaitUntil([&] { return sink.Count(WM_MAINWND_CB, ok) + sink.Count(WM_MAINWND_CB, failed) > 0; });
    return sink.Count(WM_MAINWND_CB, ok) > 0;
  }
  // A connected student that has read its exam information.
  std::unique_ptr<Student> Connect(int receiveBuffer = 0) {
    auto s = std::make_unique<Student>();
    EXPECT_TRUE(s->Connect(port, receiveBuffer));
    EXPECT_TRUE(s->Expect(TcpExamInfo).has_value());
    return s;
  }
  // A connected student that speaks for uid, as a verified login leaves it.
  std::unique_ptr<Student> ConnectAs(int32_t uid, int receiveBuffer = 0) {
    auto s = Connect(receiveBuffer);
    ConnPtr conn = Newest();
    EXPECT_TRUE(conn);
    if (conn) BindUid(conn, uid);
    return s;
  }
  // The console's side of the connection made last.
  static ConnPtr Newest() {
    ConnPtr newest;
    for (const ConnPtr& c : GetAllSocketCtx()) {
      if (!newest || c->sock.id > newest->sock.id) newest = c;
    }
    return newest;
  }
  void AddStudent(int32_t uid) {
    StudentData row;
    row.uidStr = std::to_string(uid);
    row.unameStr = "s" + row.uidStr;
    CDatabase::GetInstance()->InsertStudentRecords("9001", 1, {row});
  }

  TempDir dir;
  PostSink sink;
  int port = 0;
};

}  // namespace nettest
