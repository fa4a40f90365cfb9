/*
 * Keeps the thread pool, the hold on the storage I/O and the counters of a reporting service in
 * one shared state. Init and Uninit change it under its lock; the counters are atomic, so the
 * getters read them without it.
 */
#include "teacher/remote/inforeport/inforeport.h"

#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "base/threadsafety.h"
#include "platform/oss/storage.h"
#include "teacher/foundation/threadpool.h"

namespace {

struct ReportState {
  Mutex lock;
  std::unique_ptr<CThreadPool> pool GUARDED_BY(lock);
  bool configSet GUARDED_BY(lock) = false;
  bool ioReady GUARDED_BY(lock) = false;
  std::atomic<int32_t> total{0};
  std::atomic<int32_t> success{0};
  std::atomic<int32_t> fail{0};
};

ReportState& Report() {
  static ReportState state;
  return state;
}

constexpr int kPoolThreads = 10;
constexpr std::chrono::milliseconds kStopWait{5000};

}  // namespace

void InfoReport::Init() {
  ReportState& s = Report();
  MutexLock guard(s.lock);
  s.configSet = false;
  s.total = 0;
  s.success = 0;
  s.fail = 0;
  // Acquired only when not already held, so a repeated Init still needs just one release.
  if (!s.ioReady) {
    s.ioReady = oss::AcquireIo();
  }
  if (!s.pool) {
    s.pool = std::make_unique<CThreadPool>();
    s.pool->start(kPoolThreads);
  }
}

void InfoReport::Uninit() {
  ReportState& s = Report();
  MutexLock guard(s.lock);
  // The pool goes before the I/O is released, so that no worker outlives what it may use. The lock
  // is held through the wait, so Init and IsStarted block meanwhile.
  if (s.pool) {
    if (!s.pool->stop(kStopWait)) {
      LOG(ERROR) << "InfoReport::Uninit 仍有任务在运行";
    }
    s.pool.reset();  // joins its workers
  }
  if (s.ioReady) {
    s.ioReady = false;
    oss::ReleaseIo();
  }
}

bool InfoReport::IsStarted() {
  ReportState& s = Report();
  MutexLock guard(s.lock);
  return s.pool != nullptr;
}

int32_t InfoReport::GetTotalCount() { return Report().total; }

int32_t InfoReport::GetSuccessCount() { return Report().success; }

int32_t InfoReport::GetFailCount() { return Report().fail; }
