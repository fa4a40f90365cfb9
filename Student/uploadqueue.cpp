#include "Student/uploadqueue.h"

#include <chrono>

#include "Student/daylog.h"

void UploadQueue::Start() {
  std::lock_guard<std::mutex> w(workerLock_);
  JoinWorkerLocked();
  answerCount_ = 0;
  uploadedCount_ = 0;
  StartWorkerLocked();
}

void UploadQueue::StartWorkerLocked() {
  running_ = true;
  worker_ = std::thread([this] { Worker(); });
}

void UploadQueue::Stop() {
  Clear();
  running_ = false;
  WakeWorker();
}

void UploadQueue::Join() {
  std::lock_guard<std::mutex> w(workerLock_);
  JoinWorkerLocked();
}

void UploadQueue::JoinWorkerLocked() {
  if (worker_.joinable()) worker_.join();
}

void UploadQueue::Restart() {
  std::lock_guard<std::mutex> w(workerLock_);
  keepOnEnd_ = true;
  running_ = false;
  WakeWorker();
  JoinWorkerLocked();
  keepOnEnd_ = false;
  link_->ForgetUnansweredRequests();
  {
    std::lock_guard<std::mutex> g(lock_);
    uploaded_.clear();
    for (Entry& e : pending_) {
      e.task.isNew = true;
      e.task.existedBefore = false;
      e.lowered = false;
    }
    answerCount_ = static_cast<int32_t>(pending_.size());
    uploadedCount_ = 0;
    uploading_ = false;
  }
  StartWorkerLocked();
}

void UploadQueue::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  pending_.clear();
  uploaded_.clear();
  answerCount_ = 0;
  uploadedCount_ = 0;
  submitPending_ = false;
  uploading_ = false;
}

void UploadQueue::KeepPendingOnly() {
  std::lock_guard<std::mutex> g(lock_);
  uploaded_.clear();
  for (Entry& e : pending_) {
    e.task.isNew = true;
    e.task.existedBefore = false;
    e.lowered = false;
  }
  answerCount_ = static_cast<int32_t>(pending_.size());
  uploadedCount_ = 0;
  submitPending_ = false;
}

void UploadQueue::Push(const UpTask& task) {
  {
    std::lock_guard<std::mutex> g(lock_);
    pending_.push_back({task, false});
  }
  WakeWorker();
}

void UploadQueue::SetSubmitPending() {
  submitPending_ = true;
  WakeWorker();
}

std::vector<UpTask> UploadQueue::GetPending() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<UpTask> out;
  for (const Entry& e : pending_) out.push_back(e.task);
  return out;
}

std::vector<UpTask> UploadQueue::Uploaded() const {
  std::lock_guard<std::mutex> g(lock_);
  return {uploaded_.begin(), uploaded_.end()};
}

void UploadQueue::RequeueUploaded() {
  {
    std::lock_guard<std::mutex> g(lock_);
    for (UpTask& t : uploaded_) pending_.push_back({t, false});
    uploaded_.clear();
  }
  WakeWorker();
}

size_t UploadQueue::PendingCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return pending_.size();
}

bool UploadQueue::Attempt(const UpTask& task) {
  const uint64_t ticket = link_->RequestReconnect();
  if (!link_->WaitRecovered(ticket, recoverWaitMs)) return false;
  return link_->Upload(task, uploadedCount_);
}

void UploadQueue::RunOnce() {
  UpTask task;
  bool have = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!pending_.empty()) {
      Entry& front = pending_.front();
      uploading_ = true;
      // A package the console already counts comes off the count once.
      if (!front.lowered && !(front.task.isNew && !front.task.existedBefore)) {
        --uploadedCount_;
        front.lowered = true;
      }
      ++front.task.attempts;
      task = front.task;
      have = true;
    }
  }
  if (have) {
    task.ok = Attempt(task);
    if (task.ok) {
      {
        std::lock_guard<std::mutex> g(lock_);
        // A Clear during the attempt emptied the queue: nothing to move.
        if (!pending_.empty() && pending_.front().task.path == task.path &&
            pending_.front().task.fileName == task.fileName) {
          pending_.pop_front();
          ++uploadedCount_;
          task.isNew = false;
          uploaded_.push_back(task);
        } else {
          task.onUploaded = nullptr;
        }
      }
      if (task.onUploaded) task.onUploaded(task);
    } else {
      LogError("upload failed, will retry: " + task.fileName);
    }
  }
  if (PendingCount() == 0) {
    uploading_ = false;
    if (submitPending_.exchange(false)) link_->Submit();
  }
}

// The flags are set outside the lock: taking it before the notify makes sure
// the worker is either still before its look at them or already waiting.
void UploadQueue::WakeWorker() {
  { std::lock_guard<std::mutex> g(lock_); }
  wake_.notify_all();
}

void UploadQueue::WaitForWork() {
  std::unique_lock<std::mutex> g(lock_);
  if (!pending_.empty()) {
    wake_.wait_for(g, std::chrono::milliseconds(passPauseMs), [this] { return !running_; });
    return;
  }
  wake_.wait(g, [this] { return !running_ || !pending_.empty() || submitPending_; });
}

void UploadQueue::Worker() {
  while (running_) {
    RunOnce();
    WaitForWork();
  }
  if (!keepOnEnd_) Clear();
}
