#include "teacher/inforeport/inforeport.h"

#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/oss/aos.h"
#include "teacher/threadpool.h"

namespace {

struct ReportState {
  std::mutex lock;
  std::unique_ptr<CThreadPool> pool;
  bool configSet = false;
  bool ioReady = false;
  std::atomic<int32_t> total{0};
  std::atomic<int32_t> success{0};
  std::atomic<int32_t> fail{0};
};

ReportState& Report() {
  static ReportState* state = new ReportState();
  return *state;
}

constexpr int kPoolThreads = 10;
constexpr std::chrono::milliseconds kStopWait{5000};

}  // namespace

void InfoReport::Init() {
  ReportState& s = Report();
  std::lock_guard<std::mutex> guard(s.lock);
  s.configSet = false;
  s.total = 0;
  s.success = 0;
  s.fail = 0;
  if (!s.ioReady) {
    s.ioReady = aos_http_io_initialize(nullptr, 0) == AOSE_OK;
  }
  if (!s.pool) {
    s.pool = std::make_unique<CThreadPool>();
    s.pool->start(kPoolThreads);
  }
}

void InfoReport::Uninit() {
  ReportState& s = Report();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.pool) {
    if (!s.pool->stop(kStopWait)) {
      LOG(ERROR) << "InfoReport::Uninit 仍有任务在运行";
    }
    s.pool.reset();
  }
  if (s.ioReady) {
    s.ioReady = false;
    aos_http_io_deinitialize();
  }
}

bool InfoReport::IsStarted() {
  std::lock_guard<std::mutex> guard(Report().lock);
  return Report().pool != nullptr;
}

int32_t InfoReport::GetTotalCount() {
  return Report().total;
}

int32_t InfoReport::GetSuccessCount() {
  return Report().success;
}

int32_t InfoReport::GetFailCount() {
  return Report().fail;
}
