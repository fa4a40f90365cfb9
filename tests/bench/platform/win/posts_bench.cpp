// Window messages next to what they are measured against, in one run:
//   - a post and its dispatch on one thread, next to GLib's idle dispatch
//     (g_idle_add, then one iteration of the main context);
//   - a post to a window of another process, next to a raw round trip over a
//     Unix stream socket to another process with a request and a reply of the
//     same sizes, the two timed in turns within each run;
//   - WM_COPYDATA with 340 bytes to another process, next to the same raw
//     round trip carrying 340 bytes more, also in turns;
//   - and, without a reference, posts and sends to another thread.
// Each runs five times; at the end the ratios of the medians are printed: the
// reference's time over ours, so 1.0 is as fast as the reference and higher
// is faster.
//
// Started with "--peer <file>" the program is the other process: it writes
// its window handle to <file> and pumps messages until told to quit.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/window.h"

namespace {

// Five runs of each, reported by their median (and spread): the machine may
// be busy with other work for one of them.
void Repeated(benchmark::internal::Benchmark* b) { b->Repetitions(5)->ReportAggregatesOnly(true); }

constexpr UINT kCount = WM_USER + 1;
constexpr UINT kQuit = WM_USER + 99;
// What a post and a send put on the window socket, and what comes back.
constexpr size_t kRemoteRequest = 60;
constexpr size_t kRemoteReply = 12;
constexpr size_t kCopyData = 340;

int RunPeer(const std::string& file) {
  HWND h = CreateMessageWindow([](HWND, UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
    if (msg == kQuit) PostQuitMessage(0);
    if (msg == WM_COPYDATA) return static_cast<LRESULT>(reinterpret_cast<COPYDATASTRUCT*>(lParam)->cbData);
    return 0;
  });
  {
    std::ofstream out(file + ".part");
    out << h;
  }
  std::rename((file + ".part").c_str(), file.c_str());
  SetTimer(h, 1, 600000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(1); });
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  return 0;
}

// A window on its own thread that counts what reaches it.
struct CountingWindow {
  std::atomic<long> seen{0};
  std::atomic<HWND> hwnd{0};
  std::thread thread;
  CountingWindow() {
    thread = std::thread([this] {
      hwnd = CreateMessageWindow([this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == kCount) seen.fetch_add(1, std::memory_order_relaxed);
        if (msg == kQuit) PostQuitMessage(0);
        return 0;
      });
      MSG msg;
      while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
      DestroyWindow(hwnd);
    });
    while (hwnd == 0) std::this_thread::yield();
  }
  ~CountingWindow() {
    PostMessage(hwnd, kQuit, 0, 0);
    thread.join();
  }
};

void BM_PostAndDispatchOnOneThread(benchmark::State& state) {
  long seen = 0;
  HWND h = CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    ++seen;
    return 0;
  });
  MSG msg;
  for (auto _ : state) {
    PostMessage(h, kCount, 0, 0);
    PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
    DispatchMessage(&msg);
  }
  if (seen != static_cast<long>(state.iterations())) state.SkipWithError("posts were lost");
  state.SetItemsProcessed(seen);
  DestroyWindow(h);
}
BENCHMARK(BM_PostAndDispatchOnOneThread)->Apply(Repeated);

gboolean CountIdle(gpointer data) {
  ++*static_cast<long*>(data);
  return G_SOURCE_REMOVE;
}

// GLib's way of running a function on a thread's loop: an idle source, added
// and dispatched by one iteration of the thread's main context.
void BM_GLibIdleDispatch(benchmark::State& state) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  long seen = 0;
  for (auto _ : state) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, CountIdle, &seen, nullptr);
    g_source_attach(idle, context);
    g_source_unref(idle);
    g_main_context_iteration(context, FALSE);
  }
  if (seen != static_cast<long>(state.iterations())) state.SkipWithError("idle calls were lost");
  state.SetItemsProcessed(seen);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}
BENCHMARK(BM_GLibIdleDispatch)->Apply(Repeated);

void BM_PostToAnotherThread(benchmark::State& state) {
  CountingWindow target;
  long posted = 0;
  for (auto _ : state) {
    PostMessage(target.hwnd, kCount, 0, 0);
    ++posted;
  }
  while (target.seen.load() < posted) std::this_thread::yield();
  state.SetItemsProcessed(posted);
}
BENCHMARK(BM_PostToAnotherThread)->UseRealTime()->Apply(Repeated);

void BM_SendToAnotherThread(benchmark::State& state) {
  CountingWindow target;
  for (auto _ : state) SendMessage(target.hwnd, kCount, 0, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendToAnotherThread)->UseRealTime()->Apply(Repeated);

// The other process, started once for the cross-process benchmarks.
HWND PeerWindow() {
  static HWND peer = [] {
    std::string file = std::filesystem::temp_directory_path() / ("pwin-bench-" + std::to_string(getpid()));
    SpawnProcess(GetProgramPath(), {"--peer", file});
    for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    HWND h = 0;
    std::ifstream(file) >> h;
    std::filesystem::remove(file);
    return h;
  }();
  return peer;
}

// A process that answers every request of `request` bytes on a Unix stream
// socket with kRemoteReply bytes, one after another, as plainly as it can.
struct RawPeer {
  int fd = -1;
  pid_t pid = -1;
  explicit RawPeer(size_t request) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::vector<char> in(request);
      char out[kRemoteReply] = {1};
      while (recv(fds[1], in.data(), in.size(), MSG_WAITALL) == static_cast<ssize_t>(in.size())) {
        if (send(fds[1], out, sizeof out, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof out)) break;
      }
      _exit(0);
    }
    close(fds[1]);
    fd = fds[0];
  }
  ~RawPeer() {
    if (fd >= 0) close(fd);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  bool RoundTrip(const std::vector<char>& request) const {
    char reply[kRemoteReply];
    return send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()) &&
           recv(fd, reply, sizeof reply, MSG_WAITALL) == static_cast<ssize_t>(sizeof reply);
  }
};

using Clock = std::chrono::steady_clock;

// Calls to the peer's window and raw round trips carrying `extra` bytes more
// than a post's request, in turns of kTurn each, so that both meet the
// machine in the same state (the load of other programs comes and goes
// within seconds). Counters: ours_us and raw_us per call, ratio (raw / ours).
template <typename Call>
void AlternateWithRaw(benchmark::State& state, size_t extra, Call call) {
  constexpr int kTurn = 50;
  HWND peer = PeerWindow();
  if (!peer) {
    state.SkipWithError("peer process did not start");
    return;
  }
  const std::vector<char> request(kRemoteRequest + extra, 'r');
  RawPeer raw(request.size());
  Clock::duration ours{}, reference{};
  long calls = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kTurn; ++i) {
      if (!call(peer)) {
        state.SkipWithError("a call to the peer's window failed");
        return;
      }
    }
    const auto middle = Clock::now();
    for (int i = 0; i < kTurn; ++i) {
      if (!raw.RoundTrip(request)) {
        state.SkipWithError("raw round trip failed");
        return;
      }
    }
    const auto end = Clock::now();
    ours += middle - start;
    reference += end - middle;
    calls += kTurn;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  const auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / calls; };
  state.counters["ours_us"] = us(ours);
  state.counters["raw_us"] = us(reference);
  state.counters["ratio"] = us(reference) / us(ours);
  state.SetItemsProcessed(calls);
}

// A post to a window of another process (PostMessage returns once the other
// side has taken it), next to a raw round trip of the same sizes.
void BM_PostToAnotherProcess(benchmark::State& state) {
  AlternateWithRaw(state, 0, [](HWND peer) { return PostMessage(peer, kCount, 0, 0) != FALSE; });
}
BENCHMARK(BM_PostToAnotherProcess)->UseManualTime()->Apply(Repeated);

// WM_COPYDATA with kCopyData bytes, next to a raw round trip carrying them.
void BM_CopyDataToAnotherProcess(benchmark::State& state) {
  char record[kCopyData] = {};
  COPYDATASTRUCT cds{1, sizeof record, record};
  AlternateWithRaw(state, kCopyData, [&](HWND peer) {
    return SendMessage(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)) == static_cast<LRESULT>(kCopyData);
  });
}
BENCHMARK(BM_CopyDataToAnotherProcess)->UseManualTime()->Apply(Repeated);

// Keeps each benchmark's time per iteration for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (!run.error_occurred && run.aggregate_name == "median") {
        const auto& name = run.run_name;
        const std::string key = name.function_name + (name.args.empty() ? "" : "/" + name.args);
        nanoseconds_[key] = run.GetAdjustedRealTime();
        auto ratio = run.counters.find("ratio");
        if (ratio != run.counters.end()) ratios_[key] = ratio->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Ratio(const char* what, const std::string& ours, const std::string& reference) const {
    auto a = nanoseconds_.find(ours), b = nanoseconds_.find(reference);
    if (a == nanoseconds_.end() || b == nanoseconds_.end()) return;
    std::printf("%-40s %.2f  (%s %.0f ns, %s %.0f ns)\n", what, b->second / a->second, ours.c_str(), a->second,
                reference.c_str(), b->second);
  }
  // A benchmark that times its reference in turns with itself: the median
  // of its own ratio counter.
  void OwnRatio(const char* what, const std::string& name) const {
    auto r = ratios_.find(name);
    if (r != ratios_.end()) std::printf("%-40s %.2f  (%s, in turns)\n", what, r->second, name.c_str());
  }

 private:
  std::map<std::string, double> nanoseconds_;
  std::map<std::string, double> ratios_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) return RunPeer(argv[2]);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio of the medians = reference time / our time (1.0: as fast as the reference)\n");
  reporter.Ratio("post and dispatch vs GLib idle", "BM_PostAndDispatchOnOneThread", "BM_GLibIdleDispatch");
  reporter.OwnRatio("cross-process post vs raw round trip", "BM_PostToAnotherProcess");
  reporter.OwnRatio("WM_COPYDATA vs raw round trip", "BM_CopyDataToAnotherProcess");
  benchmark::Shutdown();
  if (HWND peer = PeerWindow()) {
    PostMessage(peer, kQuit, 0, 0);
    WaitProcess(HandleProcessId(peer), 5000);
  }
  return 0;
}
