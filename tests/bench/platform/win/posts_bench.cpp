// Posts per second within a process (same thread, other thread) and to a
// window of another process, and WM_COPYDATA round trips across processes.
// Started with "--peer <file>" the program is the other process: it writes
// its window handle to <file> and pumps messages until told to quit.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/window.h"

namespace {

constexpr UINT kCount = WM_USER + 1;
constexpr UINT kQuit = WM_USER + 99;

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
  state.SetItemsProcessed(seen);
  DestroyWindow(h);
}
BENCHMARK(BM_PostAndDispatchOnOneThread);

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
BENCHMARK(BM_PostToAnotherThread)->UseRealTime();

void BM_SendToAnotherThread(benchmark::State& state) {
  CountingWindow target;
  for (auto _ : state) SendMessage(target.hwnd, kCount, 0, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendToAnotherThread)->UseRealTime();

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

void BM_PostToAnotherProcess(benchmark::State& state) {
  HWND peer = PeerWindow();
  if (!peer) {
    state.SkipWithError("peer process did not start");
    return;
  }
  for (auto _ : state) {
    if (!PostMessage(peer, kCount, 0, 0)) {
      state.SkipWithError("post failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostToAnotherProcess)->UseRealTime();

void BM_CopyDataToAnotherProcess(benchmark::State& state) {
  HWND peer = PeerWindow();
  if (!peer) {
    state.SkipWithError("peer process did not start");
    return;
  }
  char record[340] = {};
  COPYDATASTRUCT cds{1, sizeof record, record};
  for (auto _ : state) {
    if (SendMessage(peer, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)) != 340) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<long>(sizeof record));
}
BENCHMARK(BM_CopyDataToAnotherProcess)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peer") == 0) return RunPeer(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (HWND peer = PeerWindow()) {
    PostMessage(peer, kQuit, 0, 0);
    WaitProcess(HandleProcessId(peer), 5000);
  }
  return 0;
}
