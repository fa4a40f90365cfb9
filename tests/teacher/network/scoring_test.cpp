// The link to the scoring process: start, jobs, results and restart, against
// a fake scoring process that the console itself starts.
#include <glog/logging.h>
#include <gtest/gtest.h>

#include <csignal>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "platform/net/sock.h"
#include "protocol/filechannel.h"
#include "protocol/scoring.h"
#include "teacher/network/handoffsteps.h"
#include "teacher/network/response.h"
#include "teacher/network/scoringanswers.h"
#include "teacher/foundation/tool.h"
#include "tests/support/loglines.h"
#include "tests/support/wait.h"
#include "tests/teacher/network/support/fixture.h"
#include "tests/teacher/network/support/uploads.h"

namespace {

using namespace nettest;
namespace fs = std::filesystem;

const std::string kExamNo = "20261213093000";

int HoldLoopbackPort(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct Line {
  int32_t type, uid;
  size_t size;
  int32_t model;  // of a job; 0 for the other messages
};

// Where the threads of the hand-off are: the first thread that reaches the
// held step waits there until the test lets it go; the thread that comes to
// count a lost process's answers is noted.
struct HandOffSteps {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<HandOffStep> held;
  bool holding = false;
  bool released = false;
  pid_t counting = 0;
  pid_t givingUp = 0;
  // The process the link named when the lost one's answers were counted.
  uint32_t namedAtCounting = 0;
};

HandOffSteps& Steps() {
  static HandOffSteps steps;
  return steps;
}

void OnHandOffStep(HandOffStep step) {
  HandOffSteps& s = Steps();
  std::unique_lock<std::mutex> guard(s.lock);
  if (step == HandOffStep::kCountingLost) {
    s.counting = gettid();
    s.namedAtCounting = EvaluateProcessId();
    s.changed.notify_all();
    return;
  }
  if (step == HandOffStep::kGivingUp) {
    s.givingUp = gettid();
    s.changed.notify_all();
  }
  if (step != s.held || s.released) return;
  s.holding = true;
  s.changed.notify_all();
  s.changed.wait(guard, [&] { return s.released; });
}

void HoldThreadAt(HandOffStep step) {
  HandOffSteps& s = Steps();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.held = step;
    s.holding = false;
    s.released = false;
    s.counting = 0;
    s.givingUp = 0;
    s.namedAtCounting = 0;
  }
  SetHandOffHook(OnHandOffStep);
}

bool WaitHeld() {
  HandOffSteps& s = Steps();
  std::unique_lock<std::mutex> guard(s.lock);
  return s.changed.wait_for(guard, testsupport::kPatience, [&] { return s.holding; });
}

void ReleaseHeldThread() {
  HandOffSteps& s = Steps();
  std::lock_guard<std::mutex> guard(s.lock);
  s.released = true;
  s.changed.notify_all();
}

pid_t CountingThread() {
  HandOffSteps& s = Steps();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.counting;
}

pid_t GivingUpThread() {
  HandOffSteps& s = Steps();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.givingUp;
}

uint32_t NamedAtCounting() {
  HandOffSteps& s = Steps();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.namedAtCounting;
}

// The thread sleeps: it waits for a lock (or a condition, or input).
bool ThreadSleeps(pid_t tid) {
  const std::string stat = ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  const size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
}

class ClassroomScoringLink : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_symlink(FAKE_SCORING_PATH, net_.dir.path() + "/Davizevo");
    // The first two ports of the range are taken: the link must take the third.
    for (int tries = 0; tries < 50 && first_ == 0; ++tries) {
      int probe = HoldLoopbackPort(0);
      sockaddr_in a{};
      socklen_t len = sizeof a;
      getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
      int p = ntohs(a.sin_port);
      int second = HoldLoopbackPort(p + 1), third = HoldLoopbackPort(p + 2);
      if (second >= 0 && third >= 0 && p < 65000) {
        close(third);
        held_ = {probe, second};
        first_ = p;
      } else {
        for (int f : {probe, second, third}) {
          if (f >= 0) close(f);
        }
      }
    }
    ASSERT_NE(first_, 0);
    setenv("SITE_SCORING_FIRST_PORT", std::to_string(first_).c_str(), 1);
    g_examMode = 1;
    g_examStatus = 3;
    g_examType = 3;
    net_.AddStudent(7001);
    StudentData entry;
    entry.uidStr = "7001";
    stuMap.Put(7001, entry);
    student_ = net_.ConnectAs(7001);
    student_->Send(Header(TcpStuPing, 7001));
    ASSERT_TRUE(student_->Expect(TcpStuPing));
  }
  void TearDown() override {
    // A thread still held would keep the network from stopping.
    ReleaseHeldThread();
    SetHandOffHook(nullptr);
    unsetenv("SITE_SCORING_LINK_LOST_MS");
    m_instantEvaluateMap.Set({});
    for (int f : held_) close(f);
    unsetenv("SITE_SCORING_FIRST_PORT");
  }

  std::vector<Line> Received() {
    std::istringstream in(ReadFile(net_.dir.path() + "/received.log"));
    std::vector<Line> lines;
    Line l;
    while (in >> l.type >> l.uid >> l.size >> l.model) lines.push_back(l);
    return lines;
  }
  static std::string Package(int32_t model) {
    return "9001_" + kExamNo + "_8801_7001_" + std::to_string(model) + ".zip";
  }
  // The packages handed to the upload path, in order.
  std::vector<std::string> UploadsPosted() {
    std::vector<std::string> posted;
    for (const Post& p : net_.sink.All()) {
      if (p.cb == AddUploadCb) posted.push_back(p.text);
    }
    return posted;
  }
  // What the latest process got from its 101 on: (type, model id of a job).
  std::vector<std::pair<int32_t, int32_t>> SinceLastGreeting() {
    std::vector<std::pair<int32_t, int32_t>> since;
    for (const Line& l : Received()) {
      if (l.type == EvaluateAnswerInfo) since.clear();
      since.emplace_back(l.type, l.model);
    }
    return since;
  }
  int CountOf(int32_t type) {
    int n = 0;
    for (const Line& l : Received()) n += l.type == type;
    return n;
  }
  bool WaitFor(const std::function<bool()>& done) { return testsupport::WaitUntil(done); }
  // Makes the fake send bytes.
  void FakeSends(const Bytes& bytes) {
    WaitFor([&] { return !fs::exists(net_.dir.path() + "/send.bin"); });
    WriteFile(net_.dir.path() + "/send.tmp", std::string(bytes.begin(), bytes.end()));
    fs::rename(net_.dir.path() + "/send.tmp", net_.dir.path() + "/send.bin");
  }
  void StartLink() {
    CheckEvaluateProcess();
    ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateAnswerInfo) >= 1; })) << "no 101 after the start";
  }
  // Answers of the session are scored as they come; a process that ends is
  // replaced at once, never for the link's bound.
  void ScoreAtOnce() {
    setenv("SITE_SCORING_LINK_LOST_MS", "600000", 1);
    g_modeType = "11";
    m_instantEvaluateMap.Set({{kExamNo, true}});
  }
  static std::string SpokenItem() { return R"([{"first_type":1,"model_type":"3"}])"; }
  // The scoring process is lost while a thread of the hand-off is held; the
  // next one connects only once the test lets it. Returns when the count of
  // the lost process's answers came: waiting for a lock, or done.
  uint32_t LoseTheProcess() {
    const uint32_t first = EvaluateProcessId();
    WriteFile(net_.dir.path() + "/slow", "");
    net_.sink.Clear();
    KillProcess(first);
    EXPECT_TRUE(WaitFor([&] {
      const pid_t counting = CountingThread();
      return counting != 0 && (ThreadSleeps(counting) || !UploadsPosted().empty());
    })) << "the lost process's answers were never counted";
    return first;
  }
  // The next process connects: it gets the link's 101 and the answer's job,
  // which is the only one awaited; nothing went to object storage.
  void ExpectTheAnswerScoredByTheNextProcess(uint32_t first) {
    ASSERT_TRUE(WaitFor([&] { return EvaluateProcessId() != first && EvaluateProcessId() != 0; }));
    fs::remove(net_.dir.path() + "/slow");
    ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateAnswerInfo) == 2 && CountOf(EvaluateSpeakJob) == 1; }));
    EXPECT_TRUE(UploadsPosted().empty()) << "an answer the lost process never had went to object storage";
    MutexLock guard(g_evaluateLock);
    EXPECT_TRUE(g_uploadFailQueue.empty());
    EXPECT_EQ(UnsettledAnswers(kExamNo).size(), 1u) << "the answer handed to the next process is not awaited";
  }

  NetServer net_;
  std::unique_ptr<Student> student_;
  std::vector<int> held_;
  int first_ = 0;
};

proto::EvaluateJob Job(int32_t uid, int32_t model) {
  proto::EvaluateJob job;
  job.type = EvaluateSpeakJob;
  job.uid = uid;
  job.exam_id = 9001;
  job.exam_no = kExamNo;
  job.content_id = 8801;
  job.model_id = model;
  return job;
}

// A send with no connection says so itself: an error an earlier call left
// on the thread (a full buffer's, after which the job would wait and be
// sent again on nothing) never passes for its own.
TEST_F(ClassroomScoringLink, ASendWithoutAConnectionFailsAsNotConnected) {
  ASSERT_FALSE(IsEvaluateConnected());
  const wire::Bytes msg = Job(7001, 12).Encode();
  for (const int earlier : {EAGAIN, EWOULDBLOCK, EINTR, 0}) {
    net::SetLastError(earlier);
    EXPECT_EQ(SendToEvaluate(msg), -1) << earlier;
    EXPECT_EQ(net::LastError(), ENOTCONN) << earlier;
  }
}

TEST_F(ClassroomScoringLink, StartsOnTheFirstFreePortAndSendsQueuedJobsBeforeTheEndOfAnswering) {
  // Queued before the process is up; the end of answering was asked for
  // before the student's last job arrived.
  PushEvaluateJob(Job(7001, 12));
  sendStuAnswerFinish("7001");
  PushEvaluateJob(Job(7001, 13));
  StartLink();
  EXPECT_TRUE(g_isEvaluateStarted.load());
  EXPECT_EQ(g_evaluatePort.load(), first_ + 2);
  std::string args = ReadFile(net_.dir.path() + "/args.txt");
  EXPECT_EQ(args, "port:" + std::to_string(first_ + 2) + " hWnd:" + std::to_string(g_hListWnd.load()) + "\n");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateStuFinish) == 1; }));
  std::vector<int32_t> order;
  for (const Line& l : Received()) {
    if (l.type != EvaluateAnswerInfo) order.push_back(l.type);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{EvaluateSpeakJob, EvaluateSpeakJob, EvaluateStuFinish}));
  EXPECT_EQ(Received().back().uid, 7001);
  EXPECT_EQ(Received().back().size, 28u);
}

// A student's end of answering goes out right behind the student's last job,
// ahead of the jobs of students queued after it: it waits for the student's
// own jobs, not for a turn in the queue. Ends asked for before any of the
// student's jobs arrived still wait for them.
TEST_F(ClassroomScoringLink, EachEndOfAnsweringFollowsItsStudentsLastJobAtOnce) {
  sendStuAnswerFinish("7001");
  PushEvaluateJob(Job(7001, 12));
  PushEvaluateJob(Job(7001, 13));
  sendStuAnswerFinish("7002");
  PushEvaluateJob(Job(7002, 12));
  PushEvaluateJob(Job(7003, 12));
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateStuFinish) == 2 && CountOf(EvaluateSpeakJob) == 4; }));
  std::vector<std::pair<int32_t, int32_t>> order;
  for (const Line& l : Received()) {
    if (l.type != EvaluateAnswerInfo) order.emplace_back(l.type, l.uid);
  }
  const std::vector<std::pair<int32_t, int32_t>> expected = {{EvaluateSpeakJob, 7001},  {EvaluateSpeakJob, 7001},
                                                             {EvaluateStuFinish, 7001}, {EvaluateSpeakJob, 7002},
                                                             {EvaluateStuFinish, 7002}, {EvaluateSpeakJob, 7003}};
  EXPECT_EQ(order, expected);
}

// A training opens the scoring process and sends it the exam information
// (113) as the teacher allows login; students quick enough hand in packages
// before the process is up. It files their jobs under the exam number of
// that information, so a job that overtook it would never be scored.
TEST_F(ClassroomScoringLink, JobsQueuedBeforeTheProcessIsUpFollowTheExamInformation) {
  // A session of its own: the console remembers for as long as it runs
  // which session's information it sent, and sends it again to a process
  // started in place of a lost one, which a later test here would see.
  g_examNoStr = std::string("20261213080000");
  sendEvaluateExamInfo();
  PushEvaluateJob(Job(7001, 12));
  PushEvaluateJob(Job(7002, 12));
  StartLink();
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 2 && CountOf(EvaluateExamInfo) == 1; }));
  std::vector<int32_t> order;
  for (const Line& l : Received()) order.push_back(l.type);
  EXPECT_EQ(order, (std::vector<int32_t>{EvaluateAnswerInfo, EvaluateExamInfo, EvaluateSpeakJob, EvaluateSpeakJob}));
}

TEST_F(ClassroomScoringLink, EndOfAnsweringWaitsForTheStudentsUploadInProgress) {
  StartLink();
  // An upload of the student has begun and stalls.
  int upload = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(net_.port + 1));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(upload, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  proto::DownloadMsg head;
  head.file_size = 100;
  head.file_name = "9001_" + kExamNo + "_8801_7001_12.zip";
  Bytes start = Concat({Header(TcpFileUploadAns, 7001), head.Encode(), Bytes(10, 'x')});
  send(upload, start.data(), start.size(), MSG_NOSIGNAL);
  ASSERT_TRUE(WaitFor([] { return IsReceivingAnswers(7001); }));
  student_->Send(Header(TcpStuPing, 7001));
  EXPECT_TRUE(student_->Expect(TcpStuPing)) << "a stalled upload held up the student's pings";

  // Another student's end of answering is not held up by it.
  sendStuAnswerFinish("7002");
  sendStuAnswerFinish("7001");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateStuFinish) == 1; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(CountOf(EvaluateStuFinish), 1);
  EXPECT_EQ(Received().back().uid, 7002);

  // The rest of the package arrives: its end of answering follows.
  Bytes rest(90, 'y');
  send(upload, rest.data(), rest.size(), MSG_NOSIGNAL);
  shutdown(upload, SHUT_WR);
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateStuFinish) == 2; }));
  EXPECT_EQ(Received().back().uid, 7001);
  close(upload);
}

TEST_F(ClassroomScoringLink, AScoringProcessThatStopsReadingCannotHoldTheStudentsMessages) {
  StartLink();
  WriteFile(net_.dir.path() + "/stall", "");
  std::this_thread::sleep_for(100ms);  // the fake polls for it
  // Enough zeros (header-only messages of type 0 to the fake) to fill the
  // link's buffers while the fake reads nothing.
  Bytes filler(size_t{16} << 20, 0);
  std::thread flood([&filler] { SendToEvaluate(filler); });
  std::this_thread::sleep_for(500ms);
  // A retrain goes to the scoring process from the reader thread.
  student_->Send(Header(TcpStuRetrain, 7001));
  student_->Send(Header(TcpStuPing, 7001));
  bool answered = student_->Expect(TcpStuPing, 8000).has_value();
  fs::remove(net_.dir.path() + "/stall");
  flood.join();
  EXPECT_TRUE(answered) << "a stalled scoring process held up the reader thread";
}

TEST_F(ClassroomScoringLink, ResultsReachTheStudentAndTheExamRoom) {
  std::string dir = net_.dir.path() + "/upload/9001/" + kExamNo;
  const std::string scored = "9001_" + kExamNo + "_8801_7001_12.zip";
  const std::string queued = "9001_" + kExamNo + "_8801_7001_13.zip";
  WriteFile(dir + "/" + scored, "a");
  WriteFile(dir + "/" + scored.substr(0, scored.size() - 4) + "/12.txt", "[]");
  WriteFile(dir + "/" + queued, "b");
  g_evaluateLock.Lock();
  g_uploadFailQueue.push_back({true, 7001, queued});
  // The session's wait runs: failed packages wait for its end.
  NoteScoringWaitStarted(kExamNo);
  HandAnswerToScoring(kExamNo, 7001, 12, scored);
  g_evaluateLock.Unlock();
  StartLink();

  // The answer is in a posted document, then its result comes.
  proto::StudentEvaluateStatus posted;
  posted.uid = 7001;
  posted.model_id = 12;
  posted.exam_no = kExamNo;
  posted.status = 1;
  posted.report_type = proto::kReportAnswerPosted;
  proto::StudentEvaluateStatus ok;
  ok.uid = 7001;
  ok.model_id = 12;
  ok.exam_no = kExamNo;
  ok.msg = "评分完成";
  ok.file_name = scored;
  ok.status = 1;
  FakeSends(Concat({posted.Encode(), ok.Encode()}));
  auto result = student_->Expect(TcpStuEvaluteFinish);
  ASSERT_TRUE(result);
  auto decoded = proto::StuEvaluateResult::Decode(*result);
  EXPECT_EQ(decoded->uid, 7001);
  EXPECT_EQ(decoded->content_id, 12);
  EXPECT_EQ(decoded->success, 1);
  EXPECT_EQ(decoded->message, "评分完成");
  // The package goes first, its folder after it.
  const std::string scoredFolder = dir + "/" + scored.substr(0, scored.size() - 4);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(dir + "/" + scored) && !fs::exists(scoredFolder); }));
  EXPECT_FALSE(fs::exists(dir + "/" + scored));
  EXPECT_FALSE(fs::exists(scoredFolder));
  EXPECT_TRUE(fs::exists(dir + "/" + queued)) << "a package queued for upload was deleted";
  EXPECT_TRUE(stuMap.Get(7001)->lastResultSent);
  g_evaluateLock.Lock();
  EXPECT_EQ(EvaluatNumMap[kExamNo], 1);
  EXPECT_EQ(m_studenthandleMap[kExamNo][7001], 1);
  g_evaluateLock.Unlock();

  // One item failed: its package is queued for upload once.
  proto::StudentEvaluateStatus failed = ok;
  failed.model_id = 9;
  failed.status = 0;
  failed.file_name = "9001_" + kExamNo + "_8801_7001_9.zip";
  FakeSends(Concat({failed.Encode(), failed.Encode()}));
  ASSERT_TRUE(student_->Expect(TcpStuEvaluteFinish));
  ASSERT_TRUE(student_->Expect(TcpStuEvaluteFinish));
  g_evaluateLock.Lock();
  size_t queuedNow = g_uploadFailQueue.size();
  g_evaluateLock.Unlock();
  EXPECT_EQ(queuedNow, 2u);

  // The echoed exam information opens the scoring-finished window; 102
  // switches to offline scoring.
  proto::EvalExamInfo echo;
  echo.exam_no = kExamNo;
  echo.exam_num = 2;
  FakeSends(Concat({echo.Encode(), proto::HeaderOnly(EvaluateAnswerFail, 0)}));
  auto finished = net_.sink.WaitFor(WM_LISTWND_CB, EvaluteFinishCb);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->text, kExamNo);
  EXPECT_TRUE(WaitFor([] { return g_isGetErr.load(); }));
}

// The next session is open while the ended one's results still come: only
// the open session's results reach the student.
TEST_F(ClassroomScoringLink, ResultsOfAnEndedSessionDoNotReachTheStudent) {
  StartLink();
  g_examNoStr = std::string("20261213100000");
  proto::StudentEvaluateStatus ended;
  ended.uid = 7001;
  ended.model_id = 21;
  ended.exam_no = kExamNo;
  ended.status = 1;
  proto::StudentEvaluateStatus open = ended;
  open.model_id = 22;
  open.exam_no = g_examNoStr.Get();
  FakeSends(Concat({ended.Encode(), open.Encode()}));
  auto result = student_->Expect(TcpStuEvaluteFinish);
  ASSERT_TRUE(result);
  EXPECT_EQ(proto::StuEvaluateResult::Decode(*result)->content_id, 22);
  g_evaluateLock.Lock();
  EXPECT_EQ(m_studenthandleMap[kExamNo][7001], 1) << "the ended session's result is still booked";
  g_evaluateLock.Unlock();
}

// A client that comes back tells its hand-in again; its window still waits
// for the result that was said while its link was down. The console says
// it again on that repeat, and only for the round it belongs to: after a
// retrain the hand-in of the new round hears nothing of the old result.
TEST_F(ClassroomScoringLink, AResultSaidWhileTheStudentWasAwayIsSaidAgainOnHisRepeatedHandIn) {
  StartLink();
  auto tell = [](Student& s, int32_t type) {
    s.Send(Header(type, 7001));
    s.Send(Header(TcpStuPing, 7001));
    return s.Expect(TcpStuPing).has_value();
  };
  // Connected after the scoring process started, which holds no copy of it.
  auto away = net_.ConnectAs(7001);
  ASSERT_TRUE(tell(*away, TcpStuPreSubmitAns));
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateStuFinish) == 1; }));
  net_.sink.Clear();
  away->Close();
  ASSERT_TRUE(net_.sink.WaitFor(WM_LISTWND_CB, StuDisConnectCb));
  proto::StudentEvaluateStatus report;
  report.uid = 7001;
  report.exam_no = kExamNo;
  report.msg = "评分完成";
  report.status = 1;
  FakeSends(report.Encode());
  ASSERT_TRUE(WaitFor([] {
    MutexLock guard(g_evaluateLock);
    return m_studenthandleMap[kExamNo].count(7001) != 0;
  }));

  auto back = net_.ConnectAs(7001);
  ASSERT_TRUE(tell(*back, TcpSubmitAns));
  ASSERT_TRUE(tell(*back, TcpStuPreSubmitAns));
  auto again = back->Expect(TcpStuEvaluteFinish);
  ASSERT_TRUE(again) << "the result said while he was away was not said again";
  auto decoded = proto::StuEvaluateResult::Decode(*again);
  EXPECT_EQ(decoded->success, 1);
  EXPECT_EQ(decoded->message, "评分完成");
  EXPECT_EQ(CountOf(EvaluateStuFinish), 1) << "the repeated hand-in ended his answering again";

  ASSERT_TRUE(tell(*back, TcpStuRetrain));
  ASSERT_TRUE(tell(*back, TcpStuPreSubmitAns));
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateStuFinish) == 2; }));
  ASSERT_TRUE(tell(*back, TcpStuPreSubmitAns));
  EXPECT_TRUE(back->ExpectNone(TcpStuEvaluteFinish, 300)) << "the old round's result answered the new one";
}

// A hand-in said again after the console read it is the same hand-in: the
// scoring process gets one end of answering for it, whether the repeat came
// while the first still waited in the queue (no process yet) or after it
// went, in a training as in an exam. An end of answering the console queues
// for another student afterwards marks where the queue has got to.
class ClassroomRepeatedHandIn : public ClassroomScoringLink, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ClassroomRepeatedHandIn, EndsHisAnsweringOnce) {
  g_examMode = GetParam();
  auto handIn = [&] {
    student_->Send(Header(TcpSubmitAns, 7001));
    student_->Send(Header(TcpStuPreSubmitAns, 7001));
    student_->Send(Header(TcpStuPing, 7001));
    return student_->Expect(TcpStuPing).has_value();
  };
  auto endsOf = [&](int32_t uid) {
    int n = 0;
    for (const Line& l : Received()) n += l.type == EvaluateStuFinish && l.uid == uid;
    return n;
  };
  int32_t marker = 8001;
  auto queueDrained = [&] {
    PushEvaluateStuFinish(marker, kExamNo);
    const int32_t m = marker++;
    return WaitFor([&] { return endsOf(m) == 1; });
  };
  ASSERT_TRUE(handIn());
  ASSERT_TRUE(handIn()) << "said again while the first waits";
  ASSERT_TRUE(handIn());
  StartLink();
  ASSERT_TRUE(queueDrained());
  EXPECT_EQ(endsOf(7001), 1) << "a repeat while the first waited ended his answering again";
  ASSERT_TRUE(handIn()) << "said again after it went";
  ASSERT_TRUE(handIn());
  ASSERT_TRUE(queueDrained());
  EXPECT_EQ(endsOf(7001), 1) << "a repeat after it went ended his answering again";
}

INSTANTIATE_TEST_SUITE_P(TrainingAndExam, ClassroomRepeatedHandIn, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return info.param == 1 ? std::string("Training") : std::string("Exam");
                         });

// A success report answers for the answers its document holds, each named
// before it: their packages go; one handed after the end of answering is
// still to be scored, and one in no posted document may be the only copy of
// its answer: both stay.
TEST_F(ClassroomScoringLink, ASuccessDeletesOnlyThePackagesOfPostedAnswers) {
  const std::string dir = net_.dir.path() + "/upload/9001/" + kExamNo;
  const std::string reported = "9001_" + kExamNo + "_8801_7001_12.zip";
  const std::string unposted = "9001_" + kExamNo + "_8801_7001_14.zip";
  const std::string later = "9001_" + kExamNo + "_8801_7001_13.zip";
  // Never handed to scoring (an item file of no scored kind): its answer is
  // in no document either.
  const std::string unscorable = "9001_" + kExamNo + "_8801_7001_15.zip";
  for (const std::string& name : {reported, unposted, later, unscorable}) WriteFile(dir + "/" + name, "a");
  g_evaluateLock.Lock();
  HandAnswerToScoring(kExamNo, 7001, 12, reported);
  HandAnswerToScoring(kExamNo, 7001, 14, unposted);
  NoteAnswersFinished(kExamNo, 7001);
  HandAnswerToScoring(kExamNo, 7001, 13, later);
  g_evaluateLock.Unlock();
  StartLink();
  proto::StudentEvaluateStatus posted;
  posted.uid = 7001;
  posted.model_id = 12;
  posted.exam_no = kExamNo;
  posted.status = 1;
  posted.report_type = proto::kReportAnswerPosted;
  proto::StudentEvaluateStatus ok;
  ok.uid = 7001;
  ok.exam_no = kExamNo;
  ok.status = 1;
  ok.report_type = proto::kReportStudentUpload;
  // Answer 14 is in no document: the report does not score the student.
  FakeSends(Concat({posted.Encode(), ok.Encode()}));
  EXPECT_TRUE(student_->ExpectNone(TcpStuEvaluteFinish, 500)) << "told scored with an answer in no document";
  // Its failure settles it and sends its package to the storage; it still
  // keeps the student from being scored until it is handed again and
  // posted.
  proto::StudentEvaluateStatus failed = posted;
  failed.model_id = 14;
  failed.status = 0;
  failed.report_type = proto::kReportAnswerFailed;
  failed.file_name = unposted;
  FakeSends(Concat({failed.Encode(), ok.Encode()}));
  auto told = student_->Expect(TcpStuEvaluteFinish);
  ASSERT_TRUE(told);
  EXPECT_EQ(proto::StuEvaluateResult::Decode(*told)->content_id, 14);
  EXPECT_TRUE(student_->ExpectNone(TcpStuEvaluteFinish, 500)) << "told scored with a failed answer";
  g_evaluateLock.Lock();
  HandAnswerToScoring(kExamNo, 7001, 14, unposted);
  g_evaluateLock.Unlock();
  proto::StudentEvaluateStatus posted14 = posted;
  posted14.model_id = 14;
  FakeSends(Concat({posted14.Encode(), ok.Encode()}));
  told = student_->Expect(TcpStuEvaluteFinish);
  ASSERT_TRUE(told);
  EXPECT_EQ(proto::StuEvaluateResult::Decode(*told)->success, 1);
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(dir + "/" + reported); }));
  EXPECT_TRUE(fs::exists(dir + "/" + unposted)) << "a package handed to the storage was deleted";
  EXPECT_TRUE(fs::exists(dir + "/" + later)) << "the package of an answer being scored was deleted";
  EXPECT_TRUE(fs::exists(dir + "/" + unscorable)) << "a package in no posted document was deleted";
}

// Another program (another console on the machine) that looks for a port
// right after the link's start must not get the link's port.
TEST_F(ClassroomScoringLink, TheLinksPortIsHeldFromTheMomentItIsChosen) {
  CheckEvaluateProcess();
  const int port = g_evaluatePort.load();
  int other = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(other, 4) == 0;
  close(other);
  EXPECT_FALSE(taken) << "port " << port << " was free after the link chose it";
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateAnswerInfo) >= 1; })) << "the link did not come up";
}

TEST_F(ClassroomScoringLink, OnlyTheStartedProcessMayConnect) {
  StartLink();
  int intruder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(g_evaluatePort.load()));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(intruder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  proto::StudentEvaluateStatus forged;
  forged.uid = 7001;
  forged.status = 1;
  forged.exam_no = kExamNo;
  Bytes bytes = forged.Encode();
  send(intruder, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(student_->ExpectNone(TcpStuEvaluteFinish, 500));
  close(intruder);
  // The real process still drives the link.
  FakeSends(forged.Encode());
  EXPECT_TRUE(student_->Expect(TcpStuEvaluteFinish));
}

TEST_F(ClassroomScoringLink, ReconnectAndRestartKeepOneReceiver) {
  // Set before the link's threads run: a process they start reads the
  // environment while it is copied.
  setenv("SITE_SCORING_LINK_LOST_MS", "600000", 1);
  StartLink();
  uint32_t first = EvaluateProcessId();
  // The earlier connection is kept open until the link stops: the new one
  // has another number.
  const int before = EvaluateSocketValue();
  WriteFile(net_.dir.path() + "/reconnect", "");
  ASSERT_TRUE(WaitFor([&] { return EvaluateSocketValue() != before && IsEvaluateConnected(); }));
  proto::StudentEvaluateStatus report;
  report.uid = 7001;
  report.status = 1;
  report.exam_no = kExamNo;
  FakeSends(report.Encode());
  ASSERT_TRUE(student_->Expect(TcpStuEvaluteFinish));
  EXPECT_TRUE(student_->ExpectNone(TcpStuEvaluteFinish, 300));

  // The process dies: the link starts another by itself, at once, which
  // gets its 101 and then the job that came meanwhile. The next one
  // connects when the test lets it: started at once, it could be connected
  // before a look at the link ever saw it down.
  WriteFile(net_.dir.path() + "/slow", "");
  KillProcess(first);
  ASSERT_TRUE(WaitFor([] { return !IsEvaluateConnected(); }));
  PushEvaluateJob(Job(7001, 12));
  ASSERT_TRUE(WaitFor([&] { return EvaluateProcessId() != first && EvaluateProcessId() != 0; }));
  fs::remove(net_.dir.path() + "/slow");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateAnswerInfo) == 2 && CountOf(EvaluateSpeakJob) == 1; }));
  EXPECT_NE(EvaluateProcessId(), first);
  // A check meanwhile starts no process of its own.
  const uint32_t second = EvaluateProcessId();
  CheckEvaluateProcess();
  EXPECT_EQ(EvaluateProcessId(), second);
  FakeSends(report.Encode());
  ASSERT_TRUE(student_->Expect(TcpStuEvaluteFinish));
  EXPECT_TRUE(student_->ExpectNone(TcpStuEvaluteFinish, 300)) << "two receivers handled one report";
}

// A scoring process that ends is replaced at once. The answer it held goes
// to the next one, ahead of one that came meanwhile, and so does the end of
// answering it had, behind them; nothing goes to object storage. Should the
// next one be lost holding them too, the answer it was the second to hold
// fails, while the one it was the first to hold goes on.
TEST_F(ClassroomScoringLink, TheAnswersALostProcessHeldGoToTheNextOneOnce) {
  ScoreAtOnce();
  StartLink();
  TempDir scratch;
  Upload(net_.port, 7001, Package(12), Zip(scratch, "12.txt", SpokenItem()));
  PushEvaluateStuFinish(7001, kExamNo);
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 1 && CountOf(EvaluateStuFinish) == 1; }));

  const uint32_t first = EvaluateProcessId();
  WriteFile(net_.dir.path() + "/slow", "");  // the next one connects when the test lets it
  net_.sink.Clear();
  KillProcess(first);
  ASSERT_TRUE(WaitFor([&] { return EvaluateProcessId() != first && EvaluateProcessId() != 0; }));
  EXPECT_FALSE(IsEvaluateProcessGone());
  Upload(net_.port, 7001, Package(13), Zip(scratch, "13.txt", SpokenItem()));
  ASSERT_TRUE(WaitFor([&] { return EvaluateQueueSnapshot().size() == 3; }))
      << "the held answer, the new one and the end of answering do not wait for the next process";
  fs::remove(net_.dir.path() + "/slow");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 3 && CountOf(EvaluateStuFinish) == 2; }));
  std::vector<int32_t> second;
  for (const Line& l : Received()) {
    if (l.type == EvaluateAnswerInfo) second.clear();
    second.push_back(l.type);
  }
  EXPECT_EQ(second, (std::vector<int32_t>{EvaluateAnswerInfo, EvaluateSpeakJob, EvaluateSpeakJob, EvaluateStuFinish}));
  EXPECT_TRUE(UploadsPosted().empty()) << "an answer the next process scores went to object storage";
  {
    MutexLock guard(g_evaluateLock);
    EXPECT_TRUE(g_uploadFailQueue.empty());
    EXPECT_EQ(UnsettledAnswers(kExamNo).size(), 2u);
    EXPECT_EQ(m_studenthandleMap[kExamNo].count(7001), 0u) << "the student was settled with his answers open";
  }

  const uint32_t next = EvaluateProcessId();
  WriteFile(net_.dir.path() + "/slow", "");
  KillProcess(next);
  ASSERT_TRUE(WaitFor([&] { return !UploadsPosted().empty(); })) << "the answer held twice was not given up";
  EXPECT_EQ(UploadsPosted(), std::vector<std::string>{Package(12)});
  ASSERT_TRUE(WaitFor([&] { return EvaluateProcessId() != next && EvaluateProcessId() != 0; }));
  fs::remove(net_.dir.path() + "/slow");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 4 && CountOf(EvaluateStuFinish) == 3; }));
  MutexLock guard(g_evaluateLock);
  ASSERT_EQ(UnsettledAnswers(kExamNo).size(), 1u);
  EXPECT_EQ(UnsettledAnswers(kExamNo).front().item, 13);
}

// A job whose send finds the connection broken never reached the process:
// it waits at the front of the queue for the next connection instead of
// being given up after a pause.
TEST_F(ClassroomScoringLink, AJobWhoseSendFindsTheConnectionBrokenWaitsForTheNextOne) {
  setenv("SITE_SCORING_LINK_LOST_MS", "600000", 1);
  StartLink();
  // The console's end of the link can send no more, and nothing on it says
  // so to the receive thread.
  ASSERT_EQ(shutdown(EvaluateSocketValue(), SHUT_WR), 0);
  {
    MutexLock guard(g_evaluateLock);
    HandAnswerToScoring(kExamNo, 7001, 12, Package(12));
  }
  PushEvaluateJob(Job(7001, 12));
  ASSERT_TRUE(WaitFor([] { return !IsEvaluateConnected() && EvaluateQueueSnapshot().size() == 1; }))
      << "the job was not queued again for the next connection";

  WriteFile(net_.dir.path() + "/relink", "");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 1; }));
  EXPECT_TRUE(EvaluateQueueSnapshot().empty());
  MutexLock guard(g_evaluateLock);
  EXPECT_TRUE(g_uploadFailQueue.empty()) << "the job was given up";
  EXPECT_EQ(UnsettledAnswers(kExamNo).size(), 1u);
}

// The process is lost while the job thread has taken a job off the queue
// and not yet sent it: the count of what the lost process held waits until
// the job is sent or queued again, so the answer is not taken for one the
// lost process had. It goes to the next process, and only there.
TEST_F(ClassroomScoringLink, AJobBeingSentWhenTheProcessIsLostIsNotCountedAsItsAnswer) {
  ScoreAtOnce();
  StartLink();
  HoldThreadAt(HandOffStep::kJobTaken);
  TempDir scratch;
  Upload(net_.port, 7001, Package(12), Zip(scratch, "12.txt", SpokenItem()));
  ASSERT_TRUE(WaitHeld());
  const uint32_t first = LoseTheProcess();
  ReleaseHeldThread();
  ExpectTheAnswerScoredByTheNextProcess(first);
}

// The answers a lost process held go to the next one in the order it got
// them, ahead of one queued while it was being given up on (the link was
// down: nothing went); the student's end of answering follows them all.
TEST_F(ClassroomScoringLink, TheAnswersALostProcessHeldGoAheadOfThoseQueuedMeanwhile) {
  ScoreAtOnce();
  StartLink();
  TempDir scratch;
  Upload(net_.port, 7001, Package(12), Zip(scratch, "12.txt", SpokenItem()));
  Upload(net_.port, 7001, Package(13), Zip(scratch, "13.txt", SpokenItem()));
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 2; }));

  const uint32_t first = EvaluateProcessId();
  WriteFile(net_.dir.path() + "/slow", "");
  HoldThreadAt(HandOffStep::kGivingUp);
  KillProcess(first);
  ASSERT_TRUE(WaitHeld()) << "the lost process was never given up on";
  Upload(net_.port, 7001, Package(14), Zip(scratch, "14.txt", SpokenItem()));
  sendStuAnswerFinish("7001");
  ASSERT_TRUE(WaitFor([] { return EvaluateQueueSnapshot().size() == 2; }));
  ReleaseHeldThread();

  ASSERT_TRUE(WaitFor([&] { return EvaluateProcessId() != first && EvaluateProcessId() != 0; }));
  fs::remove(net_.dir.path() + "/slow");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 5 && CountOf(EvaluateStuFinish) == 1; }));
  const std::vector<std::pair<int32_t, int32_t>> expected = {{EvaluateAnswerInfo, 0},
                                                             {EvaluateSpeakJob, 12},
                                                             {EvaluateSpeakJob, 13},
                                                             {EvaluateSpeakJob, 14},
                                                             {EvaluateStuFinish, 0}};
  EXPECT_EQ(SinceLastGreeting(), expected);
}

// A student's end of answering whose send finds the connection broken never
// reached the process: it waits in the queue, not in a thread that sends it
// again after a pause, and the process is then replaced. The next one gets
// the answer the lost one held and only then the end of answering, once: a
// process that had the end first would report him failed from nothing.
TEST_F(ClassroomScoringLink, AnEndOfAnsweringWhoseSendFailsWhileTheProcessIsReplacedFollowsItsAnswer) {
  ScoreAtOnce();
  StartLink();
  TempDir scratch;
  Upload(net_.port, 7001, Package(12), Zip(scratch, "12.txt", SpokenItem()));
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 1; }));
  // The console's end of the link can send no more, and nothing on it says
  // so to the receive thread.
  ASSERT_EQ(shutdown(EvaluateSocketValue(), SHUT_WR), 0);
  sendStuAnswerFinish("7001");
  ASSERT_TRUE(WaitFor([] { return !IsEvaluateConnected() && EvaluateQueueSnapshot().size() == 1; }))
      << "the end of answering whose send failed does not wait in the queue";

  const uint32_t first = EvaluateProcessId();
  WriteFile(net_.dir.path() + "/slow", "");
  net_.sink.Clear();
  KillProcess(first);
  ASSERT_TRUE(WaitFor([&] { return EvaluateProcessId() != first && EvaluateProcessId() != 0; }));
  fs::remove(net_.dir.path() + "/slow");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 2 && CountOf(EvaluateStuFinish) == 1; }));
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {EvaluateAnswerInfo, 0}, {EvaluateSpeakJob, 12}, {EvaluateStuFinish, 0}};
  EXPECT_EQ(SinceLastGreeting(), expected);
  EXPECT_TRUE(EvaluateQueueSnapshot().empty());
  EXPECT_TRUE(UploadsPosted().empty()) << "the answer the next process scores went to object storage";
  MutexLock guard(g_evaluateLock);
  EXPECT_TRUE(g_uploadFailQueue.empty());
  EXPECT_EQ(UnsettledAnswers(kExamNo).size(), 1u);
  EXPECT_TRUE(StudentsWithUnfinishedAnswers(kExamNo).empty()) << "the end of answering that went is not noted";
  EXPECT_EQ(m_studenthandleMap[kExamNo].count(7001), 0u);
}

// The process is lost while the job thread has taken the student's end of
// answering off the queue and not yet noted it as sent. The count of what
// the lost process held waits for it; the next process, which may connect
// as soon as it is started, gets the answer handed on and then the end of
// answering, never the end first.
TEST_F(ClassroomScoringLink, AnEndOfAnsweringBeingSentWhenTheProcessIsLostFollowsTheAnswerHandedOn) {
  ScoreAtOnce();
  StartLink();
  TempDir scratch;
  Upload(net_.port, 7001, Package(12), Zip(scratch, "12.txt", SpokenItem()));
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 1; }));
  HoldThreadAt(HandOffStep::kFinishTaken);
  sendStuAnswerFinish("7001");
  ASSERT_TRUE(WaitHeld());
  const uint32_t first = EvaluateProcessId();
  KillProcess(first);
  // The count waits for the held thread, before the answer is queued again;
  // or, if it did not, the next process got its 101 meanwhile.
  ASSERT_TRUE(WaitFor([&] {
    const pid_t counting = CountingThread();
    return (counting != 0 && ThreadSleeps(counting) && EvaluateQueueSnapshot().empty()) ||
           CountOf(EvaluateAnswerInfo) == 2;
  }));
  ReleaseHeldThread();
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 2 && CountOf(EvaluateStuFinish) >= 1; }));
  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {EvaluateAnswerInfo, 0}, {EvaluateSpeakJob, 12}, {EvaluateStuFinish, 0}};
  EXPECT_EQ(SinceLastGreeting(), expected);
}

// The same while the file channel has handed the answer to scoring and not
// yet queued its job.
TEST_F(ClassroomScoringLink, AnAnswerBeingQueuedWhenTheProcessIsLostIsNotCountedAsItsAnswer) {
  ScoreAtOnce();
  StartLink();
  HoldThreadAt(HandOffStep::kAnswerHanded);
  TempDir scratch;
  const std::string bytes = Zip(scratch, "12.txt", SpokenItem());
  std::thread upload([&] { Upload(net_.port, 7001, Package(12), bytes); });
  const bool held = WaitHeld();
  const uint32_t first = held ? LoseTheProcess() : 0;
  ReleaseHeldThread();
  upload.join();
  ASSERT_TRUE(held);
  ExpectTheAnswerScoredByTheNextProcess(first);
}

// A process given up on counts for nothing from then on. It connected once
// more (its heartbeats go there, its old link falls silent) and the console
// is between checking that connection and taking it when the process is
// given up on; a record it sent on that connection is never read. And by
// the time its answers are counted the link names it no longer, so that a
// record it sent the exam room before its end is refused there.
TEST_F(ClassroomScoringLink, AProcessGivenUpOnCountsForNothingFromBeforeItsEnd) {
  setenv("SITE_SCORING_LINK_LOST_MS", "3000", 1);
  StartLink();
  const uint32_t first = EvaluateProcessId();
  WriteFile(net_.dir.path() + "/slow", "");  // the replacement connects when the test lets it
  HoldThreadAt(HandOffStep::kConnectionChecked);
  WriteFile(net_.dir.path() + "/reconnect", "");
  ASSERT_TRUE(WaitHeld()) << "the second connection was never checked";
  proto::StudentEvaluateStatus report;
  report.uid = 7001;
  report.status = 1;
  report.exam_no = kExamNo;
  FakeSends(report.Encode());
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(net_.dir.path() + "/send.bin"); }));

  ASSERT_TRUE(WaitFor([] { return GivingUpThread() != 0; })) << "the silent process was never given up on";
  // Ended while the connection is held only when giving up does not wait
  // for the connection's taking: then the bound is the test's own.
  testsupport::WaitUntil([&] { return !IsProcessRunning(first); }, 3s);
  ReleaseHeldThread();
  ASSERT_TRUE(WaitFor([&] { return EvaluateProcessId() != first && EvaluateProcessId() != 0; }))
      << "no process replaced the one given up on";
  ASSERT_TRUE(WaitFor([] { return CountingThread() != 0; }));
  EXPECT_NE(NamedAtCounting(), first) << "the link still named the process given up on when its answers were counted";
  EXPECT_TRUE(student_->ExpectNone(TcpStuEvaluteFinish, 2000)) << "a record of the process given up on was read";
  EXPECT_FALSE(IsProcessRunning(first));

  fs::remove(net_.dir.path() + "/slow");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateAnswerInfo) == 2; })) << "the new process got no 101";
  FakeSends(report.Encode());
  EXPECT_TRUE(student_->Expect(TcpStuEvaluteFinish)) << "the new process's record was not read";
}

// A scoring process that ends right after each start is not started again
// and again: each next start waits twice as long as the one before, and
// after the fifth short life in a row the link gives up. Until then what
// comes waits for the next process; then everything goes the upload path,
// as when none can be started.
TEST_F(ClassroomScoringLink, AProcessThatEndsAtOnceAgainAndAgainIsGivenUpOn) {
  g_modeType = "11";
  m_instantEvaluateMap.Set({{kExamNo, true}});
  StartLink();
  const std::string item = R"([{"first_type":1,"model_type":"3"}])";
  TempDir scratch;
  Upload(net_.port, 7001, Package(12), Zip(scratch, "12.txt", item));
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 1; }));
  WriteFile(net_.dir.path() + "/die", "");
  net_.sink.Clear();
  KillProcess(EvaluateProcessId());
  auto starts = [&] {
    std::vector<int64_t> at;
    std::istringstream in(ReadFile(net_.dir.path() + "/starts.log"));
    for (int64_t ms; in >> ms;) at.push_back(ms);
    return at;
  };
  // Two replacements ended at once; the next ones come after 1, 2 and 4 s.
  ASSERT_TRUE(WaitFor([&] { return starts().size() >= 3; }));
  EXPECT_FALSE(IsEvaluateProcessGone()) << "a process being replaced was taken for gone";
  Upload(net_.port, 7001, Package(13), Zip(scratch, "13.txt", item));
  ASSERT_TRUE(WaitFor([&] { return !EvaluateQueueSnapshot().empty(); })) << "the answer did not wait";

  ASSERT_TRUE(WaitFor([] { return IsEvaluateProcessGone(); }));
  ASSERT_EQ(starts().size(), 5u) << "the first start and four more";
  ASSERT_TRUE(WaitFor([&] { return net_.sink.Count(WM_LISTWND_CB, ScoringGivenUpCb) == 1; }))
      << "the exam room was not told that scoring stopped";
  // Each pause at least as long as the back-off says; a busy machine only
  // makes them longer.
  EXPECT_GE(starts()[2] - starts()[1], 1000);
  EXPECT_GE(starts()[3] - starts()[2], 2000);
  EXPECT_GE(starts()[4] - starts()[3], 4000);
  ASSERT_TRUE(WaitFor([&] { return net_.sink.Count(WM_LISTWND_CB, AddUploadCb) == 2; }));
  EXPECT_TRUE(EvaluateQueueSnapshot().empty());
  Upload(net_.port, 7001, Package(14), Zip(scratch, "14.txt", item));
  ASSERT_TRUE(WaitFor([&] { return net_.sink.Count(WM_LISTWND_CB, AddUploadCb) == 3; }));
  std::vector<std::string> posted = UploadsPosted();
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(posted, (std::vector<std::string>{Package(12), Package(13), Package(14)}));
  EXPECT_TRUE(EvaluateQueueSnapshot().empty());
  // The exam room was told once, though every package since went the
  // upload path too.
  EXPECT_EQ(net_.sink.Count(WM_LISTWND_CB, ScoringGivenUpCb), 1);

  // The next session's check starts afresh; a process that still ends at
  // once is given up on again, and that is told again.
  CheckEvaluateProcess();
  ASSERT_TRUE(WaitFor([&] { return net_.sink.Count(WM_LISTWND_CB, ScoringGivenUpCb) == 2; }));
  EXPECT_EQ(starts().size(), 10u);
  fs::remove(net_.dir.path() + "/die");
}

// A crashed scoring process whose box is up still runs but has closed its
// link: once the link stays down past the process's own reconnection tries,
// the console ends it and starts another, which gets the answers it held. A
// slow start and a quick reconnect are no crash.
TEST_F(ClassroomScoringLink, AProcessWhoseLinkStaysDownIsReplacedAndItsAnswersGoToTheNext) {
  setenv("SITE_SCORING_LINK_LOST_MS", "4000", 1);
  WriteFile(net_.dir.path() + "/slow", "");
  CheckEvaluateProcess();
  ASSERT_TRUE(WaitFor([] { return EvaluateProcessId() != 0; }));
  const uint32_t first = EvaluateProcessId();
  // Past the bound, well within the start's allowance (twice the bound):
  // nothing may happen.
  std::this_thread::sleep_for(4500ms);
  EXPECT_EQ(EvaluateProcessId(), first) << "a slow start was taken for a crash";
  fs::remove(net_.dir.path() + "/slow");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateAnswerInfo) == 1; }));

  WriteFile(net_.dir.path() + "/relink", "");
  ASSERT_TRUE(WaitFor([&] { return !fs::exists(net_.dir.path() + "/relink"); }));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(EvaluateProcessId(), first) << "a reconnect was taken for a crash";
  EXPECT_EQ(CountOf(EvaluateAnswerInfo), 1);

  const std::string package = "9001_" + kExamNo + "_8801_7001_12.zip";
  {
    MutexLock guard(g_evaluateLock);
    HandAnswerToScoring(kExamNo, 7001, 12, package);
  }
  PushEvaluateJob(Job(7001, 12));
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 1; }));
  net_.sink.Clear();
  WriteFile(net_.dir.path() + "/hang", "");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateAnswerInfo) == 2 && CountOf(EvaluateSpeakJob) == 2; }))
      << "the new process did not get the 101 and the answer the hung one held";
  EXPECT_FALSE(IsProcessRunning(first));
  EXPECT_NE(EvaluateProcessId(), first);
  EXPECT_FALSE(IsEvaluateProcessGone());
  EXPECT_TRUE(UploadsPosted().empty());
  {
    MutexLock guard(g_evaluateLock);
    EXPECT_EQ(UnsettledStudents(kExamNo), 1);
  }
  unsetenv("SITE_SCORING_LINK_LOST_MS");
}

// A scoring process that keeps its link but sends no heartbeat any more is
// lost like one whose link went down: hung with its threads alive (mute),
// stopped (stop), or stopped in the middle of a message, which holds the
// link's only reader (half.bin). Once the bound has passed it is ended and a
// new process gets the link's 101: the first time with the answer it held,
// the second time, the answer held by two silent processes in a row going to
// object storage instead; a new answer held by the third goes to the fourth.
TEST_F(ClassroomScoringLink, AProcessThatFallsSilentOnItsLinkIsReplaced) {
  setenv("SITE_SCORING_LINK_LOST_MS", "2000", 1);
  StartLink();
  {
    MutexLock guard(g_evaluateLock);
    HandAnswerToScoring(kExamNo, 7001, 12, Package(12));
  }
  PushEvaluateJob(Job(7001, 12));
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 1; }));
  proto::EvalExamInfo info;
  info.exam_no = kExamNo;
  const Bytes whole = info.Encode();
  struct Step {
    const char* silence;  // what the fake finds in its folder
    Bytes bytes;
    int32_t newModel;  // an answer handed to the process before it falls silent (0: none)
    int jobs;          // the processes got, in all
    std::vector<std::string> stored;  // since the step began
  };
  const Step steps[] = {
      {"mute", {}, 0, 2, {}},
      {"stop", {}, 0, 2, {Package(12)}},
      {"half.bin", Bytes(whole.begin(), whole.begin() + proto::kHeaderSize + 12), 13, 4, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.silence);
    net_.sink.Clear();
    if (step.newModel != 0) {
      const int jobs = CountOf(EvaluateSpeakJob);
      {
        MutexLock guard(g_evaluateLock);
        HandAnswerToScoring(kExamNo, 7001, step.newModel, Package(step.newModel));
      }
      PushEvaluateJob(Job(7001, step.newModel));
      ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == jobs + 1; }));
    }
    const int greetings = CountOf(EvaluateAnswerInfo);
    const uint32_t first = EvaluateProcessId();
    WriteFile(net_.dir.path() + "/silence.tmp", std::string(step.bytes.begin(), step.bytes.end()));
    fs::rename(net_.dir.path() + "/silence.tmp", net_.dir.path() + "/" + step.silence);
    ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateAnswerInfo) == greetings + 1; }))
        << "the silent process was never replaced";
    EXPECT_NE(EvaluateProcessId(), first);
    EXPECT_FALSE(IsProcessRunning(first)) << "the silent process was not ended";
    EXPECT_FALSE(IsEvaluateProcessGone());
    ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == step.jobs && UploadsPosted() == step.stored; }));
    MutexLock guard(g_evaluateLock);
    EXPECT_EQ(UnsettledStudents(kExamNo), step.stored.empty() ? 1 : 0);
  }
  unsetenv("SITE_SCORING_LINK_LOST_MS");
}

// The seconds of the first heartbeat-silence line among lines, or -1.
int64_t FirstSilence(testsupport::LogLines& lines) {
  static const std::string kText = "评分进程距离上次发送心跳已过去";
  for (const std::string& line : lines.Lines()) {
    const size_t at = line.find(kText);
    if (at != std::string::npos) return std::atoll(line.c_str() + at + kText.size());
  }
  return -1;
}

// The heartbeat log line comes with the first tick after 15 s of silence,
// whatever second that tick falls on, not only on an exact multiple of 15.
TEST_F(ClassroomScoringLink, SilenceIsLoggedOnceItPassesFifteenSecondsWhateverTheTick) {
  setenv("SITE_SCORING_LINK_LOST_MS", "600000", 1);
  WriteFile(net_.dir.path() + "/mute", "");  // no heartbeat at all
  testsupport::LogLines lines;
  StartLink();
  m_evaluaetLastPingTime = GetNowTime() - 16;
  ASSERT_TRUE(WaitFor([&] { return FirstSilence(lines) >= 0; })) << "no line for the silence";
  EXPECT_GE(FirstSilence(lines), 16);
  EXPECT_LT(FirstSilence(lines), 30) << "the line waited for a multiple of 15 s";
}

// The process's state as /proc shows it ('T' when stopped).
char ProcessState(uint32_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '\0';
}

// A process that stops while it starts, before it ever connected, is lost
// too once the start's allowance has passed. The job that waited for it
// goes to the next process, which scores it: nothing went to object storage.
TEST_F(ClassroomScoringLink, AProcessStoppedBeforeItConnectsIsReplacedAndTheNextScores) {
  setenv("SITE_SCORING_LINK_LOST_MS", "1000", 1);
  WriteFile(net_.dir.path() + "/slow", "");
  {
    MutexLock guard(g_evaluateLock);
    HandAnswerToScoring(kExamNo, 7001, 12, Package(12));
  }
  PushEvaluateJob(Job(7001, 12));
  CheckEvaluateProcess();
  ASSERT_TRUE(WaitFor([] { return EvaluateProcessId() != 0; }));
  const uint32_t first = EvaluateProcessId();
  ASSERT_EQ(kill(static_cast<pid_t>(first), SIGSTOP), 0);
  ASSERT_TRUE(WaitFor([&] { return ProcessState(first) == 'T'; }));
  // The next process connects at once; the stopped one cannot.
  fs::remove(net_.dir.path() + "/slow");
  ASSERT_TRUE(WaitFor([&] { return CountOf(EvaluateSpeakJob) == 1; })) << "the stopped process was never replaced";
  EXPECT_NE(EvaluateProcessId(), first);
  EXPECT_FALSE(IsProcessRunning(first)) << "the stopped process was not ended";
  EXPECT_EQ(CountOf(EvaluateAnswerInfo), 1);
  EXPECT_TRUE(UploadsPosted().empty());
  MutexLock guard(g_evaluateLock);
  EXPECT_EQ(UnsettledAnswers(kExamNo).size(), 1u);
}

}  // namespace
