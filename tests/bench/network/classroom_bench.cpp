// A classroom at once: N harness students connect to the console's command channel,
// log in through the console (relayed to a local web service), then all
// download a 20 MB exam package over the file channel at the same time.
// Reported next to it: raw loopback TCP throughput of the same N parallel
// 20 MB transfers without the console, measured in the same run.
//
// Counters: login_all_s (seconds until every student was logged in),
// download_MBps (aggregate of the console's file channel), raw_MBps (plain
// sockets), ratio (download / raw).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/command.h"
#include "standins/harness/student.h"
#include "teacher/curlmulti.h"
#include "teacher/database.h"
#include "teacher/examroomstate.h"
#include "teacher/globalstate.h"
#include "teacher/socketserver.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPackageSize = 20u << 20;

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 100; ++i) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(fd);
  return -1;
}

// Reads and drops n bytes; the count actually read.
size_t Drain(int fd, size_t n) {
  static thread_local std::vector<char> sink(1 << 16);
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, sink.data(), std::min(sink.size(), n - got), 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// A web service that accepts every student "s<uid>".
class LoginService {
 public:
  LoginService() {
    server_.Get("/dorozi/api/common", [](const httplib::Request& req, httplib::Response& res) {
      std::string uid = req.get_param_value("user_name").substr(1);
      res.set_content(R"({"status":0,"data":{"login":true,"user_info":{"uid":)" + uid + R"(,"uname":"s)" + uid +
                          R"(","real_name":"学生","token":"tk)" + uid + R"(","class_name":"一班","student_no":"1"}}})",
                      "application/json");
    });
    server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LoginService() {
    server_.stop();
    thread_.join();
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

int FreePortPair() {
  for (;;) {
    int a = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    socklen_t len = sizeof addr;
    bind(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(a, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    int b = socket(AF_INET, SOCK_STREAM, 0);
    addr.sin_port = htons(static_cast<uint16_t>(port + 1));
    bool ok = port < 65000 && bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(a);
    close(b);
    if (ok) return port;
  }
}

// The console's network in a temporary program folder, exam 9001 open for
// logins with n students, a 20 MB exam package loaded.
class Console {
 public:
  explicit Console(int n) {
    dir_ = std::filesystem::temp_directory_path() / ("vudaze-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_ / "download");
    {
      std::ofstream out(dir_ / "download" / "9001.zip", std::ios::binary);
      std::string block(1 << 20, 'x');
      for (size_t i = 0; i < kPackageSize / block.size(); ++i) out << block;
    }
    setenv("SITE_WEB_SCHEME", "http", 1);
    setenv("SITE_WEB_HOST", web_.host().c_str(), 1);
    http_ = std::make_unique<CCurlMulti>();
    CSocketServer::Init();
    CSocketServer::SetProgramDir(dir_.string());
    CDatabase::GetInstance()->Open(dir_.string());
    std::vector<StudentData> rows(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) rows[static_cast<size_t>(i)].uidStr = std::to_string(100000 + i);
    CDatabase::GetInstance()->InsertStudentRecords("9001", 1, rows);
    g_schoolIdStr = "1001";
    g_examIdStr = "9001";
    g_examNoStr = "20261213093000";
    g_examStatus = 2;
    LoadExamPackage();
    port_ = FreePortPair();
    CSocketServer::StartTcpServer(port_);
    CSocketServer::StartTcpFileServer(port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Console() {
    CSocketServer::Destroy();
    http_.reset();
    CDatabase::GetInstance()->Close();
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }

 private:
  LoginService web_;
  std::filesystem::path dir_;
  std::unique_ptr<CCurlMulti> http_;
  int port_ = 0;
};

// One harness student: connect, read the exam information, log in; then,
// once all are in, download the exam package.
void RunStudent(int port, int uid, std::atomic<int>& loggedIn, std::atomic<bool>& go, std::atomic<size_t>& bytes) {
  harness::Student student("s" + std::to_string(uid));
  if (!student.Connect("127.0.0.1", port, 30000)) return;
  student.Receive(TcpExamInfo, 30000);
  student.SendLogin("s" + std::to_string(uid), "123456");
  auto reply = student.Receive(TcpStuLogin, 60000);
  if (reply && reply->bytes.size() > 8 && reply->bytes[8] == 1) ++loggedIn;
  while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  harness::DownloadOptions options;
  options.hash = false;
  options.timeout_ms = 60000;
  auto result = student.Download("127.0.0.1", port + 1, options);
  bytes += static_cast<size_t>(result.received);
  student.Close();
}

// The same transfers with plain sockets: one sender thread per connection.
double RawLoopbackMBps(int n) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  listen(listener, SOMAXCONN);
  int port = ntohs(addr.sin_port);
  std::vector<char> package(kPackageSize, 'x');
  std::thread acceptor([&] {
    for (int i = 0; i < n; ++i) {
      int s = accept(listener, nullptr, nullptr);
      std::thread([s, &package] {
        for (size_t off = 0; off < package.size();) {
          ssize_t w = send(s, package.data() + off, std::min<size_t>(8192, package.size() - off), MSG_NOSIGNAL);
          if (w <= 0) break;
          off += static_cast<size_t>(w);
        }
        close(s);
      }).detach();
    }
  });
  std::atomic<size_t> bytes{0};
  auto start = Clock::now();
  std::vector<std::thread> receivers;
  for (int i = 0; i < n; ++i) {
    receivers.emplace_back([&] {
      int fd = ConnectLoopback(port);
      bytes += Drain(fd, kPackageSize);
      close(fd);
    });
  }
  for (auto& t : receivers) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  acceptor.join();
  close(listener);
  return static_cast<double>(bytes.load()) / (1 << 20) / seconds;
}

void BM_ClassroomLoginAndDownload(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Console console(n);
    std::atomic<int> loggedIn{0};
    std::atomic<bool> go{false};
    std::atomic<size_t> bytes{0};
    auto start = Clock::now();
    std::vector<std::thread> students;
    for (int i = 0; i < n; ++i) {
      students.emplace_back(RunStudent, console.port(), 100000 + i, std::ref(loggedIn), std::ref(go),
                            std::ref(bytes));
    }
    while (loggedIn.load() < n && Clock::now() - start < std::chrono::seconds(120)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    double loginSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto downloadStart = Clock::now();
    go = true;
    for (auto& t : students) t.join();
    double downloadSeconds = std::chrono::duration<double>(Clock::now() - downloadStart).count();
    double downloadMBps = static_cast<double>(bytes.load()) / (1 << 20) / downloadSeconds;
    double rawMBps = RawLoopbackMBps(n);
    state.counters["logged_in"] = loggedIn.load();
    state.counters["login_all_s"] = loginSeconds;
    state.counters["download_MBps"] = downloadMBps;
    state.counters["raw_MBps"] = rawMBps;
    state.counters["ratio"] = downloadMBps / rawMBps;
    state.counters["complete"] = bytes.load() == static_cast<size_t>(n) * kPackageSize ? 1 : 0;
  }
}
BENCHMARK(BM_ClassroomLoginAndDownload)->Arg(10)->Arg(100)->Arg(500)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Each student holds two connections on each side.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
