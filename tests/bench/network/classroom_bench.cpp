// A classroom at once. The console's classroom network runs in a process of
// its own (this program started again with --console), started the way the
// console starts it: the command server first, the file server once the
// command server reports that it listens. N harness students (threads of this
// process) connect to the command channel, read the exam information and log
// in through the console, which relays each login to a web service (HTTPS
// with a throw-away CA, in this process, with a deep listen backlog so that
// the backlog is not what is timed). Once all are in, every student downloads
// the exam package over the file channel at the same time, each from a
// loopback address of its own (a machine of its own).
//
// The same students, still logged in, make the same downloads from two plain
// loopback servers too, each in a process of its own (--raw), that send the
// package from memory: one in 8 KB sends, one in sends as large as the kernel
// takes. Only the server differs between the rounds; which one goes first
// turns from run to run.
//
// A download that does not complete, or a student that is not logged in,
// fails the run with a message, and the program exits with 1.
//
// Counters: login_all_s (seconds until every student was logged in),
// console_MBps (aggregate over the file channel), raw_8k_MBps, raw_large_MBps,
// ratio (console / the better raw figure), console_peak_rss_mb (peak resident
// size of the console's process over the whole run). Each classroom runs
// five times; the mean, median and spread of each counter are shown, and
// --benchmark_out=FILE also keeps every run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/curlmulti.h"
#include "platform/win/window.h"
#include "protocol/command.h"
#include "protocol/filechannel.h"
#include "standins/harness/filechannel.h"
#include "standins/harness/student.h"
#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/logging.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/network/socketserver.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFirstUid = 100000;
bool g_failed = false;
size_t g_runs = 0;
constexpr int kTimeoutMs = 120000;

// ---- child processes -----------------------------------------------------------------

// This program started again with args; its standard input and output are
// pipes to us. Closing the input tells it to end.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args, const std::string& errFile) {
    // Close-on-exec, so that a child started later holds no end of this
    // one's pipes (its input would then never end).
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) dup2(err, 2);
      close(in[1]);
      close(out[0]);
      std::vector<std::string> all = {"/proc/self/exe"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = fdopen(out[0], "r");
  }
  ~Child() { Stop(); }

  // The first line the child writes that starts with key, without the key.
  std::optional<std::string> Read(const std::string& key) {
    char line[256];
    while (from_ && fgets(line, sizeof line, from_)) {
      std::string text(line);
      if (text.rfind(key, 0) == 0) return text.substr(key.size(), text.find_last_not_of("\r\n") + 1 - key.size());
    }
    return std::nullopt;
  }

  // Ends the child; its peak resident size in KB (0 when it did not end well).
  long Stop() {
    if (pid_ <= 0) return 0;
    close(to_);
    rusage usage{};
    int status = 0;
    wait4(pid_, &status, 0, &usage);
    if (from_) fclose(from_);
    from_ = nullptr;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : 0;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  FILE* from_ = nullptr;
};

// Blocks until our standard input ends (the parent closed it).
void WaitForEndOfInput() {
  char c;
  while (read(0, &c, 1) > 0) {
  }
}

// ---- the console's process (--console DIR) --------------------------------------------

constexpr UINT kStopConsole = WM_USER + 77;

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

// What the login window does with the servers' reports: the file server
// starts once the command server listens; a port in use means another try.
LRESULT ConsoleWindow(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kStopConsole) PostQuitMessage(0);
  if (msg != WM_MAINWND_CB) return 0;
  const int port = static_cast<int>(lParam);
  switch (static_cast<int>(wParam)) {
    case TcpOkCb:
      CSocketServer::StartTcpFileServer(port);
      break;
    case SavePortCb:
      std::printf("port %d\n", port);
      std::fflush(stdout);
      break;
    case UdpErrCb:
    case TcpErrCb:
      CSocketServer::StartTcpServer(FreePortPair());
      break;
    default:
      break;
  }
  return 0;
}

// The console with exam 9001 open for logins, its student list of n students
// stored and its exam package (download/9001.zip in dir) loaded.
int RunConsole(const std::string& dir, int students) {
  InitLogging(dir);
  CSocketServer::Init();
  CSocketServer::SetProgramDir(dir);
  if (!CDatabase::GetInstance()->Open(dir)) return 2;
  std::vector<StudentData> rows(static_cast<size_t>(students));
  for (int i = 0; i < students; ++i) rows[static_cast<size_t>(i)].uidStr = std::to_string(kFirstUid + i);
  CDatabase::GetInstance()->InsertStudentRecords("9001", 1, rows);
  g_schoolIdStr = "1001";
  g_examIdStr = "9001";
  g_examNoStr = "20261213093000";
  g_examStatus = 2;
  LoadExamPackage();
  auto http = std::make_unique<CCurlMulti>();

  HWND window = CreateMessageWindow(ConsoleWindow);
  g_hMainWnd = window;
  std::thread stopper([window] {
    WaitForEndOfInput();
    PostMessage(window, kStopConsole, 0, 0);
  });
  CSocketServer::StartTcpServer(FreePortPair());
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);

  CSocketServer::Destroy();
  http.reset();
  stopper.join();
  CDatabase::GetInstance()->Close();
  DestroyWindow(window);
  return 0;
}

// ---- the plain server's process (--raw SEND_BYTES PACKAGE_BYTES) ------------------------

// A thread per connection, as the console has: the request header, the
// DownloadMsg, then the package from memory in sends of piece bytes (0: all
// that is left in each send).
int RunRawServer(size_t piece, size_t packageBytes) {
  signal(SIGPIPE, SIG_IGN);
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, SOMAXCONN) != 0)
    return 2;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  auto package = std::make_shared<std::vector<char>>(packageBytes, 'x');
  proto::DownloadMsg head;
  head.file_size = static_cast<int32_t>(packageBytes);
  const wire::Bytes headBytes = head.Encode();
  std::thread([listener, package, piece, headBytes] {
    for (;;) {
      int s = accept(listener, nullptr, nullptr);
      if (s < 0) continue;
      std::thread([s, package, piece, headBytes] {
        char request[8];
        if (recv(s, request, sizeof request, MSG_WAITALL) == static_cast<ssize_t>(sizeof request) &&
            send(s, headBytes.data(), headBytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(headBytes.size())) {
          for (size_t off = 0; off < package->size();) {
            size_t n = piece == 0 ? package->size() - off : std::min(piece, package->size() - off);
            ssize_t w = send(s, package->data() + off, n, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += static_cast<size_t>(w);
          }
        }
        close(s);
      }).detach();
    }
  }).detach();
  std::printf("port %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  WaitForEndOfInput();
  return 0;
}

// ---- the web service the console relays logins to --------------------------------------

// A throw-away CA and a server certificate, made once per run.
struct TestCertificates {
  fs::path dir;
  TestCertificates() {
    dir = fs::temp_directory_path() / ("vudaze-bench-ca-" + std::to_string(getpid()));
    std::string cmd = std::string("'") + VUDAZE_SOURCE_DIR + "/scripts/make-test-ca.sh' '" + dir.string() + "'";
    if (std::system(cmd.c_str()) != 0) dir.clear();
  }
  ~TestCertificates() {
    if (!dir.empty()) fs::remove_all(dir);
  }
};

TestCertificates& Certificates() {
  static TestCertificates certificates;
  return certificates;
}

// Accepts every student "s<uid>".
class LoginService {
 public:
  LoginService() : server_((Certificates().dir / "server.pem").c_str(), (Certificates().dir / "server.key").c_str()) {
    server_.Get("/dorozi/api/common", [](const httplib::Request& req, httplib::Response& res) {
      std::string uid = req.get_param_value("user_name").substr(1);
      res.set_content(R"({"status":0,"data":{"login":true,"user_info":{"uid":)" + uid + R"(,"uname":"s)" + uid +
                          R"(","real_name":"学生","token":"tk)" + uid + R"(","class_name":"一班","student_no":"1"}}})",
                      "application/json");
    });
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The library listens with a backlog of 5: a classroom logging in at once
    // would mostly time the dropped connection attempts. Listening again on
    // the bound socket gives it the system's deepest backlog.
    server_.set_socket_options([this](int fd) {
      httplib::default_socket_options(fd);
      fd_ = fd;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    listen(fd_, SOMAXCONN);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~LoginService() {
    server_.stop();
    thread_.join();
  }
  bool ok() const { return port_ > 0; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// ---- one classroom ------------------------------------------------------------------

struct Downloads {
  double seconds = 0;
  int complete = 0;
  int64_t bytes = 0;
};

// Each student downloads from a loopback address of its own, as each sits at
// a machine of its own in a classroom: 127.1.x.y.
std::string MachineAddress(int uid) {
  const int i = uid - kFirstUid;
  return "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// n downloads at once, by the harness students' own download code, timed
// from the moment all may start until the last one has its last byte. Every
// student waits at Enter() until Open() lets all go.
class DownloadRound {
 public:
  DownloadRound(int port, size_t packageBytes) : port_(port), packageBytes_(packageBytes) {}

  void Enter() {
    std::unique_lock<std::mutex> guard(lock_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return open_; });
  }
  // Waits until n have entered, then lets them go.
  void Open(int n) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return waiting_ >= n; });
    start_ = Clock::now();
    open_ = true;
    changed_.notify_all();
  }
  void Download(int uid) {
    harness::DownloadOptions options;
    options.hash = false;
    options.timeout_ms = kTimeoutMs;
    options.from = MachineAddress(uid);
    auto result = harness::Download("127.0.0.1", port_, uid, options);
    const int64_t doneNs = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
    std::lock_guard<std::mutex> guard(lock_);
    bytes_ += result.received;
    if (result.complete && result.size == static_cast<int64_t>(packageBytes_)) ++complete_;
    lastNs_ = std::max(lastNs_, doneNs);
    ++done_;
    changed_.notify_all();
  }
  // Waits until n downloads have ended.
  void WaitDone(int n) {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return done_ >= n; });
  }
  Downloads Result() {
    std::lock_guard<std::mutex> guard(lock_);
    return {static_cast<double>(lastNs_) / 1e9, complete_, bytes_};
  }

 private:
  const int port_;
  const size_t packageBytes_;
  std::mutex lock_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int done_ = 0;
  bool open_ = false;
  Clock::time_point start_;
  int complete_ = 0;
  int64_t bytes_ = 0;
  int64_t lastNs_ = 0;
};

// n students log in through the console and, with their command channels
// still open, download the package at once from each port of filePorts in
// turn (the console's file port and the plain servers'). The same student threads
// make every round, so that the rounds differ only in the server.
struct ClassroomRun {
  double loginSeconds = 0;
  int loggedIn = 0;
  std::vector<Downloads> rounds;  // one per port of filePorts, in order
};

ClassroomRun RunClassroom(int commandPort, const std::vector<int>& filePorts, int n, size_t packageBytes) {
  ClassroomRun run;
  std::atomic<int> loggedIn{0};
  std::atomic<int64_t> lastLoginNs{0};
  std::vector<std::unique_ptr<DownloadRound>> rounds;
  for (int port : filePorts) rounds.push_back(std::make_unique<DownloadRound>(port, packageBytes));
  std::vector<std::thread> students;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    students.emplace_back([&, uid = kFirstUid + i] {
      harness::Student student("s" + std::to_string(uid));
      bool in = false;
      if (student.Connect("127.0.0.1", commandPort, kTimeoutMs) && student.Receive(TcpExamInfo, kTimeoutMs)) {
        student.SendLogin("s" + std::to_string(uid), "123456");
        auto reply = student.Receive(TcpStuLogin, kTimeoutMs);
        in = reply && reply->bytes.size() > 8 && reply->bytes[8] == 1;
      }
      if (in) {
        int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        for (int64_t seen = lastLoginNs.load(); ns > seen && !lastLoginNs.compare_exchange_weak(seen, ns);) {
        }
        ++loggedIn;
      }
      for (auto& round : rounds) {
        round->Enter();
        round->Download(uid);
      }
      student.Close();
    });
  }
  for (size_t r = 0; r < rounds.size(); ++r) {
    rounds[r]->Open(n);
    if (r == 0) {
      run.loginSeconds = static_cast<double>(lastLoginNs.load()) / 1e9;
      run.loggedIn = loggedIn.load();
    }
    rounds[r]->WaitDone(n);
  }
  for (auto& t : students) t.join();
  for (auto& round : rounds) run.rounds.push_back(round->Result());
  return run;
}

double MBps(const Downloads& d) { return static_cast<double>(d.bytes) / (1 << 20) / d.seconds; }

// A program folder with download/9001.zip of packageBytes.
fs::path MakeProgramFolder(size_t packageBytes) {
  fs::path dir = fs::temp_directory_path() / ("vudaze-bench-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "download");
  std::ofstream out(dir / "download" / "9001.zip", std::ios::binary);
  std::string block(1 << 20, 'x');
  for (size_t done = 0; done < packageBytes; done += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), packageBytes - done)));
  }
  return dir;
}

std::string Failure(const char* what, int done, int n) {
  g_failed = true;
  return std::string(what) + ": " + std::to_string(done) + " of " + std::to_string(n);
}

// Args: students, package size in MB.
void BM_Classroom(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const size_t packageBytes = static_cast<size_t>(state.range(1)) << 20;
  if (Certificates().dir.empty()) {
    state.SkipWithError("the test CA could not be made (openssl)");
    return;
  }
  for (auto _ : state) {
    const fs::path dir = MakeProgramFolder(packageBytes);
    LoginService web;
    setenv("SITE_WEB_SCHEME", "https", 1);
    setenv("SITE_WEB_HOST", web.host().c_str(), 1);
    setenv("SITE_CA_FILE", (Certificates().dir / "ca.pem").c_str(), 1);

    Child console({"--console", dir.string(), std::to_string(n)}, (dir / "console.stderr").string());
    auto port = console.Read("port ");
    if (!port) {
      g_failed = true;
      state.SkipWithError("the console did not start its servers");
      break;
    }
    // The plain servers wait beside the console; each gets its round.
    Child raw8kServer({"--raw", "8192", std::to_string(packageBytes)}, (dir / "raw8k.stderr").string());
    Child rawLargeServer({"--raw", "0", std::to_string(packageBytes)}, (dir / "rawlarge.stderr").string());
    auto raw8kPort = raw8kServer.Read("port ");
    auto rawLargePort = rawLargeServer.Read("port ");
    if (!raw8kPort || !rawLargePort) {
      g_failed = true;
      state.SkipWithError("a plain server did not start");
      break;
    }
    // Which server goes first turns with every run, so that no server
    // always meets a fresh or a tired machine.
    const std::vector<int> servers = {std::stoi(*port) + 1, std::stoi(*raw8kPort), std::stoi(*rawLargePort)};
    const size_t first = g_runs++ % servers.size();
    std::vector<int> order;
    for (size_t i = 0; i < servers.size(); ++i) order.push_back(servers[(first + i) % servers.size()]);
    ClassroomRun run = RunClassroom(std::stoi(*port), order, n, packageBytes);
    const long rssKb = console.Stop();
    raw8kServer.Stop();
    rawLargeServer.Stop();
    fs::remove_all(dir);
    auto roundOf = [&](size_t server) { return run.rounds[(server + servers.size() - first) % servers.size()]; };
    const Downloads fromConsole = roundOf(0);
    const Downloads raw8k = roundOf(1);
    const Downloads rawLarge = roundOf(2);

    state.counters["login_all_s"] = run.loginSeconds;
    state.counters["console_MBps"] = MBps(fromConsole);
    state.counters["raw_8k_MBps"] = MBps(raw8k);
    state.counters["raw_large_MBps"] = MBps(rawLarge);
    state.counters["ratio"] = MBps(fromConsole) / std::max(MBps(raw8k), MBps(rawLarge));
    state.counters["console_peak_rss_mb"] = static_cast<double>(rssKb) / 1024.0;
    if (run.loggedIn != n) {
      state.SkipWithError(Failure("students logged in", run.loggedIn, n).c_str());
    } else if (fromConsole.complete != n) {
      state.SkipWithError(Failure("console downloads complete", fromConsole.complete, n).c_str());
    } else if (raw8k.complete != n || rawLarge.complete != n) {
      state.SkipWithError(Failure("plain downloads complete", std::min(raw8k.complete, rawLarge.complete), n).c_str());
    } else if (rssKb == 0) {
      g_failed = true;
      state.SkipWithError("the console's process did not end cleanly");
    }
  }
}
BENCHMARK(BM_Classroom)
    ->ArgNames({"students", "package_mb"})
    ->Args({50, 20})
    ->Args({100, 20})
    ->Args({200, 20})
    ->Args({500, 20})
    ->Args({500, 100})
    ->Iterations(1)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Each student holds two connections on each side.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  if (argc == 4 && std::strcmp(argv[1], "--console") == 0) return RunConsole(argv[2], std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "--raw") == 0) {
    return RunRawServer(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
