// 1,000 web calls in flight at once through the console's client, against a
// local server that answers each with its id.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "teacher/curlmulti.h"
#include "tests/teacher/remote/support/burst_server.h"

namespace {

class Answers {
 public:
  void Expect(int n) {
    std::lock_guard<std::mutex> guard(lock_);
    left_ = n;
    failed_ = 0;
  }
  CurlCallback Callback() {
    return [this](CurlRequest* record) {
      const bool ok = record->result == 0 && record->response == std::to_string(record->cbData);
      delete record;
      std::lock_guard<std::mutex> guard(lock_);
      if (!ok) ++failed_;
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
};

void BM_ConcurrentWebCalls(benchmark::State& state) {
  const int calls = static_cast<int>(state.range(0));
  BurstServer server;
  setenv("SITE_WEB_SCHEME", "http", 1);
  setenv("SITE_WEB_HOST", server.host().c_str(), 1);
  auto client = std::make_unique<CCurlMulti>();
  Answers answers;
  long failed = 0;
  for (auto _ : state) {
    answers.Expect(calls);
    for (int i = 0; i < calls; ++i) {
      CCurlMulti::asyncGetCb("echo&id=" + std::to_string(i), answers.Callback(), i);
    }
    failed += answers.Wait();
  }
  client.reset();
  state.counters["failed"] = static_cast<double>(failed);
  state.SetItemsProcessed(state.iterations() * calls);
}

}  // namespace

BENCHMARK(BM_ConcurrentWebCalls)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
