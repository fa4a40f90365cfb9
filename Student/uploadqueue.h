// The answer upload queue: the exam window queues each answer package, one
// worker sends them to the console in order. Before each package the worker
// asks the console to confirm the student (reconnect request, 26) and sends
// only once the answer came. Uploaded tasks are kept so that the console can
// ask for all of them again.
//
// A package counts as arrived only on the console's word that it stored it.
// One the console refused, or whose transfer broke, or that a console known
// to confirm packages left without a word, stays queued and goes again, each
// time after a longer pause (up to a bound). The hand-in waits for the
// console to take the packages now, not for a count of each: once a few
// attempts in a row missed, whichever package each carried, every package
// still queued is set aside. The hand-in then goes and names them; they
// stay queued (the export takes them, the upload page shows them as not
// arrived) and are still tried, each at its own growing pause, so that
// each arrives once the console can take it. A package that arrives ends
// the run of misses. An attempt that finds no console (the request to take
// the student back goes unanswered) is such a miss too: a student whose
// console cannot be reached hears so as of a refused package, while the
// queue goes on trying at its usual pace; his hand-in waits until the
// console answers again. An attempt that this side cut (its command
// channel connected anew) is no miss: the console may have been taking
// the package.
// A console not known to confirm packages (an older one says nothing on any
// package; one silence proves nothing of a newer one) gets the benefit of
// the doubt: a package it took whole (every byte reached it, and it did not
// cut the transfer; anything less is a failed attempt) is counted as handed
// over, but is not marked sent, so it stays in the export, a later window
// sends it again, and a console that asks for every package again (a
// restored one) gets it. Once
// that console turns out to confirm (it confirmed a later package, or the
// session keeps that it did), every package it took without a word is a
// package it may not have: it goes back to the queue, to be sent and counted
// again.
//
// Counting: the exam window counts every answer it queues (answerCount); the
// worker counts every queued answer whose package reached the console
// (uploadedCount), once, however many attempts it took, so that the
// re-upload wait sees the two meet once every answer is in. A package sent
// again (the console asked for all of them again) is not counted again. An
// answer to an item answered before, in this window or in an earlier one or
// an earlier run of the program, is an answer of its own: the package that
// carries it counts when it arrives, whichever window sent the one before.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "base/threadsafety.h"

struct UpTask {
  std::string path;      // the package on disk
  std::string fileName;  // the name the console stores it under
  std::string examId, examNo;
  int32_t uid = 0;
  int32_t attempts = 0;
  bool ok = false;
  bool isNew = true;           // not counted as arrived yet
  std::function<void(const UpTask&)> onUploaded;
};

// How one attempt to send a package ended.
enum class PackageOutcome {
  kStored,       // the console said it stored it
  kRefused,      // the console said it could not
  kUnconfirmed,  // every byte reached the console, which did not cut it, but said nothing
  kFailed,       // the transfer broke, never started, left bytes behind or the console cut it
  kCut,          // this side cut the transfer: no word on the console
};

// What the worker needs of the command and file channels.
class UploadLink {
 public:
  virtual ~UploadLink() = default;
  // Sends the reconnect request; the ticket names this request's answer.
  virtual uint64_t RequestReconnect() = 0;
  // Waits up to ms for the answer to that request; true when it came.
  virtual bool WaitRecovered(uint64_t ticket, int ms) = 0;
  // Sends one package with the counter in its header. When the console's
  // word that it stored the package comes only after the attempt ended
  // (kUnconfirmed), storedLate is called, on any thread.
  virtual PackageOutcome Upload(const UpTask& task, int32_t uploadedCount, std::function<void()> storedLate) = 0;
  // The console is known to confirm the packages it stores (it did so in
  // this run, or the task's session keeps that it did): its silence on one
  // means that it does not have it.
  virtual bool ConsoleConfirmsAnswers(const UpTask& task) const = 0;
  // Sends the submit pair (205, 206) and, behind it on the same
  // connection, a reconnect request: the ticket of that request, whose
  // answer shows that the console read the hand-in.
  virtual uint64_t Submit() = 0;
  // Sends the submit pair again for a hand-in the console may not have
  // heard; the wait for the result already runs and is left alone. As
  // Submit, followed by a request.
  virtual uint64_t SubmitAgain() { return Submit(); }
  // Tells the console, right before a hand-in or its repeat, which packages
  // of it are still on this machine (set aside after their misses): until
  // each arrives the console holds the student's answers incomplete, and
  // it never shows the hand-in complete meanwhile.
  virtual void ReportHeld(const std::vector<UpTask>& held) { (void)held; }
  // The console refused the student: the requests it left unanswered never
  // will be, and must not take the answers meant for the next ones.
  virtual void ForgetUnansweredRequests() {}
  // Something the student said went out on a connection that broke and
  // goes again once the console takes him back on this one.
  virtual bool OwesSayings() { return false; }
};

class UploadQueue {
 public:
  explicit UploadQueue(UploadLink* link) : link_(link) {}
  ~UploadQueue() {
    Stop();
    Join();
  }

  // Resets the counters and starts the worker thread. Start, Stop, Join and
  // Restart may be called from any thread, also at the same time.
  void Start() EXCLUDES(threadLock_);
  // Clears the queues; the worker ends after its current pass.
  void Stop();
  void Join() EXCLUDES(threadLock_);
  // Ends the worker after its current pass and starts a new one, keeping
  // every package not yet uploaded (counted afresh as answers to send) and a
  // submit still to be sent after them; the uploaded history is forgotten.
  // For a console that refused to take the student back: the packages are
  // the student's answers and go once a console accepts the student again.
  void Restart() EXCLUDES(threadLock_);
  // Empties both queues and the counters.
  void Clear();
  // Before a new exam window: forgets the uploaded history but keeps every
  // package not yet uploaded, counted afresh as answers to send.
  void KeepPendingOnly();
  void Push(const UpTask& task);
  std::vector<UpTask> GetPending() const;
  void RequeueUploaded();
  size_t PendingCount() const;
  // The pending packages set aside: every one queued while the run of
  // misses holds the hand-in no longer, and those a hand-in named as not
  // arrived. The student is told to tell the teacher of these only.
  size_t SetAsideCount() const;
  std::vector<UpTask> Uploaded() const;
  // Called after a package arrived or missed, or the packages to send
  // changed: on the worker's thread or the caller's, without the queue's
  // lock. nullptr for none.
  void SetOnChange(std::function<void()> onChange) EXCLUDES(changeLock_);

  void AddAnswer() { ++answerCount_; }
  int32_t AnswerCount() const { return answerCount_; }
  int32_t UploadedCount() const { return uploadedCount_; }
  bool Uploading() const { return uploading_; }
  bool Running() const { return running_; }
  void SetSubmitPending();
  bool SubmitPending() const { return submitPending_; }
  // After a hand-in, on a new connection: the hand-in may have gone out on
  // the connection that broke, or to a console that died before it was
  // recorded. It is sent again once the console has taken the student back
  // (its answer to 26), after any package still queued; a console that had
  // it takes the repeat as the same hand-in.
  void SubmitAgainWhenTakenBack();
  bool SubmitAgainPending() const { return resubmitPending_; }
  // The student left his login: his hand-in is no longer his to repeat,
  // nor to wait for the console's word on.
  void ForgetSubmitAgain() EXCLUDES(lock_);
  // The student's round is over (he trains again): its hand-in is no
  // longer his to make, whether still due behind a package, due again, or
  // waiting for the console's word. The packages stay queued.
  void ForgetHandIn() EXCLUDES(lock_);
  // A hand-in went out past the queue (the exam window sent it at once),
  // with the reconnect request of ticket behind it. Like every hand-in the
  // queue sends, it is owed until the console answered that request; one
  // it leaves unanswered is said again once the console takes the student
  // back.
  void AwaitHandInRead(uint64_t ticket) EXCLUDES(lock_);
  // The console asks for every package again (the receive thread read its
  // request, before any answer to a 26 that came after it): no hand-in goes
  // until the packages it asked for are queued, and a repeat not yet sent is
  // dropped, since it would come before them. The UI thread queues them,
  // asks for the repeat again when the student had handed in, and then ends
  // the hold; a Clear ends it too.
  void HoldSubmitsForRequeue();
  void EndRequeueHold();
  bool SubmitsHeld() const { return requeueHold_; }
  // Nothing of the student's is left to send: no package queued, no hand-in
  // or repeat of one waiting, held back, on its way or not yet shown read
  // by the console, and no saying the link owes the console. The change
  // that makes it hold is told through SetOnChange.
  bool OwesNothing() const;
  // The link said again what it owed from a connection that is gone: told
  // through SetOnChange like any change of what is owed.
  void SayingsSaidAgain() { Changed(); }

  // One pass of the worker (tests drive it directly).
  void RunOnce();
  // How long one attempt waits for the console's answer to 26.
  int recoverWaitMs = 5000;
  // The pause between passes while packages wait; with none waiting the
  // worker sleeps until one is queued, a submit is asked for, or it stops.
  int passPauseMs = 50;
  // The pause before a package that did not arrive goes again: doubled at
  // each further attempt of it up to the longest. After setAsideAfter
  // attempts in a row missed, of any packages, no package holds back the
  // hand-in.
  int retryPauseMs = 1000;
  int maxRetryPauseMs = 30000;
  int setAsideAfter = 3;

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    UpTask task;
    uint64_t id = 0;              // this entry among equal tasks
    int misses = 0;               // attempts that did not arrive
    Clock::time_point notBefore;  // the next attempt waits until then
    bool unreached = false;       // its last attempt found no console
    bool named = false;           // a hand-in that went named it as not arrived
    // Of the uploaded: handed over without the console's word, and whether
    // that raised uploadedCount_.
    bool silent = false;
    bool counted = false;
  };
  void Worker();
  void CountPendingAfresh() REQUIRES(lock_);
  void StartWorker() REQUIRES(threadLock_);
  void JoinWorker() REQUIRES(threadLock_);
  void WaitForWork();
  void WakeWorker();
  std::optional<PackageOutcome> Attempt(uint64_t id, const UpTask& task);
  bool TakeNextReady(uint64_t& id, UpTask& task);
  bool IsPending(uint64_t id) const EXCLUDES(lock_);
  void NoteArrived(uint64_t id, UpTask task, bool silent = false);
  void ReportHeldPackages();
  void NoteArrivedLate(uint64_t id, UpTask task);
  void NoteMissed(uint64_t id, const UpTask& task, PackageOutcome outcome);
  void NoteUnreached(uint64_t id, const UpTask& task);
  void NoteCut(uint64_t id, const UpTask& task);
  void CountMiss(const UpTask& task) REQUIRES(lock_);
  bool RunSetsAside() const REQUIRES(lock_);
  void ResendUnconfirmed();
  bool HoldsHandIn() const;
  bool AwaitsConsole() const;
  Clock::duration RetryPause(int misses) const;
  void Enqueue(const UpTask& task) REQUIRES(lock_);
  Clock::time_point NextPassAt() const REQUIRES(lock_);
  void SendSubmits();
  void SendDueSubmit();
  void ConfirmHandInRead() EXCLUDES(lock_);
  bool HandInUnread() const EXCLUDES(lock_);
  bool SubmitDue() const REQUIRES(lock_);
  void Changed() EXCLUDES(changeLock_);

  UploadLink* link_;
  mutable Mutex lock_;
  CondVar wake_;
  std::deque<Entry> pending_ GUARDED_BY(lock_);
  std::deque<Entry> uploaded_ GUARDED_BY(lock_);
  uint64_t lastId_ GUARDED_BY(lock_) = 0;
  uint64_t wakeups_ GUARDED_BY(lock_) = 0;
  // Attempts in a row that did not arrive, whichever package each carried;
  // a package that arrives, or a queue that ran empty, ends the run.
  int missRun_ GUARDED_BY(lock_) = 0;
  std::atomic<int32_t> answerCount_{0};
  std::atomic<int32_t> uploadedCount_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> uploading_{false};
  std::atomic<bool> submitPending_{false};
  std::atomic<bool> resubmitPending_{false};
  std::atomic<bool> requeueHold_{false};
  // The ticket of the request sent behind the last hand-in, until the
  // console answered it, the hand-in is owed again, or a Clear takes it
  // back.
  std::optional<uint64_t> unreadHandIn_ GUARDED_BY(lock_);
  // Set before a due hand-in is taken for sending and cleared once it went:
  // OwesNothing never sees a hand-in neither due nor sent.
  std::atomic<bool> submitting_{false};
  // Set while a restart ends the worker: it leaves the queues as they are.
  std::atomic<bool> keepOnEnd_{false};
  // The worker is started and joined only under threadLock_, so a restart
  // from another thread never meets a half-made or half-joined worker. The
  // worker itself never takes it.
  Mutex threadLock_;
  std::thread thread_ GUARDED_BY(threadLock_);
  Mutex changeLock_;
  std::function<void()> onChange_ GUARDED_BY(changeLock_);
};
