#include "Student/uploadqueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <thread>
#include <utility>

#include "Student/filemd5.h"
#include "Student/handinnote.h"
#include "Student/sentanswers.h"
#include "Student/unsentanswers.h"
#include "Student/uploadlink.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"
#include "tests/support/wakeups.h"

namespace {

// A console that answers the reconnect request and takes a package as told
// by a script of outcomes, recording what it got.
class ScriptedLink : public UploadLink {
 public:
  std::deque<bool> answers;                               // per attempt: the console answers 26 (default yes)
  std::deque<bool> uploads;                               // per upload: it succeeds (default yes)
  std::deque<PackageOutcome> outcomes;                    // per upload, before uploads: how it ended
  bool confirms = true;                                   // the console has confirmed a package before
  std::vector<std::pair<std::string, int32_t>> received;  // name, counter in the header
  int requests = 0, submits = 0, forgets = 0;
  std::vector<std::string> order;
  std::function<void()> duringUpload;         // runs inside each upload, as another thread would meanwhile
  std::function<void()> beforeAnswer;         // runs once inside the next wait for an answer to 26
  std::function<void()> storedLate;           // what the last upload gave to settle it late
  std::function<void(const UpTask&)> stored;  // runs when an upload ends stored, as the console's word does

  uint64_t RequestReconnect() override {
    ++requests;
    order.push_back("26");
    return static_cast<uint64_t>(requests);
  }
  bool WaitRecovered(uint64_t ticket, int) override {
    if (ticket >= kBehindHandIn) {
      if (duringRead) duringRead();
      return Next(readAnswers);
    }
    // What the receive thread reads before the answer, once.
    if (beforeAnswer) std::exchange(beforeAnswer, nullptr)();
    const bool answered = Next(answers);
    // As the link does: what it owed goes out again with the answer.
    if (answered) owes = false;
    return answered;
  }
  PackageOutcome Upload(const UpTask& t, int32_t counter, std::function<void()> late) override {
    storedLate = std::move(late);
    if (duringUpload) duringUpload();
    if (!outcomes.empty()) {
      const PackageOutcome outcome = outcomes.front();
      outcomes.pop_front();
      order.push_back("9:" + t.fileName);
      if (outcome == PackageOutcome::kStored && stored) stored(t);
      return outcome;
    }
    bool ok = Next(uploads);
    if (ok) received.emplace_back(t.fileName, counter);
    order.push_back("9:" + t.fileName);
    return ok ? PackageOutcome::kStored : PackageOutcome::kFailed;
  }
  // The request behind a hand-in is its own: its answer comes from
  // readAnswers (default yes), not from the script of the attempts.
  std::deque<bool> readAnswers;
  std::vector<uint64_t> readTickets;  // the tickets of the requests behind the hand-ins
  std::function<void()> duringRead;   // runs inside each wait for the answer behind a hand-in
  uint64_t Submit() override {
    ++submits;
    order.push_back("205+206");
    return TicketBehindHandIn();
  }
  uint64_t SubmitAgain() override {
    ++submits;
    order.push_back("205+206 again");
    return TicketBehindHandIn();
  }
  void ReportHeld(const std::vector<UpTask>& held) override {
    std::string names;
    for (const UpTask& t : held) names += (names.empty() ? "" : ",") + t.fileName;
    order.push_back("held:" + names);
  }
  void ForgetUnansweredRequests() override { ++forgets; }
  bool owes = false;  // a saying goes again once the console takes the student back
  bool OwesSayings() override { return owes; }
  // As the client decides: what the console said in this run, or what the
  // task's session keeps.
  bool ConsoleConfirmsAnswers(const UpTask& t) const override { return ConsoleKnownToConfirm(confirms, t); }

  static constexpr uint64_t kBehindHandIn = 1u << 20;

 private:
  uint64_t TicketBehindHandIn() {
    readTickets.push_back(kBehindHandIn + readTickets.size());
    return readTickets.back();
  }
  static bool Next(std::deque<bool>& q) {
    if (q.empty()) return true;
    bool v = q.front();
    q.pop_front();
    return v;
  }
};

UpTask Task(const std::string& name) {
  UpTask t;
  t.path = "/answers/" + name;
  t.fileName = name;
  return t;
}

struct CounterCase {
  const char* what;
  int tasks;
  std::deque<bool> answers, uploads;
  int passes;
  int32_t uploaded;  // expected count after the passes
  size_t stillPending;
};

// Every queued answer counts once, when its package arrives. Passes beyond
// what the tasks need are harmless: an empty queue does nothing.
const CounterCase kCounters[] = {
    {"three packages", 3, {}, {}, 3, 3, 0},
    {"one package", 1, {}, {}, 1, 1, 0},
    {"a package after two refused answers", 1, {false, false}, {}, 3, 1, 0},
    {"a package after three failed sends", 1, {}, {false, false, false}, 4, 1, 0},
    {"a package still failing", 1, {}, {false, false, false}, 3, 0, 1},
    {"three, with retries", 3, {true, false}, {false}, 6, 3, 0},
};

TEST(UploadQueueCounters, EachAnswerCountsOnceWhenItArrives) {
  for (const CounterCase& c : kCounters) {
    ScriptedLink link;
    link.answers = c.answers;
    link.uploads = c.uploads;
    UploadQueue q(&link);
    q.retryPauseMs = 0;
    for (int i = 0; i < c.tasks; ++i) q.Push(Task("p" + std::to_string(i) + ".zip"));
    for (int i = 0; i < c.passes; ++i) q.RunOnce();
    EXPECT_EQ(q.UploadedCount(), c.uploaded) << c.what;
    EXPECT_EQ(q.PendingCount(), c.stillPending) << c.what;
  }
}

// The re-upload wait compares the two counts: they meet once every answer
// the window gave is in, also when the student answers items a second time
// in the same window, or again in a window opened later in the session
// (page reload, login again, program started again), whose packages of the
// earlier window are still on disk.
TEST(UploadQueueCounters, TheCountsMeetOnceEveryAnswerArrived) {
  struct Window {
    std::vector<std::string> answers;  // the packages it queues, in order
  };
  const struct {
    const char* what;
    std::vector<Window> windows;
  } cases[] = {
      {"one window, each item once", {{{"12.zip", "13.zip"}}}},
      {"one window, an item answered twice", {{{"12.zip", "13.zip", "12.zip"}}}},
      {"a second window answers the same items", {{{"12.zip", "13.zip"}}, {{"12.zip", "13.zip"}}}},
      {"a second window answers one item of two", {{{"12.zip", "13.zip"}}, {{"12.zip"}}}},
  };
  for (const auto& c : cases) {
    ScriptedLink link;
    UploadQueue q(&link);
    for (const Window& w : c.windows) {
      q.KeepPendingOnly();
      for (const std::string& name : w.answers) {
        q.AddAnswer();
        q.Push(Task(name));
        q.RunOnce();
      }
      EXPECT_EQ(q.UploadedCount(), q.AnswerCount()) << c.what;
      EXPECT_EQ(q.AnswerCount(), static_cast<int32_t>(w.answers.size())) << c.what;
    }
  }
}

TEST(UploadQueueCounters, RequeuedPackagesGoAgainWithoutChangingTheCount) {
  ScriptedLink link;
  UploadQueue q(&link);
  for (int i = 0; i < 3; ++i) q.Push(Task("p" + std::to_string(i) + ".zip"));
  for (int i = 0; i < 3; ++i) q.RunOnce();
  ASSERT_EQ(q.UploadedCount(), 3);
  q.retryPauseMs = 0;
  q.RequeueUploaded();
  EXPECT_EQ(q.PendingCount(), 3u);
  link.uploads = {false, true};  // one failure on the way
  for (int i = 0; i < 4; ++i) q.RunOnce();
  EXPECT_EQ(q.UploadedCount(), 3);
  ASSERT_EQ(link.received.size(), 6u);
  // Every package is preceded by its own reconnect request; the header
  // carries the count as it stands with that package taken off.
  EXPECT_EQ(link.received[0], std::make_pair(std::string("p0.zip"), 0));
  EXPECT_EQ(link.received[2], std::make_pair(std::string("p2.zip"), 2));
  EXPECT_EQ(link.received[3], std::make_pair(std::string("p0.zip"), 2));
  EXPECT_EQ(link.requests, 7);
  std::vector<UpTask> done = q.Uploaded();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].fileName, "p0.zip");
  EXPECT_FALSE(done[0].isNew);
}

TEST(UploadQueueCounters, NoAnswerMeansNoFileChannel) {
  ScriptedLink link;
  link.answers = {false, false};
  UploadQueue q(&link);
  q.Push(Task("a.zip"));
  q.RunOnce();
  q.RunOnce();
  EXPECT_TRUE(link.received.empty());
  EXPECT_EQ(link.order, (std::vector<std::string>{"26", "26"}));
  q.RunOnce();
  EXPECT_EQ(link.received.size(), 1u);
}

// A package arrives only on the console's word. One it refused, or that a
// console known to confirm left without a word, or whose transfer broke,
// goes again; after setAsideAfter such attempts it no longer holds back the
// hand-in, yet it stays queued and goes on until the console stores it.
TEST(UploadQueueCounters, APackageNotStoredGoesAgainAndHoldsTheHandInOnlySoLong) {
  using O = PackageOutcome;
  for (const O miss : {O::kRefused, O::kUnconfirmed, O::kFailed}) {
    SCOPED_TRACE(static_cast<int>(miss));
    ScriptedLink link;
    link.outcomes = {miss, miss, miss, miss, O::kStored};
    UploadQueue q(&link);
    q.retryPauseMs = 0;
    q.AddAnswer();
    q.Push(Task("12.zip"));
    q.SetSubmitPending();
    for (int pass = 1; pass <= q.setAsideAfter; ++pass) {
      q.RunOnce();
      EXPECT_EQ(link.submits, pass < q.setAsideAfter ? 0 : 1) << "pass " << pass;
      EXPECT_EQ(q.PendingCount(), 1u);
      EXPECT_EQ(q.UploadedCount(), 0);
    }
    q.RunOnce();
    EXPECT_EQ(q.PendingCount(), 1u);
    q.RunOnce();
    EXPECT_EQ(q.PendingCount(), 0u);
    EXPECT_EQ(q.UploadedCount(), q.AnswerCount());
    EXPECT_EQ(link.submits, 1);
  }
}

// A hand-in that goes while packages are set aside tells the console which
// they are, right before the hand-in and each repeat of it, so that the
// console never takes the student's answers for whole; one whose packages
// all arrived tells nothing.
TEST(UploadQueueCounters, AHandInWithPackagesSetAsideNamesThem) {
  struct Case {
    const char* what;
    std::deque<bool> uploads;  // a.zip, then b.zip, then their retries
    bool repeat;               // a new connection asks for the hand-in again
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"every package arrived", {}, false, {"26", "9:a.zip", "26", "9:b.zip", "205+206"}},
      {"one set aside",
       {true, false, false, false},
       false,
       {"26", "9:a.zip", "26", "9:b.zip", "26", "9:b.zip", "26", "9:b.zip", "held:b.zip", "205+206"}},
      {"one set aside, then the repeat",
       {true, false, false, false, false},
       true,
       {"26", "9:a.zip", "26", "9:b.zip", "26", "9:b.zip", "26", "9:b.zip", "held:b.zip", "205+206", "26", "9:b.zip",
        "26", "held:b.zip", "205+206 again"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLink link;
    link.uploads = c.uploads;
    UploadQueue q(&link);
    q.retryPauseMs = 0;
    q.Push(Task("a.zip"));
    q.Push(Task("b.zip"));
    q.SetSubmitPending();
    for (int pass = 0; pass < 8; ++pass) {
      q.RunOnce();
      if (q.PendingCount() > 0 && !q.SubmitPending()) break;
    }
    if (c.repeat) {
      q.SubmitAgainWhenTakenBack();
      q.RunOnce();
    }
    EXPECT_EQ(link.order, c.order);
  }
}

// Passes of the queue until one more attempt went to the console: each
// package waits out its own pause after a miss, so the stalled packages
// take turns as the worker's passes would make them.
bool NextAttempt(UploadQueue& q, const ScriptedLink& link) {
  const int before = link.requests;
  return testsupport::WaitUntil([&] {
    q.RunOnce();
    return link.requests > before;
  });
}

size_t CountOf(const std::vector<std::string>& order, const std::string& what, size_t from = 0) {
  return static_cast<size_t>(std::count(order.begin() + static_cast<long>(from), order.end(), what));
}

// Two or three packages stall, and the console fails to take each attempt,
// whichever package it carried: after three such attempts in a row the
// hand-in goes, not after three of each. It names every package still
// queued, the student is told of each, and the packages go on after it:
// each arrives once and counts once.
TEST(UploadQueueStall, AHandInGoesAfterThreeMissesInARowWhateverTheyCarried) {
  using O = PackageOutcome;
  for (const int packages : {2, 3}) {
    for (const O miss : {O::kRefused, O::kFailed}) {
      SCOPED_TRACE(std::to_string(packages) + " packages, miss " + std::to_string(static_cast<int>(miss)));
      ScriptedLink link;
      UploadQueue q(&link);
      q.retryPauseMs = 5;
      q.maxRetryPauseMs = 20;
      std::vector<std::string> names;
      for (int i = 0; i < packages; ++i) {
        names.push_back(std::to_string(12 + i) + ".zip");
        q.AddAnswer();
        q.Push(Task(names.back()));
      }
      q.SetSubmitPending();
      link.outcomes.assign(static_cast<size_t>(q.setAsideAfter), miss);
      for (int attempt = 1; attempt <= q.setAsideAfter; ++attempt) {
        ASSERT_EQ(link.submits, 0) << "the hand-in went after " << attempt - 1 << " misses";
        EXPECT_EQ(q.SetAsideCount(), 0u) << "the student was told before the hand-in could go";
        ASSERT_TRUE(NextAttempt(q, link));
      }
      EXPECT_EQ(link.submits, 1) << "the hand-in waited past three misses in a row";
      std::string held = "held:";
      for (const std::string& n : names) held += (held.size() > 5 ? "," : "") + n;
      const auto handIn = std::find(link.order.begin(), link.order.end(), "205+206");
      ASSERT_NE(handIn, link.order.end());
      EXPECT_EQ(*(handIn - 1), held);
      // The misses carried more than one package: they took turns.
      EXPECT_EQ(CountOf(link.order, "9:" + names[0]), packages == 2 ? 2u : 1u);
      EXPECT_EQ(q.PendingCount(), static_cast<size_t>(packages));
      EXPECT_EQ(q.SetAsideCount(), static_cast<size_t>(packages));
      const std::optional<HandInNote> note = NoteAfterHandIn(q.PendingCount(), q.SetAsideCount(), 0);
      ASSERT_TRUE(note);
      EXPECT_EQ(note->text, "有" + std::to_string(packages) + "道题的答案未能上传到监考机，请举手告知监考老师。");
      // The console takes them now.
      const size_t after = static_cast<size_t>(handIn - link.order.begin());
      for (int i = 0; i < packages; ++i) ASSERT_TRUE(NextAttempt(q, link));
      EXPECT_EQ(q.PendingCount(), 0u);
      EXPECT_EQ(q.SetAsideCount(), 0u);
      EXPECT_EQ(q.UploadedCount(), packages);
      EXPECT_EQ(q.AnswerCount(), packages);
      for (const std::string& n : names) EXPECT_EQ(CountOf(link.order, "9:" + n, after), 1u) << n;
      q.RunOnce();
      EXPECT_EQ(link.submits, 1);
    }
  }
}

// A package that arrives ends the run of misses: the console takes the
// student's packages, and the hand-in waits for three misses in a row
// again. The one that ends the run gets no name in the hand-in.
TEST(UploadQueueStall, APackageArrivingBetweenMissesStartsTheRunAgain) {
  using O = PackageOutcome;
  ScriptedLink link;
  link.outcomes = {O::kRefused, O::kFailed, O::kStored, O::kRefused, O::kFailed, O::kRefused};
  UploadQueue q(&link);
  q.retryPauseMs = 5;
  q.maxRetryPauseMs = 20;
  for (const std::string n : {"12.zip", "13.zip", "14.zip"}) {
    q.AddAnswer();
    q.Push(Task(n));
  }
  q.SetSubmitPending();
  for (int attempt = 1; attempt <= 5; ++attempt) {
    ASSERT_TRUE(NextAttempt(q, link)) << "attempt " << attempt;
    EXPECT_EQ(link.submits, 0) << "the hand-in went at attempt " << attempt;
    EXPECT_EQ(q.SetAsideCount(), 0u) << "attempt " << attempt;
  }
  ASSERT_EQ(q.UploadedCount(), 1);
  ASSERT_TRUE(NextAttempt(q, link));
  EXPECT_EQ(link.submits, 1) << "the hand-in did not go after three misses in a row";
  EXPECT_EQ(q.PendingCount(), 2u);
  EXPECT_EQ(q.SetAsideCount(), 2u);
  const auto handIn = std::find(link.order.begin(), link.order.end(), "205+206");
  ASSERT_NE(handIn, link.order.end());
  EXPECT_EQ(handIn[-1].rfind("held:", 0), 0u);
  EXPECT_EQ(std::count(handIn[-1].begin(), handIn[-1].end(), ','), 1) << handIn[-1];
}

// An attempt that this side cut (its command channel connected anew) while
// the console may have been taking the package is no miss: three such cuts
// neither let the hand-in go nor tell the student to tell the teacher.
TEST(UploadQueueStall, ATransferCutHereIsNoMiss) {
  using O = PackageOutcome;
  ScriptedLink link;
  link.outcomes = {O::kCut, O::kCut, O::kCut, O::kStored};
  UploadQueue q(&link);
  q.retryPauseMs = 60000;
  q.AddAnswer();
  q.Push(Task("12.zip"));
  q.SetSubmitPending();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    q.RunOnce();
    EXPECT_EQ(link.requests, attempt) << "a cut attempt waited out a miss's pause";
    EXPECT_EQ(link.submits, 0);
    EXPECT_EQ(q.SetAsideCount(), 0u);
  }
  q.RunOnce();
  EXPECT_EQ(q.UploadedCount(), 1);
  EXPECT_EQ(link.order.back(), "205+206");
}

// A restored console asks for every package again after the hand-in went
// naming one it could not take: the student is told of that one only, not
// of the one asked for again, which goes on its way ahead of the repeat.
TEST(UploadQueueStall, APackageAskedForAgainIsNotCountedAsNotUploaded) {
  using O = PackageOutcome;
  ScriptedLink link;
  link.outcomes = {O::kStored, O::kRefused, O::kRefused, O::kRefused};
  UploadQueue q(&link);
  q.retryPauseMs = 0;
  for (const std::string n : {"12.zip", "13.zip"}) {
    q.AddAnswer();
    q.Push(Task(n));
  }
  q.SetSubmitPending();
  for (int pass = 0; pass < 4; ++pass) q.RunOnce();
  ASSERT_EQ(link.submits, 1);
  ASSERT_EQ(q.SetAsideCount(), 1u);
  q.HoldSubmitsForRequeue();
  q.RequeueUploaded();
  q.SubmitAgainWhenTakenBack();
  q.EndRequeueHold();
  EXPECT_EQ(q.PendingCount(), 2u);
  EXPECT_EQ(q.SetAsideCount(), 1u) << "a package asked for again counts as one that could not be uploaded";
  const std::optional<HandInNote> note = NoteAfterHandIn(q.PendingCount(), q.SetAsideCount(), 0);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text, "有1道题的答案未能上传到监考机，请举手告知监考老师。");
  link.outcomes = {O::kRefused, O::kStored};
  q.RunOnce();
  EXPECT_EQ(link.submits, 1) << "the repeat went ahead of the package asked for";
}

// The console's word on a package came after the attempt was counted as a
// miss: the package arrived, once, however many of its attempts end so.
TEST(UploadQueueCounters, ALateWordSettlesItsPackageOnce) {
  ScriptedLink link;
  link.outcomes = {PackageOutcome::kUnconfirmed, PackageOutcome::kStored};
  UploadQueue q(&link);
  q.retryPauseMs = 0;
  q.AddAnswer();
  q.Push(Task("12.zip"));
  q.RunOnce();
  ASSERT_EQ(q.PendingCount(), 1u);
  const std::function<void()> late = link.storedLate;
  ASSERT_TRUE(late);
  late();
  EXPECT_EQ(q.PendingCount(), 0u);
  EXPECT_EQ(q.UploadedCount(), 1);
  ASSERT_EQ(q.Uploaded().size(), 1u);
  late();
  EXPECT_EQ(q.UploadedCount(), 1);
  EXPECT_EQ(q.Uploaded().size(), 1u);
}

// A console that has never confirmed a package is an older one, which says
// nothing on any: a package it took whole is handed over as it always was
// (the hand-in follows it), and never sent twice by this queue.
TEST(UploadQueueCounters, AnOlderConsolesSilenceHandsThePackageOver) {
  ScriptedLink link;
  link.confirms = false;
  link.outcomes = {PackageOutcome::kUnconfirmed, PackageOutcome::kRefused};
  UploadQueue q(&link);
  q.retryPauseMs = 0;
  q.AddAnswer();
  q.Push(Task("12.zip"));
  q.AddAnswer();
  q.Push(Task("13.zip"));
  q.SetSubmitPending();
  q.RunOnce();
  EXPECT_EQ(q.UploadedCount(), 1);
  q.RunOnce();  // a refusal is a refusal, whatever the console
  EXPECT_EQ(q.UploadedCount(), 1);
  EXPECT_EQ(q.PendingCount(), 1u);
  EXPECT_EQ(link.submits, 0);
}

// Whether a package leaves the queue depends on its outcome and on what the
// client knows of the console: that it confirms packages, from its word in
// this run or from the session's kept record of an earlier run (a client
// started again). One silence is no such knowledge, and a record of another
// session counts for nothing. A package taken silently leaves the queue:
// the hand-in is not held for it.
TEST(UploadQueueCounters, SilenceHandsAPackageOverOnlyFromAConsoleNotKnownToConfirm) {
  enum class Known { kNever, kThisRun, kKeptRecord, kOtherSessionsRecord };
  enum class End { kArrived, kTakenSilently, kStaysQueued };
  using O = PackageOutcome;
  const struct {
    Known known;
    O outcome;
    End end;
  } cases[] = {
      {Known::kNever, O::kStored, End::kArrived},
      {Known::kNever, O::kRefused, End::kStaysQueued},
      {Known::kNever, O::kUnconfirmed, End::kTakenSilently},
      {Known::kNever, O::kFailed, End::kStaysQueued},
      {Known::kThisRun, O::kStored, End::kArrived},
      {Known::kThisRun, O::kRefused, End::kStaysQueued},
      {Known::kThisRun, O::kUnconfirmed, End::kStaysQueued},
      {Known::kThisRun, O::kFailed, End::kStaysQueued},
      {Known::kKeptRecord, O::kStored, End::kArrived},
      {Known::kKeptRecord, O::kRefused, End::kStaysQueued},
      {Known::kKeptRecord, O::kUnconfirmed, End::kStaysQueued},
      {Known::kKeptRecord, O::kFailed, End::kStaysQueued},
      {Known::kOtherSessionsRecord, O::kUnconfirmed, End::kTakenSilently},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("known " + std::to_string(static_cast<int>(c.known)) + ", outcome " +
                 std::to_string(static_cast<int>(c.outcome)));
    testsupport::TempDir dir;
    UpTask task;
    task.path = dir.Write("9001_E2_0_7001_12.zip", "PK");
    task.fileName = "9001_E2_0_7001_12.zip";
    task.examId = "9001";
    task.examNo = "E2";
    task.uid = 7001;
    if (c.known == Known::kKeptRecord || c.known == Known::kOtherSessionsRecord) {
      // An earlier run of the client: its console stored a package.
      UpTask earlier = task;
      if (c.known == Known::kOtherSessionsRecord) earlier.examNo = "E1";
      NoteConsoleConfirms(earlier);
      // A new exam window of the session empties the folder: the record stays.
      ClearAnswerFolder(dir.path(), "9001", "E2", {});
    }
    ScriptedLink link;
    link.confirms = c.known == Known::kThisRun;
    link.outcomes = {c.outcome};
    UploadQueue q(&link);
    q.retryPauseMs = 60000;
    q.AddAnswer();
    q.Push(task);
    q.SetSubmitPending();
    q.RunOnce();
    const bool left = c.end != End::kStaysQueued;
    EXPECT_EQ(q.PendingCount(), left ? 0u : 1u);
    EXPECT_EQ(q.UploadedCount(), left ? 1 : 0);
    EXPECT_EQ(link.submits, left ? 1 : 0);
  }
}

// The console's word on the first package of the session was lost, and the
// console was not yet known to confirm: the package was handed over. Once
// the console confirms a later package (its word in this run, or the
// session's record that a client started again would read), the first is
// one it may lack: it goes again, and until it arrives no count or note
// says that everything did, and the hand-in waits for it. A console that
// never confirms keeps it handed over.
TEST(UploadQueueCounters, APackageHandedOverSilentlyGoesAgainOnceTheConsoleConfirmsALaterOne) {
  enum class Learns { kNever, kThisRun, kSessionRecord };
  using O = PackageOutcome;
  const std::vector<std::string> resent = {"26", "9:9001_E2_0_7001_12.zip", "26",     "9:9001_E2_0_7001_13.zip",
                                           "26", "9:9001_E2_0_7001_12.zip", "205+206"};
  const struct {
    const char* what;
    Learns learns;
    std::deque<O> outcomes;
    std::vector<std::string> order;
  } cases[] = {
      {"never confirms",
       Learns::kNever,
       {O::kUnconfirmed, O::kUnconfirmed},
       {"26", "9:9001_E2_0_7001_12.zip", "26", "9:9001_E2_0_7001_13.zip", "205+206"}},
      {"confirms the next, said in this run", Learns::kThisRun, {O::kUnconfirmed, O::kStored, O::kStored}, resent},
      {"confirms the next, kept for the session",
       Learns::kSessionRecord,
       {O::kUnconfirmed, O::kStored, O::kStored},
       resent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const auto task = [&](const std::string& item) {
      UpTask t;
      t.fileName = "9001_E2_0_7001_" + item + ".zip";
      t.path = dir.Write(t.fileName, "PK" + item);
      t.examId = "9001";
      t.examNo = "E2";
      t.uid = 7001;
      return t;
    };
    ScriptedLink link;
    link.confirms = false;
    link.outcomes = c.outcomes;
    link.stored = [&](const UpTask& t) {
      if (c.learns == Learns::kThisRun) link.confirms = true;
      if (c.learns == Learns::kSessionRecord) NoteConsoleConfirms(t);
    };
    UploadQueue q(&link);
    q.retryPauseMs = 60000;
    for (const std::string item : {"12", "13"}) {
      q.AddAnswer();
      q.Push(task(item));
    }
    q.SetSubmitPending();
    q.RunOnce();
    ASSERT_EQ(q.UploadedCount(), 1) << "the silent console's package was not handed over";
    q.RunOnce();
    if (c.learns != Learns::kNever) {
      EXPECT_EQ(q.PendingCount(), 1u);
      EXPECT_EQ(q.UploadedCount(), 1);
      const std::optional<HandInNote> note = NoteAfterHandIn(q.PendingCount(), q.SetAsideCount(), 0);
      ASSERT_TRUE(note);
      EXPECT_NE(note->text, "答案已全部上传到监考机。");
      EXPECT_EQ(link.submits, 0);
    }
    for (int pass = 0; pass < 3; ++pass) q.RunOnce();
    EXPECT_EQ(link.order, c.order);
    EXPECT_EQ(q.PendingCount(), 0u);
    EXPECT_EQ(q.UploadedCount(), 2);
    EXPECT_EQ(q.AnswerCount(), 2);
  }
}

// A package handed over silently to a console not known to confirm gets
// its word late: while its attempt still ends, or after. The word is the
// console's own: the package is at the console, counted once, and the
// console confirming the next package does not send it again.
TEST(UploadQueueCounters, ALateWordOnASilentHandOverKeepsItFromGoingAgain) {
  using O = PackageOutcome;
  for (const bool duringTheAttempt : {true, false}) {
    SCOPED_TRACE(duringTheAttempt ? "word while the attempt ends" : "word after the hand-over");
    ScriptedLink link;
    link.confirms = false;
    link.outcomes = {O::kUnconfirmed, O::kStored};
    // As the receive thread does: the word shows that the console confirms,
    // then settles the package.
    const auto word = [&link] {
      link.confirms = true;
      link.storedLate();
    };
    bool said = false;
    if (duringTheAttempt) {
      link.duringUpload = [&] {
        if (!std::exchange(said, true)) word();
      };
    }
    UploadQueue q(&link);
    q.retryPauseMs = 60000;
    for (const std::string item : {"12", "13"}) {
      q.AddAnswer();
      q.Push(Task(item + ".zip"));
    }
    q.RunOnce();
    if (!duringTheAttempt) word();
    EXPECT_EQ(q.PendingCount(), 1u);
    EXPECT_EQ(q.UploadedCount(), 1);
    q.RunOnce();
    q.RunOnce();
    EXPECT_EQ(link.order, (std::vector<std::string>{"26", "9:12.zip", "26", "9:13.zip"}));
    EXPECT_EQ(q.PendingCount(), 0u);
    EXPECT_EQ(q.UploadedCount(), 2);
  }
}

// The console never takes the student back: each attempt waits for its
// answer in vain and sends nothing. After as many attempts as a refused
// package gets, the student reads the same note (tell the teacher), which
// counts every package that did not reach the console, tried or not; the
// queue goes on asking at every pass, without a pause of its own; the
// hand-in, which would find no console either, waits; once the console
// answers, the packages and then the hand-in go.
TEST(UploadQueueCounters, AConsoleNeverReachedIsToldAsARefusedPackageAndAskedOnAtEachPass) {
  for (const int packages : {1, 2}) {
    SCOPED_TRACE(std::to_string(packages) + " packages");
    ScriptedLink link;
    UploadQueue q(&link);
    q.retryPauseMs = 60000;
    const int unanswered = q.setAsideAfter + 2;
    link.answers = std::deque<bool>(static_cast<size_t>(unanswered), false);
    for (int i = 0; i < packages; ++i) {
      q.AddAnswer();
      q.Push(Task(std::to_string(12 + i) + ".zip"));
    }
    q.SetSubmitPending();
    const std::string n = std::to_string(packages);
    for (int pass = 1; pass <= unanswered; ++pass) {
      q.RunOnce();
      EXPECT_EQ(link.requests, pass) << "no attempt at pass " << pass;
      const std::optional<HandInNote> note = NoteAfterHandIn(q.PendingCount(), q.SetAsideCount(), 0);
      ASSERT_TRUE(note);
      if (pass >= q.setAsideAfter) {
        EXPECT_EQ(note->text, "有" + n + "道题的答案未能上传到监考机，请举手告知监考老师。") << "pass " << pass;
      } else {
        EXPECT_EQ(note->text, "还有" + n + "道题的答案正在上传，请稍等...") << "pass " << pass;
      }
      EXPECT_EQ(link.submits, 0) << "the hand-in went to a console that did not answer, pass " << pass;
    }
    EXPECT_TRUE(link.received.empty());
    for (int i = 0; i < packages; ++i) q.RunOnce();
    EXPECT_EQ(q.PendingCount(), 0u);
    EXPECT_EQ(q.UploadedCount(), packages);
    EXPECT_EQ(link.submits, 1);
    EXPECT_EQ(link.order.back(), "205+206");
  }
}

// A restored console asks for every package of the session again, after
// the student handed in: what left the queue goes again without counting
// twice, a package of the session's folder never marked sent (an earlier
// run took it for handed over) goes and counts as an answer, a package the
// console confirmed to an earlier run (which the queue of this run never
// held) goes again without counting, and the hand-in made is not made
// again.
TEST(UploadQueueCounters, AConsoleAskingForEveryPackageAgainGetsThemWithoutASecondHandIn) {
  testsupport::TempDir dir;
  const auto task = [&](const std::string& item) {
    UpTask t;
    t.fileName = "9001_E2_0_7001_" + item + ".zip";
    t.path = dir.Write(t.fileName, "PK" + item);
    t.examId = "9001";
    t.examNo = "E2";
    t.uid = 7001;
    return t;
  };
  const UpTask stored = task("12"), silent = task("13"), earlierRun = task("14"), confirmedBefore = task("15");
  MarkAnswerSent(confirmedBefore.path, FileMd5Hex(confirmedBefore.path, 32));
  ScriptedLink link;
  link.confirms = false;
  link.outcomes = {PackageOutcome::kStored, PackageOutcome::kUnconfirmed};
  UploadQueue q(&link);
  for (const UpTask& t : {stored, silent}) {
    q.AddAnswer();
    q.Push(t);
  }
  q.SetSubmitPending();
  q.RunOnce();
  q.RunOnce();
  ASSERT_EQ(link.submits, 1);
  ASSERT_EQ(q.UploadedCount(), 2);

  EXPECT_EQ(RequeueSessionAnswers(q, dir.path(), "9001", "E2", 7001), 1);
  std::vector<std::string> queued;
  for (const UpTask& t : q.GetPending()) queued.push_back(t.fileName);
  EXPECT_EQ(queued, (std::vector<std::string>{stored.fileName, silent.fileName, earlierRun.fileName,
                                              confirmedBefore.fileName}));
  for (int pass = 0; pass < 4; ++pass) q.RunOnce();
  EXPECT_EQ(q.PendingCount(), 0u);
  EXPECT_EQ(q.AnswerCount(), 3);
  EXPECT_EQ(q.UploadedCount(), 3);
  EXPECT_EQ(link.submits, 1) << "the hand-in was made again";
}

// The next attempt at a package that did not arrive waits for its pause,
// which grows with each miss up to the longest; other packages go meanwhile.
TEST(UploadQueueCounters, AMissedPackageWaitsItsPauseWhileOthersGo) {
  ScriptedLink link;
  link.outcomes = {PackageOutcome::kRefused};
  UploadQueue q(&link);
  q.retryPauseMs = 60000;
  q.Push(Task("refused.zip"));
  q.Push(Task("next.zip"));
  q.RunOnce();
  q.RunOnce();
  q.RunOnce();
  EXPECT_EQ(link.order, (std::vector<std::string>{"26", "9:refused.zip", "26", "9:next.zip"}));
  EXPECT_EQ(q.PendingCount(), 1u);
}

TEST(UploadQueueCounters, SubmitWaitsForTheQueueToEmpty) {
  ScriptedLink link;
  link.uploads = {false};
  UploadQueue q(&link);
  q.retryPauseMs = 0;
  q.Push(Task("a.zip"));
  q.RunOnce();
  q.SetSubmitPending();
  q.RunOnce();
  q.RunOnce();
  EXPECT_EQ(link.submits, 1);
  EXPECT_EQ(link.order.back(), "205+206");
  EXPECT_FALSE(q.SubmitPending());
}

TEST(UploadQueueCounters, ANewExamWindowKeepsPackagesNotUploaded) {
  ScriptedLink link;
  link.answers = {false};
  UploadQueue q(&link);
  q.Push(Task("done.zip"));
  link.answers = {true};
  q.RunOnce();
  link.answers = {false};
  q.Push(Task("left.zip"));
  q.RunOnce();
  ASSERT_EQ(q.PendingCount(), 1u);
  q.KeepPendingOnly();
  EXPECT_EQ(q.PendingCount(), 1u);
  EXPECT_TRUE(q.Uploaded().empty());
  EXPECT_EQ(q.AnswerCount(), 1);
  q.RunOnce();
  EXPECT_EQ(q.UploadedCount(), q.AnswerCount());
  EXPECT_EQ(link.received.back().first, "left.zip");
}

// A new exam window opened while a package sent before is on its way counts
// that package afresh as an answer to send: its arrival counts, so that the
// counts meet.
TEST(UploadQueueCounters, APackageRecountedDuringItsUploadCountsWhenItArrives) {
  ScriptedLink link;
  UploadQueue q(&link);
  q.AddAnswer();
  q.Push(Task("12.zip"));
  q.RunOnce();
  ASSERT_EQ(q.UploadedCount(), 1);
  // The console asks for every package again; meanwhile a window opens.
  q.RequeueUploaded();
  link.duringUpload = [&q] { q.KeepPendingOnly(); };
  q.RunOnce();
  EXPECT_EQ(q.AnswerCount(), 1);
  EXPECT_EQ(q.UploadedCount(), q.AnswerCount());
  EXPECT_EQ(q.PendingCount(), 0u);
}

// A hand-in repeated after a new connection goes only once the console has
// taken the student back, and never twice: the first submit, when it is
// still to go, answers for it.
struct RepeatCase {
  const char* what;
  int packages;
  bool firstSubmitPending;
  std::deque<bool> answers;
  std::vector<std::string> order;
};

const RepeatCase kRepeats[] = {
    {"alone, the console answering at the second ask", 0, false, {false, true}, {"26", "26", "205+206 again"}},
    {"after a package still queued", 1, false, {}, {"26", "9:p0.zip", "26", "205+206 again"}},
    {"with the first submit still to go", 1, true, {}, {"26", "9:p0.zip", "205+206"}},
};

TEST(UploadQueueCounters, AHandInIsRepeatedOnceTheConsoleHasTakenTheStudentBack) {
  for (const RepeatCase& c : kRepeats) {
    SCOPED_TRACE(c.what);
    ScriptedLink link;
    link.answers = c.answers;
    UploadQueue q(&link);
    for (int i = 0; i < c.packages; ++i) q.Push(Task("p" + std::to_string(i) + ".zip"));
    if (c.firstSubmitPending) q.SetSubmitPending();
    q.SubmitAgainWhenTakenBack();
    for (int pass = 0; pass < 4; ++pass) q.RunOnce();
    EXPECT_EQ(link.order, c.order);
    EXPECT_FALSE(q.SubmitAgainPending());
  }
}

// A retrain went out on a connection that broke and goes again once the
// console takes the student back. The hand-in of a round without packages
// waits for that: ahead of the retrain, the console would read it first and
// begin the round after the hand-in.
TEST(UploadQueueCounters, AHandInGoesBehindASayingOwedToTheConsole) {
  struct Case {
    const char* what;
    bool owes;
    std::deque<bool> answers;
    std::vector<std::string> order;
    bool sent;
  };
  const Case cases[] = {
      {"nothing owed", false, {}, {"205+206"}, true},
      {"owed, the console takes him back", true, {true}, {"26", "205+206"}, true},
      {"owed, the console has not taken him back yet", true, {false}, {"26"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLink link;
    link.owes = c.owes;
    link.answers = c.answers;
    UploadQueue q(&link);
    q.SetSubmitPending();
    q.RunOnce();
    EXPECT_EQ(link.order, c.order);
    EXPECT_EQ(q.OwesNothing(), c.sent);
  }
}

// A logout or a cleared queue while the console has not yet taken the
// student back: the repeat is not his any more.
TEST(UploadQueueCounters, ALogoutOrAClearDropsTheRepeatNotYetSent) {
  for (const bool logout : {true, false}) {
    SCOPED_TRACE(logout ? "logout" : "clear");
    ScriptedLink link;
    link.answers = {false};
    UploadQueue q(&link);
    q.SubmitAgainWhenTakenBack();
    q.RunOnce();
    if (logout) {
      q.ForgetSubmitAgain();
    } else {
      q.Clear();
    }
    q.RunOnce();
    EXPECT_EQ(link.order, std::vector<std::string>{"26"});
    EXPECT_EQ(link.submits, 0);
  }
}

// The student trains again while his last round's hand-in is still due
// behind a package, or told and not yet shown read: the new round never
// says the old hand-in, however its packages fare.
TEST(UploadQueueCounters, ANewRoundDropsTheHandInOfTheRoundBefore) {
  for (const bool behindAPackage : {true, false}) {
    SCOPED_TRACE(behindAPackage ? "due behind a package" : "told, its read not shown");
    ScriptedLink link;
    link.uploads = {false};
    link.readAnswers = {false};
    UploadQueue q(&link);
    q.retryPauseMs = 0;
    if (behindAPackage) q.Push(Task("old_12.zip"));
    q.SetSubmitPending();
    q.RunOnce();
    q.ForgetHandIn();
    q.Push(Task("new_12.zip"));
    for (int i = 0; i < 4; ++i) q.RunOnce();
    EXPECT_EQ(q.PendingCount(), 0u);
    EXPECT_EQ(std::count(link.order.begin(), link.order.end(), "205+206"), behindAPackage ? 0 : 1);
    EXPECT_EQ(std::count(link.order.begin(), link.order.end(), "205+206 again"), 0);
    EXPECT_FALSE(q.SubmitPending());
    EXPECT_FALSE(q.SubmitAgainPending());
    EXPECT_TRUE(q.OwesNothing());
  }
}

// The queue is cleared (a logout) while a package's attempt waits for the
// console's answer to 26: the answer that comes may be the next login's,
// and the package is no longer the queue's to send.
TEST(UploadQueueCounters, APackageClearedWhileItsAttemptWaitsIsNotSent) {
  ScriptedLink link;
  UploadQueue q(&link);
  q.Push(Task("old_12.zip"));
  q.SetSubmitPending();
  link.beforeAnswer = [&q] { q.Clear(); };
  q.RunOnce();
  q.RunOnce();
  EXPECT_EQ(link.order, std::vector<std::string>{"26"});
  EXPECT_EQ(q.PendingCount(), 0u);
  EXPECT_TRUE(q.Uploaded().empty());
}

// A restored console asks for every package again on the new connection,
// and its answer to the repeat's 26 comes right behind that request: the
// repeat does not go before the packages, which the main window queues a
// moment later, but after them, once.
TEST(UploadQueueCounters, AHandInRepeatFollowsThePackagesTheConsoleAskedFor) {
  ScriptedLink link;
  UploadQueue q(&link);
  q.AddAnswer();
  q.Push(Task("12.zip"));
  q.SetSubmitPending();
  q.RunOnce();
  ASSERT_EQ(link.order, (std::vector<std::string>{"26", "9:12.zip", "205+206"}));

  q.SubmitAgainWhenTakenBack();  // a new connection after the hand-in
  link.beforeAnswer = [&q] { q.HoldSubmitsForRequeue(); };
  q.RunOnce();
  q.RunOnce();
  EXPECT_EQ(link.submits, 1) << "the hand-in went before the packages asked for";
  // The main window queues them, asks for the repeat after them, and lets
  // the hand-in go.
  q.RequeueUploaded();
  q.SubmitAgainWhenTakenBack();
  q.EndRequeueHold();
  for (int pass = 0; pass < 3; ++pass) q.RunOnce();
  EXPECT_EQ(link.order,
            (std::vector<std::string>{"26", "9:12.zip", "205+206", "26", "26", "9:12.zip", "26", "205+206 again"}));
  EXPECT_EQ(q.UploadedCount(), 1);
}

// The same request, with the main window quicker than the receive thread:
// it has queued the packages, asked for the repeat after them and ended the
// hold before the answer to the repeat's 26, sent before all that, comes in.
// That answer does not send the hand-in ahead of the packages.
TEST(UploadQueueCounters, AnAnswerToARepeatAskedBeforeThePackagesWereQueuedWaitsForThem) {
  ScriptedLink link;
  UploadQueue q(&link);
  q.AddAnswer();
  q.Push(Task("12.zip"));
  q.SetSubmitPending();
  q.RunOnce();
  ASSERT_EQ(link.order, (std::vector<std::string>{"26", "9:12.zip", "205+206"}));

  q.SubmitAgainWhenTakenBack();  // a new connection after the hand-in
  link.beforeAnswer = [&q] {
    q.HoldSubmitsForRequeue();
    q.RequeueUploaded();
    q.SubmitAgainWhenTakenBack();
    q.EndRequeueHold();
  };
  for (int pass = 0; pass < 4; ++pass) q.RunOnce();
  EXPECT_EQ(link.order,
            (std::vector<std::string>{"26", "9:12.zip", "205+206", "26", "26", "9:12.zip", "26", "205+206 again"}));
  EXPECT_EQ(link.submits, 2);
}

// A first hand-in waits as well; a cleared queue (a logout) holds nothing.
TEST(UploadQueueCounters, AHeldHandInGoesOnceTheHoldEndsAndAClearEndsIt) {
  ScriptedLink link;
  UploadQueue q(&link);
  q.HoldSubmitsForRequeue();
  q.SetSubmitPending();
  q.RunOnce();
  EXPECT_EQ(link.submits, 0);
  q.EndRequeueHold();
  q.RunOnce();
  EXPECT_EQ(link.order, std::vector<std::string>{"205+206"});
  q.HoldSubmitsForRequeue();
  q.Clear();
  EXPECT_FALSE(q.SubmitsHeld());
}

// Who waits to log the student out until nothing of his is left to send
// sees a hand-in as owed until it went (also while it is being sent), and
// hears of the change once it did.
TEST(UploadQueueCounters, NothingIsOwedOnlyOnceThePackagesAndTheHandInWent) {
  struct WatchingLink : ScriptedLink {
    UploadQueue* queue = nullptr;
    std::vector<bool> owedWhileSent;
    uint64_t Submit() override {
      owedWhileSent.push_back(!queue->OwesNothing());
      return ScriptedLink::Submit();
    }
    uint64_t SubmitAgain() override {
      owedWhileSent.push_back(!queue->OwesNothing());
      return ScriptedLink::SubmitAgain();
    }
  } link;
  link.answers = {false};
  UploadQueue q(&link);
  link.queue = &q;
  std::vector<bool> toldOwesNothing;
  q.SetOnChange([&] { toldOwesNothing.push_back(q.OwesNothing()); });
  EXPECT_TRUE(q.OwesNothing());

  q.Push(Task("12.zip"));
  q.SetSubmitPending();
  q.RunOnce();  // not taken back yet: the package stays
  EXPECT_FALSE(q.OwesNothing());
  q.RunOnce();  // the package, then the hand-in
  EXPECT_EQ(link.order, (std::vector<std::string>{"26", "26", "9:12.zip", "205+206"}));
  EXPECT_TRUE(q.OwesNothing());
  EXPECT_EQ(toldOwesNothing, (std::vector<bool>{false, false, true}))
      << "told of the attempt that found no console, of the package, then of the hand-in";

  q.SubmitAgainWhenTakenBack();
  EXPECT_FALSE(q.OwesNothing());
  q.RunOnce();
  EXPECT_TRUE(q.OwesNothing());
  EXPECT_EQ(link.owedWhileSent, (std::vector<bool>{true, true}));
  EXPECT_EQ(toldOwesNothing.back(), true);

  q.HoldSubmitsForRequeue();
  EXPECT_FALSE(q.OwesNothing()) << "the packages the console asked for are on their way to the queue";
}

// The console reads a connection in order: its answer to the request sent
// behind a hand-in shows that it read it. Until then the hand-in is owed;
// without that answer it goes again once the console takes the student
// back, whether the queue sent it or the exam window did, past the queue.
TEST(UploadQueueCounters, AHandInIsOwedUntilTheConsoleAnswersTheRequestBehindIt) {
  struct Case {
    const char* what;
    bool pastTheQueue;
    std::deque<bool> readAnswers, answers;
    std::vector<std::string> order;
    bool owesNothing;
  };
  const Case cases[] = {
      {"sent by the queue, read", false, {true}, {}, {"205+206"}, true},
      {"sent by the queue, unread, said again", false, {false, true}, {true}, {"205+206", "26", "205+206 again"}, true},
      {"sent past the queue, read", true, {true}, {}, {}, true},
      {"sent past the queue, unread, said again", true, {false, true}, {true}, {"26", "205+206 again"}, true},
      {"unread, the console not back yet", false, {false}, {false}, {"205+206", "26"}, false},
      {"said again, unread again", false, {false, false}, {true}, {"205+206", "26", "205+206 again"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLink link;
    link.readAnswers = c.readAnswers;
    link.answers = c.answers;
    UploadQueue q(&link);
    std::vector<bool> owedWhileRead;
    link.duringRead = [&] { owedWhileRead.push_back(!q.OwesNothing()); };
    if (c.pastTheQueue) {
      q.AwaitHandInRead(ScriptedLink::kBehindHandIn + 99);
    } else {
      q.SetSubmitPending();
    }
    EXPECT_FALSE(q.OwesNothing());
    q.RunOnce();
    q.RunOnce();
    EXPECT_EQ(link.order, c.order);
    EXPECT_EQ(q.OwesNothing(), c.owesNothing);
    EXPECT_EQ(std::count(owedWhileRead.begin(), owedWhileRead.end(), false), 0)
        << "nothing owed while the console's answer behind the hand-in was awaited";
  }
}

// A logout, an exit or a new window takes the hand-in back while the
// console's answer behind it is awaited: nothing of it is owed any more,
// and nothing of it is said in the next login.
TEST(UploadQueueCounters, AHandInTakenBackWhileItsReadIsAwaitedIsNotSaidAgain) {
  enum class TakenBack { kClear, kNewWindow, kLogout };
  for (const TakenBack how : {TakenBack::kClear, TakenBack::kNewWindow, TakenBack::kLogout}) {
    SCOPED_TRACE(static_cast<int>(how));
    ScriptedLink link;
    link.readAnswers = {false};
    UploadQueue q(&link);
    link.duringRead = [&] {
      if (how == TakenBack::kClear) q.Clear();
      if (how == TakenBack::kNewWindow) q.KeepPendingOnly();
      if (how == TakenBack::kLogout) q.ForgetSubmitAgain();
    };
    q.SetSubmitPending();
    q.RunOnce();
    q.RunOnce();
    EXPECT_EQ(link.order, std::vector<std::string>{"205+206"});
    EXPECT_TRUE(q.OwesNothing());
    EXPECT_FALSE(q.SubmitAgainPending());
  }
}

TEST(UploadQueueWorker, SendsQueuedPackagesAndStops) {
  ScriptedLink link;
  UploadQueue q(&link);
  q.passPauseMs = 1;
  q.Start();
  q.Push(Task("a.zip"));
  q.Push(Task("b.zip"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return q.UploadedCount() == 2; }));
  q.Stop();
  q.Join();
  EXPECT_EQ(q.PendingCount(), 0u);
  EXPECT_EQ(q.UploadedCount(), 0);  // the stopped worker clears everything
}

// A restart (the console refused the student) keeps what is still to send,
// counted afresh, and the submit that waits for it.
TEST(UploadQueueWorker, ARestartKeepsThePackagesNotSentAndTheSubmitAfterThem) {
  ScriptedLink link;
  link.answers = {false};
  UploadQueue q(&link);
  q.passPauseMs = 1;
  q.Push(Task("sent.zip"));
  q.RunOnce();  // refused
  q.Push(Task("again.zip"));
  q.SetSubmitPending();
  q.Restart();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return link.submits == 1; }));
  EXPECT_EQ(link.forgets, 1);  // the refused request is not waited for again
  q.Stop();
  q.Join();
  ASSERT_EQ(link.received.size(), 2u);
  EXPECT_EQ(link.received[0].first, "sent.zip");
  EXPECT_EQ(link.received[1].first, "again.zip");
  // Both count as new: the console that refused holds neither.
  EXPECT_EQ(link.received[1].second, 1);
  EXPECT_EQ(link.order.back(), "205+206");
}

// The running worker keeps asking until the console takes the student
// back, then repeats the hand-in once and goes back to sleep.
TEST(UploadQueueWorker, ARepeatedHandInWaitsForTheConsoleThenGoesOnce) {
  ScriptedLink link;
  UploadQueue q(&link);
  q.passPauseMs = 1;
  q.Start();
  // The worker has sent what it had and sleeps when the repeat is asked.
  q.Push(Task("a.zip"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return q.UploadedCount() == 1 && !q.Uploading(); }));
  link.answers = {false, false};
  q.SubmitAgainWhenTakenBack();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !q.SubmitAgainPending(); }));
  q.Stop();
  q.Join();
  EXPECT_EQ(link.order, (std::vector<std::string>{"26", "9:a.zip", "26", "26", "26", "205+206 again"}));
}

// The sleeping worker leaves a held repeat alone and sends it as soon as
// the hold ends.
TEST(UploadQueueWorker, AHeldRepeatGoesWhenTheHoldEnds) {
  ScriptedLink link;
  UploadQueue q(&link);
  q.passPauseMs = 1;
  q.Start();
  q.HoldSubmitsForRequeue();
  q.SubmitAgainWhenTakenBack();
  // Not sent meanwhile: the worker would ask the console first.
  ASSERT_TRUE(q.SubmitAgainPending());
  q.EndRequeueHold();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !q.SubmitAgainPending(); }));
  q.Stop();
  q.Join();
  EXPECT_EQ(link.order, (std::vector<std::string>{"26", "205+206 again"}));
}

// The main window stops and joins the worker on its thread while a restart
// runs on another: the worker's thread is never joined twice nor lost.
TEST(UploadQueueWorker, StartsStopsAndJoinsFromSeveralThreadsAtOnce) {
  ScriptedLink link;
  UploadQueue q(&link);
  q.passPauseMs = 1;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&q] {
      for (int i = 0; i < 200; ++i) {
        q.Start();
        q.Stop();
        q.Join();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(q.Running());
}

// With nothing to send the worker sleeps until a package or a submit comes
// (or it is stopped), and each of them wakes it. Its wake-ups are counted
// over two spans, so that a busy machine finishing its start (or its last
// upload) late is not taken for polling: a worker that polls wakes in both.
TEST(UploadQueueWorker, IdleWorkerWaitsForPackagesAndSubmitsWithoutWakingMeanwhile) {
  // The thread sanitizer's runtime starts a thread of its own with the
  // program's first one: it is not the worker's.
  std::thread([] {}).join();
  ScriptedLink link;
  UploadQueue q(&link);
  const auto earlier = testsupport::ContextSwitchesOfOtherThreads();
  q.Start();
  EXPECT_LE(testsupport::SteadyWakeupsOfNewThreads(earlier, std::chrono::milliseconds(1000)), 1);
  q.Push(Task("a.zip"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return q.UploadedCount() == 1; }));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !q.Uploading(); }));
  EXPECT_LE(testsupport::SteadyWakeupsOfNewThreads(earlier, std::chrono::milliseconds(1000)), 1);
  q.SetSubmitPending();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !q.SubmitPending(); }));
  q.Stop();
  q.Join();
  EXPECT_EQ(link.submits, 1);
}

}  // namespace
