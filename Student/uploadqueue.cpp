#include "Student/uploadqueue.h"

#include <algorithm>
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
  requeueHold_ = false;
  uploading_ = false;
  unreadHandIn_.reset();
}

void UploadQueue::KeepPendingOnly() {
  MutexLock g(lock_);
  CountPendingAfresh();
  submitPending_ = false;
  resubmitPending_ = false;
  unreadHandIn_.reset();
}

// The counts start again from the packages still to send: each is an answer
// that counts once it arrives.
void UploadQueue::CountPendingAfresh() {
  uploaded_.clear();
  missRun_ = 0;
  for (Entry& e : pending_) {
    e.task.isNew = true;
    // A console that takes the student anew gets them at once.
    e.misses = 0;
    e.notBefore = {};
    e.unreached = false;
    e.named = false;
  }
  answerCount_ = static_cast<int32_t>(pending_.size());
  uploadedCount_ = 0;
}

void UploadQueue::Enqueue(const UpTask& task) {
  // Nothing was waiting: no package of the run is left behind this one.
  if (pending_.empty()) missRun_ = 0;
  Entry e;
  e.task = task;
  e.id = ++lastId_;
  pending_.push_back(std::move(e));
}

void UploadQueue::Push(const UpTask& task) {
  {
    MutexLock g(lock_);
    Enqueue(task);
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

void UploadQueue::AwaitHandInRead(uint64_t ticket) {
  {
    MutexLock g(lock_);
    unreadHandIn_ = ticket;
  }
  WakeWorker();
}

void UploadQueue::ForgetSubmitAgain() {
  MutexLock g(lock_);
  resubmitPending_ = false;
  unreadHandIn_.reset();
}

void UploadQueue::ForgetHandIn() {
  MutexLock g(lock_);
  submitPending_ = false;
  resubmitPending_ = false;
  unreadHandIn_.reset();
}

bool UploadQueue::HandInUnread() const {
  MutexLock g(lock_);
  return unreadHandIn_.has_value();
}

void UploadQueue::HoldSubmitsForRequeue() {
  requeueHold_ = true;
  resubmitPending_ = false;
}

void UploadQueue::EndRequeueHold() {
  if (!requeueHold_.exchange(false)) return;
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
  std::vector<UpTask> out;
  for (const Entry& e : uploaded_) out.push_back(e.task);
  return out;
}

void UploadQueue::RequeueUploaded() {
  {
    MutexLock g(lock_);
    // The console that asks for them gets them ahead of a hand-in.
    if (!uploaded_.empty()) missRun_ = 0;
    for (const Entry& e : uploaded_) Enqueue(e.task);
    uploaded_.clear();
  }
  WakeWorker();
  Changed();
}

size_t UploadQueue::SetAsideCount() const {
  MutexLock g(lock_);
  if (RunSetsAside()) return pending_.size();
  return static_cast<size_t>(std::count_if(pending_.begin(), pending_.end(), [](const Entry& e) { return e.named; }));
}

bool UploadQueue::RunSetsAside() const { return !pending_.empty() && missRun_ >= setAsideAfter; }

void UploadQueue::SetOnChange(std::function<void()> onChange) {
  MutexLock g(changeLock_);
  onChange_ = std::move(onChange);
}

void UploadQueue::Changed() {
  std::function<void()> onChange;
  {
    MutexLock g(changeLock_);
    onChange = onChange_;
  }
  if (onChange) onChange();
}

bool UploadQueue::IsPending(uint64_t id) const {
  MutexLock g(lock_);
  return std::any_of(pending_.begin(), pending_.end(), [id](const Entry& e) { return e.id == id; });
}

size_t UploadQueue::PendingCount() const {
  MutexLock g(lock_);
  return pending_.size();
}

// The header carries the count of packages the console holds besides this
// one: a package sent again is already in the count. No outcome when the
// console did not take the student back: nothing went out.
std::optional<PackageOutcome> UploadQueue::Attempt(uint64_t id, const UpTask& task) {
  const uint64_t ticket = link_->RequestReconnect();
  if (!link_->WaitRecovered(ticket, recoverWaitMs)) return std::nullopt;
  // Cleared during the wait (a logout): the answer may be the next login's,
  // and the package is not his to send.
  if (!IsPending(id)) return std::nullopt;
  return link_->Upload(task, uploadedCount_ - (task.isNew ? 0 : 1), [this, id, task] { NoteArrivedLate(id, task); });
}

// The first package whose pause is over, in queue order.
bool UploadQueue::TakeNextReady(uint64_t& id, UpTask& task) {
  MutexLock g(lock_);
  const Clock::time_point now = Clock::now();
  for (Entry& e : pending_) {
    if (e.notBefore > now) continue;
    uploading_ = true;
    ++e.task.attempts;
    id = e.id;
    task = e.task;
    return true;
  }
  return false;
}

// silent: handed over without the console's word.
void UploadQueue::NoteArrived(uint64_t id, UpTask task, bool silent) {
  {
    MutexLock g(lock_);
    auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == pending_.end()) {
      // A Clear during the attempt emptied the queue, or this is the late
      // word on a package handed over silently: it is at the console.
      task.onUploaded = nullptr;
      if (!silent) {
        for (Entry& e : uploaded_) {
          if (e.id == id) e.silent = false;
        }
      }
    } else {
      Entry done = std::move(*it);
      pending_.erase(it);
      missRun_ = 0;
      // The entry's own flag, not the copy taken before the attempt: a
      // recount during it may have made the entry a new answer again.
      const bool counted = done.task.isNew;
      if (counted) ++uploadedCount_;
      task.isNew = false;
      done.task = task;
      done.silent = silent;
      done.counted = counted;
      uploaded_.push_back(std::move(done));
    }
  }
  if (task.onUploaded) task.onUploaded(task);
  Changed();
  if (!silent) ResendUnconfirmed();
}

// The packages a console took without a word go again once it is known to
// confirm what it stores: its silence on them meant that it lacks them.
// Each counts again when it arrives.
void UploadQueue::ResendUnconfirmed() {
  std::vector<std::pair<uint64_t, UpTask>> silent;
  {
    MutexLock g(lock_);
    for (const Entry& e : uploaded_) {
      if (e.silent) silent.emplace_back(e.id, e.task);
    }
  }
  std::vector<uint64_t> owed;
  for (const auto& [id, task] : silent) {
    if (link_->ConsoleConfirmsAnswers(task)) owed.push_back(id);
  }
  if (owed.empty()) return;
  {
    MutexLock g(lock_);
    for (uint64_t id : owed) {
      auto it =
          std::find_if(uploaded_.begin(), uploaded_.end(), [id](const Entry& e) { return e.id == id && e.silent; });
      if (it == uploaded_.end()) continue;
      Entry again = std::move(*it);
      uploaded_.erase(it);
      if (again.counted) {
        --uploadedCount_;
        again.task.isNew = true;
      }
      again.silent = again.counted = false;
      // Its silent attempt was a miss; the console answers now: at once.
      again.misses = 1;
      again.notBefore = {};
      LogError("监考机确认答案包，未确认的答案包重新上传: " + again.task.fileName);
      pending_.push_back(std::move(again));
    }
  }
  WakeWorker();
  Changed();
}

// The console's word on an attempt came after the attempt was counted as
// missed: the package arrived then, unless it went again and arrived since.
void UploadQueue::NoteArrivedLate(uint64_t id, UpTask task) {
  LogInfo("答案包已送达(确认迟到): " + task.fileName);
  task.ok = true;
  NoteArrived(id, std::move(task));
}

UploadQueue::Clock::duration UploadQueue::RetryPause(int misses) const {
  int64_t ms = std::max(retryPauseMs, 0);
  for (int i = 1; i < misses && ms < maxRetryPauseMs; ++i) ms *= 2;
  return std::chrono::milliseconds(std::min<int64_t>(ms, std::max(maxRetryPauseMs, retryPauseMs)));
}

void UploadQueue::NoteMissed(uint64_t id, const UpTask& task, PackageOutcome outcome) {
  const char* why = outcome == PackageOutcome::kRefused ? "监考机未能保存" : outcome == PackageOutcome::kFailed
                                                                             ? "发送失败"
                                                                             : "监考机没有确认";
  {
    MutexLock g(lock_);
    auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == pending_.end()) return;
    ++it->misses;
    it->unreached = false;
    it->notBefore = Clock::now() + RetryPause(it->misses);
    LogError(std::string("答案包未送达(") + why + ")，稍后重发: " + task.fileName +
             " 次数:" + std::to_string(it->misses));
    CountMiss(task);
  }
  Changed();
}

// Whichever package the attempt carried: the console did not take the
// student's packages this time. The run that reaches the bound sets every
// package still queued aside.
void UploadQueue::CountMiss(const UpTask& task) {
  if (++missRun_ != setAsideAfter) return;
  LogError("监考机连续" + std::to_string(missRun_) + "次未收下答案包(最后一次: " + task.fileName +
           ")，不再等" + std::to_string(pending_.size()) + "个答案包交卷，继续重发");
}

// This side cut the transfer (a new command channel, the program's end)
// while the console may have been taking it: no miss, and it goes again
// at once.
void UploadQueue::NoteCut(uint64_t id, const UpTask& task) {
  {
    MutexLock g(lock_);
    auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == pending_.end()) return;
    it->unreached = false;
    it->notBefore = {};
    LogError("答案包的传送被本机中断，不计为未送达，重新发送: " + task.fileName);
  }
  Changed();
}

// The console did not take the student back: nothing went out. It counts
// as a miss, without a pause of its own: the wait for the answer was one.
void UploadQueue::NoteUnreached(uint64_t id, const UpTask& task) {
  {
    MutexLock g(lock_);
    auto it = std::find_if(pending_.begin(), pending_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == pending_.end()) return;
    ++it->misses;
    it->unreached = true;
    LogError("upload failed, will retry: " + task.fileName + " 次数:" + std::to_string(it->misses));
    CountMiss(task);
  }
  Changed();
}

// Queued packages hold the hand-in back until the run of misses sets them
// aside.
bool UploadQueue::HoldsHandIn() const {
  MutexLock g(lock_);
  return !pending_.empty() && !RunSetsAside();
}

// A package whose last attempt found no console: a hand-in would find none
// either, and goes once the console answers again.
bool UploadQueue::AwaitsConsole() const {
  MutexLock g(lock_);
  return std::any_of(pending_.begin(), pending_.end(), [](const Entry& e) { return e.unreached; });
}

void UploadQueue::RunOnce() {
  // The console may have become known to confirm since the last pass.
  ResendUnconfirmed();
  uint64_t id = 0;
  UpTask task;
  if (TakeNextReady(id, task)) {
    const std::optional<PackageOutcome> outcome = Attempt(id, task);
    task.ok = outcome == PackageOutcome::kStored;
    // A console not known to confirm: a package it took whole counts as
    // handed over and keeps no sent mark.
    const bool takenSilently = outcome == PackageOutcome::kUnconfirmed && !link_->ConsoleConfirmsAnswers(task);
    if (takenSilently) LogInfo("监考机不确认答案包，按已交出计，保留为未上传: " + task.fileName);
    if (task.ok || takenSilently) {
      NoteArrived(id, task, takenSilently);
    } else if (outcome == PackageOutcome::kCut) {
      NoteCut(id, task);
    } else if (outcome) {
      NoteMissed(id, task, *outcome);
    } else {
      NoteUnreached(id, task);
    }
  }
  if (!HoldsHandIn()) {
    uploading_ = false;
    if (!AwaitsConsole()) SendSubmits();
  }
}

// Whoever waits for the hand-in to have gone hears of each try.
void UploadQueue::SendSubmits() {
  if (requeueHold_ || !(submitPending_ || resubmitPending_ || HandInUnread())) return;
  submitting_ = true;
  ConfirmHandInRead();
  SendDueSubmit();
  submitting_ = false;
  Changed();
}

// A first submit follows its packages, each of which went only once the
// console had the student back; it answers for a repeat asked meanwhile. A
// repeat alone asks the console first, and waits for a later pass when the
// console has not taken the student back.
void UploadQueue::SendDueSubmit() {
  // A round without packages has nothing that waited for the console: its
  // hand-in would go ahead of a retrain still to be said again, and the
  // console would begin the round after the hand-in. It goes once the
  // console took the student back, behind what was said again.
  if (submitPending_ && link_->OwesSayings()) {
    const uint64_t ticket = link_->RequestReconnect();
    if (!link_->WaitRecovered(ticket, recoverWaitMs)) {
      LogError("交卷：监考机尚未收回考生，稍后再试");
      return;
    }
    if (requeueHold_ || HoldsHandIn()) return;
  }
  if (submitPending_.exchange(false)) {
    resubmitPending_ = false;
    ReportHeldPackages();
    AwaitHandInRead(link_->Submit());
    ConfirmHandInRead();
    return;
  }
  if (!resubmitPending_) return;
  const uint64_t ticket = link_->RequestReconnect();
  if (!link_->WaitRecovered(ticket, recoverWaitMs)) {
    LogError("交卷重发：监考机尚未收回考生，稍后再试");
    return;
  }
  // Packages queued during the wait (the console asked for every package
  // again, and the main window was quicker than this answer): the repeat
  // stays asked for and follows them.
  if (requeueHold_ || HoldsHandIn()) return;
  // A clear during the wait (a logout, the end of the exam) took it back,
  // and so did the console's request for every package, which came before
  // this answer.
  if (resubmitPending_.exchange(false)) {
    LogInfo("交卷重发：监考机已收回考生，再次告知交卷");
    ReportHeldPackages();
    AwaitHandInRead(link_->SubmitAgain());
    ConfirmHandInRead();
  }
}

// The console reads a connection in order: its answer to the request sent
// behind the hand-in shows that it read the hand-in. Without that answer
// (the connection broke, or the console did not answer in time) the
// hand-in is still owed, and goes again once the console takes the student
// back; a console that had it takes the repeat as the same hand-in.
void UploadQueue::ConfirmHandInRead() {
  uint64_t ticket = 0;
  {
    MutexLock g(lock_);
    if (!unreadHandIn_) return;
    ticket = *unreadHandIn_;
  }
  const bool read = link_->WaitRecovered(ticket, recoverWaitMs);
  {
    MutexLock g(lock_);
    // Taken back meanwhile (a logout, a new window): no longer owed.
    if (unreadHandIn_ != ticket) return;
    // Owed again before it stops being unread: OwesNothing never sees a
    // moment between the two.
    if (!read) resubmitPending_ = true;
    unreadHandIn_.reset();
  }
  if (read) {
    LogInfo("监考机已读到交卷");
  } else {
    LogError("交卷未得到监考机应答，监考机收回考生后再次告知交卷");
  }
}

// A hand-in goes with packages still queued only once the run of misses set
// them aside; it names each, and the student is told of each. Each goes on
// being sent, its next attempt after the hand-in (the worker sends both), so
// the console hears of it before it can arrive, and takes it then as the
// answer it was told of.
void UploadQueue::ReportHeldPackages() {
  std::vector<UpTask> held;
  {
    MutexLock g(lock_);
    for (Entry& e : pending_) {
      e.named = true;
      held.push_back(e.task);
    }
  }
  if (held.empty()) return;
  LogError("交卷时仍有" + std::to_string(held.size()) + "个答案包未送达，告知监考机");
  link_->ReportHeld(held);
}

// The flags are read in the order in which SendSubmits changes them: a
// hand-in no longer due is seen as still being sent until it went.
bool UploadQueue::OwesNothing() const {
  if (PendingCount() != 0 || HandInUnread()) return false;
  if (submitPending_ || resubmitPending_ || requeueHold_) return false;
  return !submitting_ && !link_->OwesSayings();
}

// The flags are set outside the lock: taking it before the notify makes sure
// the worker is either still before its look at them or already waiting.
void UploadQueue::WakeWorker() {
  {
    MutexLock g(lock_);
    ++wakeups_;
  }
  wake_.NotifyAll();
}

// The next pass comes after the short pause, or, when every package waits
// out a pause after a miss, when the first of those pauses ends.
bool UploadQueue::SubmitDue() const {
  return (submitPending_ || resubmitPending_ || unreadHandIn_.has_value()) && !requeueHold_;
}

UploadQueue::Clock::time_point UploadQueue::NextPassAt() const {
  const Clock::time_point soon = Clock::now() + std::chrono::milliseconds(passPauseMs);
  if (SubmitDue()) return soon;
  Clock::time_point first = Clock::time_point::max();
  for (const Entry& e : pending_) first = std::min(first, e.notBefore);
  return std::max(soon, first);
}

// A wake (a package queued, a submit asked for, a stop) ends a wait at once.
void UploadQueue::WaitForWork() {
  MutexLock g(lock_);
  if (!pending_.empty() || SubmitDue()) {
    const uint64_t seen = wakeups_;
    const Clock::time_point deadline = NextPassAt();
    while (running_ && wakeups_ == seen && wake_.WaitUntil(lock_, deadline)) {
    }
    return;
  }
  while (running_ && pending_.empty() && !SubmitDue()) wake_.Wait(lock_);
}

void UploadQueue::Worker() {
  while (running_) {
    RunOnce();
    WaitForWork();
  }
  if (!keepOnEnd_) Clear();
}
