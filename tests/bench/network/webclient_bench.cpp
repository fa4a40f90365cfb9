// 1,000 web-service calls over HTTPS at once through the console's web client,
// next to `curl --parallel` making the same 1,000 calls, against the same web
// stand-in (web_standin in a process of its own, with a throw-away CA made by
// scripts/make-test-ca.sh). The call is getProvinceList, whose answer comes
// from the stand-in's database.
//
// The console's client opens a new connection for every call, as its rules
// say; curl keeps and reuses its connections as it always does. So curl runs
// a second time with "Connection: close", which makes it open a new
// connection per call too. curl is timed from its start to its end, the
// client from the first request to the last answer.
//
// Counters: client_s, curl_s, ratio (curl time / client time: 1.0 is as fast
// as curl), curl_close_s and ratio_close (curl with a new connection per
// call), client_cpu_s, curl_cpu_s and curl_close_cpu_s (processor time each
// used), failed and curl_failed (calls without a good answer).
#include <benchmark/benchmark.h>
#include <glog/logging.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/curlmulti.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char kCall[] = "getProvinceList";
bool g_failed = false;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double CpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Processor time of this process so far (the client's worker does the work).
double OwnCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return CpuSeconds(u);
}

// A throw-away CA and the stand-in's certificate, the stand-in's data folder.
struct Folder {
  fs::path dir;
  Folder() {
    dir = fs::temp_directory_path() / ("vudaze-webbench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string cmd =
        std::string("'") + VUDAZE_SOURCE_DIR + "/scripts/make-test-ca.sh' '" + (dir / "ca").string() + "'";
    if (std::system(cmd.c_str()) != 0) dir.clear();
  }
  ~Folder() {
    if (!dir.empty()) fs::remove_all(dir);
  }
};

// web_standin over HTTPS on a free port.
class Standin {
 public:
  explicit Standin(const fs::path& dir) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      std::string data = (dir / "web").string(), tls = (dir / "ca").string();
      execl(WEB_STANDIN_PATH, WEB_STANDIN_PATH, "--data", data.c_str(), "--tls-dir", tls.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    char line[256];
    while (in && fgets(line, sizeof line, in)) {
      std::string text(line);
      const std::string key = "listening https://";
      if (text.rfind(key, 0) == 0) host_ = text.substr(key.size(), text.find_last_not_of("\r\n") + 1 - key.size());
      if (text.rfind("ready", 0) == 0) break;
    }
    if (in) fclose(in);
  }
  ~Standin() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& host() const { return host_; }

 private:
  pid_t pid_ = -1;
  std::string host_;
};

bool GoodAnswer(const std::string& body) { return body.find("\"status\":0") != std::string::npos; }

class Answers {
 public:
  void Expect(int n) {
    std::lock_guard<std::mutex> guard(lock_);
    left_ = n;
    failed_ = 0;
    firstFailure_.clear();
  }
  CurlCallback Callback() {
    return [this](CurlRequest* record) {
      const bool ok = record->result == 0 && GoodAnswer(record->response);
      const int result = record->result;
      const std::string reply = record->response.substr(0, 80);
      delete record;
      std::lock_guard<std::mutex> guard(lock_);
      if (!ok && failed_++ == 0)
        firstFailure_ = "libcurl result " + std::to_string(result) + ", reply \"" + reply + "\"";
      if (--left_ == 0) done_.notify_all();
    };
  }
  int Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return left_ == 0; });
    return failed_;
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  int left_ = 0;
  int failed_ = 0;
  std::string firstFailure_;

 public:
  // What the first failed call of the last round got.
  std::string FirstFailure() {
    std::lock_guard<std::mutex> guard(lock_);
    return firstFailure_;
  }
};

// curl --parallel with one transfer per call, each answer to its own file so
// that the answers can be checked. Seconds, or -1 when curl failed.
double RunCurl(const fs::path& dir, const std::string& url, int calls, bool close, int* failed, double* cpu) {
  const fs::path answers = dir / "curl";
  fs::remove_all(answers);
  fs::create_directories(answers);
  const fs::path config = dir / "curl.cfg";
  {
    std::ofstream out(config);
    for (int i = 0; i < calls; ++i) {
      out << "url = \"" << url << "\"\noutput = \"" << (answers / std::to_string(i)).string() << "\"\n";
    }
  }
  const std::string ca = (dir / "ca" / "ca.pem").string();
  const std::string cfg = config.string();
  std::vector<const char*> argv = {"curl", "--parallel", "--silent", "--cacert", ca.c_str(), "--config", cfg.c_str()};
  if (close) argv.insert(argv.end(), {"--header", "Connection: close"});
  argv.push_back(nullptr);
  // Its progress meter (shown by --parallel even when silent) stays out of the figures.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid;
  const int spawned = posix_spawnp(&pid, "curl", &quiet, nullptr, const_cast<char* const*>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = Since(start);
  *cpu = CpuSeconds(usage);
  *failed = 0;
  for (int i = 0; i < calls; ++i) {
    std::ifstream in(answers / std::to_string(i));
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!GoodAnswer(body)) ++(*failed);
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_HttpsCallsNextToCurl(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  Folder folder;
  if (folder.dir.empty()) {
    g_failed = true;
    state.SkipWithError("the test CA could not be made (openssl)");
    return;
  }
  Standin standin(folder.dir);
  if (standin.host().empty()) {
    g_failed = true;
    state.SkipWithError("web_standin did not start");
    return;
  }
  setenv("SITE_WEB_SCHEME", "https", 1);
  setenv("SITE_WEB_HOST", standin.host().c_str(), 1);
  setenv("SITE_CA_FILE", (folder.dir / "ca" / "ca.pem").c_str(), 1);
  auto worker = std::make_unique<CCurlMulti>();
  const WebCall call{kCall, {}};
  const std::string url = CCurlMulti::BuildCallUrl(call);

  Answers answers;
  double client = 0, curl = 0, curlClose = 0, clientCpu = 0, curlCpu = 0, curlCloseCpu = 0;
  long clientFailed = 0, curlFailed = 0;
  std::string firstFailure;
  for (auto _ : state) {
    answers.Expect(calls);
    const double cpuBefore = OwnCpuSeconds();
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) CCurlMulti::asyncCallCb(call, answers.Callback(), i);
    const int failedNow = answers.Wait();
    if (failedNow != 0 && clientFailed == 0) firstFailure = answers.FirstFailure();
    clientFailed += failedNow;
    client += Since(start);
    clientCpu += OwnCpuSeconds() - cpuBefore;

    for (bool close : {false, true}) {
      int failed = 0;
      double cpu = 0;
      double seconds = RunCurl(folder.dir, url, calls, close, &failed, &cpu);
      if (seconds < 0) {
        g_failed = true;
        state.SkipWithError("curl failed or is not installed");
        break;
      }
      (close ? curlClose : curl) += seconds;
      (close ? curlCloseCpu : curlCpu) += cpu;
      curlFailed += failed;
    }
  }
  worker.reset();
  const double n = static_cast<double>(state.iterations());
  state.counters["client_s"] = client / n;
  state.counters["curl_s"] = curl / n;
  state.counters["ratio"] = curl / client;
  state.counters["curl_close_s"] = curlClose / n;
  state.counters["ratio_close"] = curlClose / client;
  state.counters["client_cpu_s"] = clientCpu / n;
  state.counters["curl_cpu_s"] = curlCpu / n;
  state.counters["curl_close_cpu_s"] = curlCloseCpu / n;
  state.counters["failed"] = static_cast<double>(clientFailed);
  state.counters["curl_failed"] = static_cast<double>(curlFailed);
  if (clientFailed != 0 || curlFailed != 0) {
    g_failed = true;
    const std::string what = "calls without a good answer: " + std::to_string(clientFailed) +
                             " of the client's (first: " + (firstFailure.empty() ? "none" : firstFailure) + "), " +
                             std::to_string(curlFailed) + " of curl's";
    state.SkipWithError(what.c_str());
  }
}
BENCHMARK(BM_HttpsCallsNextToCurl)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // A thousand connections at once.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // The client logs every answer; the figures stay readable.
  FLAGS_minloglevel = 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
