#include "Student/uploadqueue.h"

#include <chrono>

#include "Student/daylog.h"

void UploadQueue::Start() {
  MutexLock hold(threadLock_);
  JoinWorker();
  answerCount_ = 0;
  uploadedCount_ = 0;
  StartWorker();
}

void UploadQueue::StartWorker() {
  running_ = true;
  thread_ = std::thread([this] { Worker(); });
}

void UploadQueue::Stop() {
  Clear();
  running_ = false;
  WakeWorker();
}

void UploadQueue::Join() {
  MutexLock hold(threadLock_);
  JoinWorker();
}

void UploadQueue::JoinWorker() {
  if (thread_.joinable()) thread_.join();
}

void UploadQueue::Restart() {
  MutexLock hold(threadLock_);
  keepOnEnd_ = true;
  running_ = false;
  WakeWorker();
  JoinWorker();
  keepOnEnd_ = false;
  link_->ForgetUnansweredRequests();
  {
    MutexLock g(lock_);
    CountPendingAfresh();
    uploading_ = false;
  }
  StartWorker();
}

void UploadQueue::Clear() {
  MutexLock g(lock_);
  pending_.clear();
  uploaded_.clear();
  answerCount_ = 0;
  uploadedCount_ = 0;
  submitPending_ = false;
  resubmitPending_ = false;
  uploading_ = false;
}

void UploadQueue::KeepPendingOnly() {
  MutexLock g(lock_);
  CountPendingAfresh();
  submitPending_ = false;
  resubmitPending_ = false;
}

// The counts start again from the packages still to send: each is an answer
// that counts once it arrives.
void UploadQueue::CountPendingAfresh() {
  uploaded_.clear();
  for (Entry& e : pending_) e.task.isNew = true;
  answerCount_ = static_cast<int32_t>(pending_.size());
  uploadedCount_ = 0;
}

void UploadQueue::Push(const UpTask& task) {
  {
    MutexLock g(lock_);
    pending_.push_back({task});
  }
  WakeWorker();
}

void UploadQueue::SetSubmitPending() {
  submitPending_ = true;
  WakeWorker();
}

void UploadQueue::SubmitAgainWhenTakenBack() {
  resubmitPending_ = true;
  WakeWorker();
}

std::vector<UpTask> UploadQueue::GetPending() const {
  MutexLock g(lock_);
  std::vector<UpTask> out;
  for (const Entry& e : pending_) out.push_back(e.task);
  return out;
}

std::vector<UpTask> UploadQueue::Uploaded() const {
  MutexLock g(lock_);
  return {uploaded_.begin(), uploaded_.end()};
}

void UploadQueue::RequeueUploaded() {
  {
    MutexLock g(lock_);
    for (UpTask& t : uploaded_) pending_.push_back({t});
    uploaded_.clear();
  }
  WakeWorker();
}

size_t UploadQueue::PendingCount() const {
  MutexLock g(lock_);
  return pending_.size();
}

// The header carries the count of packages the console holds besides this
// one: a package sent again is already in the count.
bool UploadQueue::Attempt(const UpTask& task) {
  const uint64_t ticket = link_->RequestReconnect();
  if (!link_->WaitRecovered(ticket, recoverWaitMs)) return false;
  return link_->Upload(task, uploadedCount_ - (task.isNew ? 0 : 1));
}

void UploadQueue::RunOnce() {
  UpTask task;
  bool have = false;
  {
    MutexLock g(lock_);
    if (!pending_.empty()) {
      Entry& front = pending_.front();
      uploading_ = true;
      ++front.task.attempts;
      task = front.task;
      have = true;
    }
  }
  if (have) {
    task.ok = Attempt(task);
    if (task.ok) {
      {
        MutexLock g(lock_);
        // A Clear during the attempt emptied the queue: nothing to move.
        if (!pending_.empty() && pending_.front().task.path == task.path &&
            pending_.front().task.fileName == task.fileName) {
          // The entry's own flag, not the copy taken before the attempt: a
          // recount during it may have made the entry a new answer again.
          if (pending_.front().task.isNew) ++uploadedCount_;
          pending_.pop_front();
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
    SendSubmits();
  }
}

// A first submit follows its packages, each of which went only once the
// console had the student back; it answers for a repeat asked meanwhile. A
// repeat alone asks the console first, and waits for a later pass when the
// console has not taken the student back.
void UploadQueue::SendSubmits() {
  if (submitPending_.exchange(false)) {
    resubmitPending_ = false;
    link_->Submit();
    return;
  }
  if (!resubmitPending_) return;
  const uint64_t ticket = link_->RequestReconnect();
  if (!link_->WaitRecovered(ticket, recoverWaitMs)) {
    LogError("交卷重发：监考机尚未收回考生，稍后再试");
    return;
  }
  // A clear during the wait (a logout, the end of the exam) took it back.
  if (resubmitPending_.exchange(false)) {
    LogInfo("交卷重发：监考机已收回考生，再次告知交卷");
    link_->SubmitAgain();
  }
}

// The flags are set outside the lock: taking it before the notify makes sure
// the worker is either still before its look at them or already waiting.
void UploadQueue::WakeWorker() {
  { MutexLock g(lock_); }
  wake_.NotifyAll();
}

void UploadQueue::WaitForWork() {
  MutexLock g(lock_);
  if (!pending_.empty() || resubmitPending_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(passPauseMs);
    while (running_ && wake_.WaitUntil(lock_, deadline)) {
    }
    return;
  }
  while (running_ && pending_.empty() && !submitPending_ && !resubmitPending_) wake_.Wait(lock_);
}

void UploadQueue::Worker() {
  while (running_) {
    RunOnce();
    WaitForWork();
  }
  if (!keepOnEnd_) Clear();
}
