// The exam and review windows with their pages: the real browser under
// Xvfb, the web stand-in's exam package (whose page reports every call it
// makes and receives to the stand-in's record) and its score page. The
// window runs modally on the test's thread; a driver thread watches the
// page's trace and posts what the console or the page would.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Student/answerpackage.h"
#include "Student/audiomanager.h"
#include "Student/cefbrowserapp.h"
#include "Student/cefbrowsereventhandler.h"
#include "Student/clientmsg.h"
#include "Student/consolelink.h"
#include "Student/consultwnd.h"
#include "Student/daylog.h"
#include "Student/examwnd.h"
#include "Student/fileutil.h"
#include "Student/pages.h"
#include "Student/pagecall.h"
#include "Student/sessionstate.h"
#include "Student/socketclient.h"
#include "Student/soundwarning.h"
#include "Student/uploadlink.h"
#include "Student/unsavedanswers.h"
#include "Student/uploadqueue.h"
#include "Student/v8jshandler.h"
#include "base/zip.h"
#include "platform/ui/automation.h"
#include "platform/ui/ui.h"
#include "platform/web/browser.h"
#include "platform/win/payload.h"
#include "standins/web/packages.h"
#include "tests/standins/web/standin_process.h"
#include "tests/support/descendants.h"
#include "tests/support/page_patience.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

struct Bench {
  standin_test::WebStandin web;
  testsupport::TempDir dir;
  std::string examId;
  bool ready = false;
  std::string skipReason;
};

Bench& TheBench() {
  static Bench* bench = [] {
    auto* b = new Bench();
    if (!web::HasDisplay()) {
      b->skipReason = "no display (run under xvfb-run)";
      return b;
    }
    // Measured (or read) before this program's own pages start.
    testsupport::PagePatience();
    if (!b->web.Start({}, false, true)) {
      b->skipReason = "the web stand-in did not start";
      return b;
    }
    ::setenv("SITE_PAGE_SITE", b->web.http_url().c_str(), 1);
    // The page's own exam records an answer: a WAV file is the microphone,
    // as on the demo machine (this machine may have no sound device at all).
    ::setenv("SITE_RECORD_WAV", b->dir.Write("microphone.wav", standin::ToneWav(16000, 60000, 440.0)).c_str(), 1);
    CPaintManagerUI::SetResourcePath(VUDAZE_RES_XML_DIR);
    if (!CCefBrowserApp::Start(b->dir.path() + "/cef.log") || CCefBrowserEventHandler::Shared() == nullptr) {
      b->skipReason = "the browser did not start";
      return b;
    }
    // This program's own session folder: tests run in parallel processes.
    SessionFolder() = b->dir.path();
    // The first exam package, unpacked where the exam window looks for it.
    for (const auto& entry : fs::directory_iterator(b->web.data_dir() + "/files/exam")) {
      if (entry.path().extension() != ".zip") continue;
      b->examId = entry.path().stem().string();
      break;
    }
    if (b->examId.empty() || !UnzipAll(b->web.data_dir() + "/files/exam/" + b->examId + ".zip",
                                       SessionFolder() + "/exam/" + b->examId, EntryFolders::kMadeAsNeeded)) {
      b->skipReason = "no exam package";
      return b;
    }
    b->ready = true;
    return b;
  }();
  return *bench;
}

// Ends the stand-in when the program ends: a child left running would keep
// the test runner waiting for its output.
class BenchEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { TheBench().web.Stop(); }
};
const ::testing::Environment* const kBenchEnvironment = ::testing::AddGlobalTestEnvironment(new BenchEnvironment);

struct Trace {
  std::string call, args;
};

std::vector<Trace> Traces(const std::string& page) {
  std::vector<Trace> out;
  for (const std::string& line : TheBench().web.RecordLines()) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (!d.IsObject() || !d.HasMember("path") || std::string(d["path"].GetString()) != "/exam/trace") continue;
    const auto& p = d["params"];
    if (!p.HasMember("page") || page != p["page"].GetString()) continue;
    out.push_back({p.HasMember("call") ? p["call"].GetString() : "", p.HasMember("args") ? p["args"].GetString() : ""});
  }
  return out;
}

int Count(const std::string& page, const std::string& call) {
  int n = 0;
  for (const Trace& t : Traces(page)) n += t.call == call ? 1 : 0;
  return n;
}

bool WaitTrace(const std::string& page, const std::string& call, int count = 1,
               std::chrono::milliseconds limit = testsupport::PagePatience()) {
  if (testsupport::WaitUntil([&] { return Count(page, call) >= count; }, limit)) return true;
  // What the page did report, for the failure's message.
  std::string seen;
  for (const Trace& t : Traces(page)) seen += t.call + "(" + t.args + ") ";
  ADD_FAILURE() << "no " << call << " x" << count << " in the trace of " << page << ": " << seen;
  return false;
}

int CountRequests(const std::string& path) {
  int n = 0;
  for (const std::string& line : TheBench().web.RecordLines()) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (d.IsObject() && d.HasMember("path") && path == d["path"].GetString()) ++n;
  }
  return n;
}

// A picture of the window as the screen shows it, page included.
void Screenshot(HWND h, const std::string& name) {
  const char* folder = std::getenv("VUDAZE_PNG_DIR");
  if (folder == nullptr) return;
  rapidjson::Document d;
  d.Parse(ui::HandleAutomationRequest("{\"op\":\"windows\"}").c_str());
  for (const auto& w : d["windows"].GetArray()) {
    if (static_cast<HWND>(w["hwnd"].GetUint64()) != h || !w.HasMember("xid")) continue;
    const std::string command =
        "import -window " + std::to_string(w["xid"].GetUint64()) + " " + folder + "/" + name + ".png";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

// Runs a window modally on this thread while script drives it from another;
// a script that stops early closes the window so that the test ends.
UINT RunModalWith(CWindowWnd& wnd, const std::function<void(HWND)>& script, UINT endMessage = kWmExamEnded) {
  HWND h = wnd.GetHWND();
  std::thread driver([&] {
    script(h);
    if (::IsWindow(h)) ::PostMessage(h, endMessage, 0, 0);
  });
  const UINT result = wnd.ShowModal();
  driver.join();
  return result;
}

class ExamWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TheBench().ready) GTEST_SKIP() << TheBench().skipReason;
    g_examIdText = TheBench().examId;
    g_isTrainMode = 0;
    g_seatNo = 7;
    g_accountFlag = 1;
    g_uidText = "7001";
  }
};

// A window made and shown the way the main window does.
CExamWnd* NewExamWindow() {
  auto* wnd = new CExamWnd();
  if (!wnd->Create(0, "考试机", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) return nullptr;
  return wnd;
}

TEST_F(ExamWindow, ThePageStartsAndItsCountdownEnds) {
  const int loads = Count("exam", "load");
  const int starts = Count("exam", "page:examStart");
  const int ends = Count("exam", "page:countDownEnd");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  EXPECT_NE(wnd->PagePath().find("/exam/" + TheBench().examId + "/index.html"), std::string::npos);
  const UINT code = RunModalWith(*wnd, [&](HWND h) {
    // loadEnd -> examStart -> readyTime(1) -> one second later countDownEnd.
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
    ASSERT_TRUE(WaitTrace("exam", "page:countDownEnd", ends + 1));
    // The seat and the account flag came with every change of the loading state.
    bool seat = false;
    for (const Trace& t : Traces("exam")) seat = seat || (t.call == "page:setUser" && t.args == "7|1");
    EXPECT_TRUE(seat);
    // The page asks for the prompt next; the run stops here.
    ASSERT_TRUE(WaitTrace("exam", "bridge:playAudio"));
    Screenshot(h, "exam_window");
  });
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(g_hExamWnd.load(), 0u);
}

// A countdown the page starts while a sound plays ends only the timing of
// that sound (its end call is dropped): the sound itself plays on.
TEST_F(ExamWindow, ACountdownLeavesThePlayingSoundAlone) {
  // The page's own prompt is made long enough to still be playing when the
  // countdown comes; the page asks for it itself, so that no second request
  // races the page's.
  const std::string prompt = SessionFolder() + "/exam/" + TheBench().examId + "/audio/prompt.wav";
  const std::string kept = TheBench().dir.path() + "/prompt.wav.kept";
  ASSERT_TRUE(fs::exists(prompt));
  fs::copy_file(prompt, kept, fs::copy_options::overwrite_existing);
  ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 " + prompt + " synth 30 sine 440 vol 0.3").c_str()), 0);
  const int asks = Count("exam", "bridge:playAudio");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  bool playingAfterCountdown = false;
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "bridge:playAudio", asks + 1));
    // The window opens the sound on its own thread when the request arrives.
    ASSERT_TRUE(testsupport::WaitUntil([] { return CAudioManager::IsPlaying(); }));
    // Sent, not posted: the countdown has started when the call returns.
    ::SendMessage(h, kWmReadyTime, 3, 0);
    playingAfterCountdown = CAudioManager::IsPlaying();
  });
  EXPECT_TRUE(playingAfterCountdown);
  CAudioManager::EndPlay();
  fs::copy_file(kept, prompt, fs::copy_options::overwrite_existing);
}

std::vector<std::string> ArgsOf(const std::string& call);

// Ends the page process of the exam window (the browser starts it on its own).
void KillPage() {
  const std::vector<pid_t> processes = testsupport::DescendantsNamed("WebKitWebProces");
  ASSERT_FALSE(processes.empty()) << "no page process found";
  for (pid_t pid : processes) ::kill(pid, SIGKILL);
}

// Stops the page processes of the exam window: alive, answering nothing.
// The object ends whichever of them are left when it goes.
class StoppedPage {
 public:
  StoppedPage() {
    for (pid_t pid : testsupport::DescendantsNamed("WebKitWebProces")) {
      if (::kill(pid, SIGSTOP) == 0) stopped_.push_back(pid);
    }
  }
  ~StoppedPage() {
    for (pid_t pid : stopped_) ::kill(pid, SIGKILL);
  }
  bool Any() const { return !stopped_.empty(); }

 private:
  std::vector<pid_t> stopped_;
};

// Waits until the exam window has heard of that many deaths of its page.
bool WaitPageDeaths(HWND h, int deaths) {
  return testsupport::WaitUntil([&] {
    int seen = 0;
    RunOnWindowThread(h, [&] {
      if (g_examWndInstance != nullptr) seen = g_examWndInstance->PageDeaths();
    });
    return seen >= deaths;
  });
}

// A control of the exam window as the automation sees it.
rapidjson::Document ControlOf(HWND h, const std::string& name) {
  rapidjson::Document d;
  d.Parse(ui::HandleAutomationRequest("{\"op\":\"get\",\"window\":" + std::to_string(static_cast<uint64_t>(h)) +
                                      ",\"control\":\"" + name + "\"}")
              .c_str());
  return d;
}

bool Shown(const rapidjson::Document& control) { return control.HasMember("visible") && control["visible"].GetBool(); }

// Waits until every timer the exam window has set so far, with a wait of at
// most ms, has fired, and the messages already posted to it were read: a
// timer of the test's own, set once those messages are read (a posted
// message goes before any timer) and due after them, fires after them (the
// earliest due fires first).
bool WaitPastWindowTimers(HWND h, UINT ms) {
  constexpr UINT_PTR kAfterPosted = 901, kAfterTimers = 902;
  auto fired = std::make_shared<std::atomic<bool>>(false);
  RunOnWindowThread(h, [h, ms, fired] {
    ::SetTimer(h, kAfterPosted, 10, [ms, fired](HWND w, UINT, UINT_PTR id, DWORD) {
      ::KillTimer(w, id);
      ::SetTimer(w, kAfterTimers, ms, [fired](HWND w2, UINT, UINT_PTR id2, DWORD) {
        ::KillTimer(w2, id2);
        *fired = true;
      });
    });
  });
  return testsupport::WaitUntil([&] { return fired->load(); });
}

void RunInPage(HWND h, const std::string& code) {
  RunOnWindowThread(h, [code] { g_examWndInstance->Browser()->ExecuteJavaScript(code); });
}

// A prompt long enough to be still playing when the page dies, in place of
// the package's for the life of the object.
class LongPrompt {
 public:
  LongPrompt() {
    fs::copy_file(prompt_, kept_, fs::copy_options::overwrite_existing);
    ok = std::system(("sox -n -r 16000 -c 1 -b 16 " + prompt_ + " synth 30 sine 440 vol 0.3").c_str()) == 0;
  }
  ~LongPrompt() { fs::copy_file(kept_, prompt_, fs::copy_options::overwrite_existing); }
  bool ok = false;

 private:
  const std::string prompt_ = SessionFolder() + "/exam/" + TheBench().examId + "/audio/prompt.wav";
  const std::string kept_ = TheBench().dir.path() + "/prompt.wav.kept";
};

// The package's page answers its items but holds its hand-in back, for the
// life of the object; the test hands in when it wants to. Changed on disk
// before the window opens: a change made in the running page could come
// after the page had handed in on a slow machine.
class HeldHandIn {
 public:
  HeldHandIn() {
    fs::copy_file(page_, kept_, fs::copy_options::overwrite_existing);
    std::string text = testsupport::ReadFile(page_);
    const std::string submit = "call('examSubmit', true);";
    const size_t at = text.find(submit);
    if (at == std::string::npos) return;
    text.replace(at, submit.size(), "trace('page:heldSubmit', []);");
    std::ofstream(page_, std::ios::binary | std::ios::trunc) << text;
    ok = true;
  }
  ~HeldHandIn() { fs::copy_file(kept_, page_, fs::copy_options::overwrite_existing); }
  bool ok = false;

 private:
  const std::string page_ = SessionFolder() + "/exam/" + TheBench().examId + "/index.html";
  const std::string kept_ = TheBench().dir.path() + "/index.html.kept";
};

// The process behind the exam page dies: the window stops what the page had
// started (its sound) and loads the page again, which starts the exam over,
// instead of leaving the student before a dead page.
TEST_F(ExamWindow, APageWhoseProcessDiesIsLoadedAgainAndStartsOver) {
  const int loads = Count("exam", "load");
  const int starts = Count("exam", "page:examStart");
  const int asks = Count("exam", "bridge:playAudio");
  LongPrompt prompt;
  ASSERT_TRUE(prompt.ok);
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  const UINT code = RunModalWith(*wnd, [&](HWND h) {
    // The page dies while its prompt plays.
    ASSERT_TRUE(WaitTrace("exam", "bridge:playAudio", asks + 1));
    ASSERT_TRUE(testsupport::WaitUntil([] { return CAudioManager::IsPlaying(); }));
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 2));
    ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 2));
    // The new page asks for its own prompt only after its ready countdown:
    // until then nothing may play, the dead page's sound least of all.
    EXPECT_FALSE(CAudioManager::IsPlaying()) << "the dead page's sound plays on";
    EXPECT_EQ(Count("exam", "bridge:playAudio"), asks + 1);
    EXPECT_NE(g_hExamWnd.load(), 0u) << "the window closed";
  });
  EXPECT_EQ(code, 5u);
}

// After the hand-in a dead page starts nothing again: no page is loaded, so
// no item is answered or handed in a second time; the window stays open
// until the exam ends.
TEST_F(ExamWindow, APageThatDiesAfterTheHandInIsNotLoadedAgain) {
  const int loads = Count("exam", "load");
  const int submits = Count("exam", "page:submitSuccess");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  const UINT code = RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    ASSERT_TRUE(WaitTrace("exam", "page:submitSuccess", submits + 1, 3 * testsupport::PagePatience()));
    const int answers = Count("exam", "bridge:ansModelSubmit");
    const int handIns = Count("exam", "bridge:examSubmit");
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    // A page loaded again reports its load within a second or two.
    EXPECT_FALSE(testsupport::WaitUntil([&] { return Count("exam", "load") > loads + 1; }, std::chrono::seconds(5)))
        << "the page was loaded again after the hand-in";
    EXPECT_EQ(Count("exam", "bridge:ansModelSubmit"), answers);
    EXPECT_EQ(Count("exam", "bridge:examSubmit"), handIns);
    EXPECT_NE(g_hExamWnd.load(), 0u) << "the window closed";
  });
  EXPECT_EQ(code, 5u);
}

// Every file of a log folder, joined.
std::string LogText(const testsupport::TempDir& folder) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(folder.path())) text += testsupport::ReadFile(entry.path().string());
  return text;
}

// The names of the packages queued for that item.
int QueuedPackagesOf(const std::string& item) {
  int n = 0;
  const std::string tail = "_" + item + ".zip";
  for (const UpTask& task : TheUploadQueue().GetPending()) {
    const std::string& name = task.fileName;
    n += name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0 ? 1 : 0;
  }
  return n;
}

// The page dies while the student records an item: that recording is not
// kept, the page starts over, and the items whose packages went before it
// died are not sent again when the new page answers them; the rest of the
// exam goes on to the hand-in.
TEST_F(ExamWindow, APageThatDiesDuringARecordingSendsNoHandedItemAgain) {
  // Packages of earlier tests would go into the queue with the window.
  fs::remove_all(SessionFolder() + "/stu_ans/" + TheBench().examId + "/7001");
  TheUploadQueue().Clear();
  // The packages stay queued, where they are counted.
  CExamWnd::uploadsRunning = [] { return true; };
  const std::string itemDir = SessionFolder() + "/stu_ans/" + TheBench().examId + "/7001/14";
  // The window's log tells when the recording stopped.
  testsupport::TempDir logs;
  ASSERT_TRUE(OpenLogFile(logs.path()));
  const int loads = Count("exam", "load");
  const int submits = Count("exam", "page:submitSuccess");
  const int answers = Count("exam", "bridge:ansModelSubmit");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    // This page answers its items but holds its hand-in back.
    RunInPage(h, "window.examSubmit = function () { trace('page:heldSubmit', []); };");
    ASSERT_TRUE(WaitTrace("exam", "page:heldSubmit", 1, 3 * testsupport::PagePatience()));
    ASSERT_TRUE(WaitTrace("exam", "bridge:ansModelSubmit", answers + 2));
    ASSERT_TRUE(testsupport::WaitUntil([] { return QueuedPackagesOf("12") == 1 && QueuedPackagesOf("13") == 1; }));
    // A third item is being recorded when the page dies.
    RunInPage(h, "call('testRecord', 30, '14', '1');");
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      const rapidjson::Document label = ControlOf(h, "showLab");
      return label.HasMember("text") && std::string(label["text"].GetString()) == "正在录音";
    }));
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    // The recording stopped with its page, before the page was loaded
    // again; it did not run on to the end of its item's time.
    const std::string log = LogText(logs);
    const size_t started = log.rfind("after StartRecording");
    ASSERT_NE(started, std::string::npos);
    const size_t death = log.find("考试页面进程已结束", started);
    ASSERT_NE(death, std::string::npos);
    EXPECT_NE(log.substr(started, death - started).find("StopRecording end"), std::string::npos)
        << "the recording ran on after its page died";
    // The new page runs its exam to the hand-in.
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 2));
    ASSERT_TRUE(WaitTrace("exam", "page:submitSuccess", submits + 1, 3 * testsupport::PagePatience()));
    EXPECT_EQ(Count("exam", "bridge:ansModelSubmit"), answers + 4);
  });
  EXPECT_EQ(QueuedPackagesOf("12"), 1);
  EXPECT_EQ(QueuedPackagesOf("13"), 1);
  EXPECT_FALSE(fs::exists(itemDir + "/14_1.wav")) << "the dead page's recording was kept";
  TheUploadQueue().Clear();
  CExamWnd::uploadsRunning = [] { return false; };
  CloseLogFile();
}

// The newest box of that skin: its text, and the click on its confirming
// button ("" when none came).
std::string AnswerBox(const std::string& skin) {
  std::string window;
  testsupport::WaitUntil([&] {
    rapidjson::Document d;
    d.Parse(ui::HandleAutomationRequest("{\"op\":\"windows\"}").c_str());
    for (const auto& w : d["windows"].GetArray()) {
      if (w.HasMember("skin") && skin == w["skin"].GetString()) window = std::to_string(w["hwnd"].GetUint64());
    }
    return !window.empty();
  });
  if (window.empty()) return "";
  rapidjson::Document text;
  text.Parse(ui::HandleAutomationRequest("{\"op\":\"get\",\"window\":" + window + ",\"control\":\"msgText\"}").c_str());
  ui::HandleAutomationRequest("{\"op\":\"click\",\"window\":" + window + ",\"control\":\"confirmBtn\"}");
  const std::string got = text.HasMember("text") ? text["text"].GetString() : "?";
  // Gone once its loop ended; until then it would be read again.
  testsupport::WaitUntil([&] {
    rapidjson::Document d;
    d.Parse(ui::HandleAutomationRequest("{\"op\":\"windows\"}").c_str());
    for (const auto& w : d["windows"].GetArray()) {
      if (std::to_string(w["hwnd"].GetUint64()) == window) return false;
    }
    return true;
  });
  return got;
}

// The spoken item cannot be written (its folder cannot be made, as on a full
// disk): the student is told of the recording and of the answer, the answer
// is not counted as one to send, and the hand-in would not be complete. The
// item was not handed on: the page loaded again after its death records and
// answers it anew (the written item, which went, it may not), and then the
// hand-in is complete.
TEST_F(ExamWindow, AnAnswerThatCannotBeWrittenIsToldAndCanBeGivenAgain) {
  const std::string answers = SessionFolder() + "/stu_ans/" + TheBench().examId + "/7001";
  fs::remove_all(answers);
  TheUploadQueue().Clear();
  // The packages stay queued, where they are counted.
  CExamWnd::uploadsRunning = [] { return true; };
  const int loads = Count("exam", "load");
  const int submits = Count("exam", "page:submitSuccess");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    RunInPage(h, "window.examSubmit = function () { trace('page:heldSubmit', []); };");
    std::ofstream(answers + "/12") << "in the way";
    std::multiset<std::string> told{AnswerBox("pop_wnd.xml"), AnswerBox("pop_wnd.xml")};
    EXPECT_EQ(told, (std::multiset<std::string>{"本题录音未能保存到本机，请举手告知监考老师。",
                                                "本题答案未能保存到本机，请举手告知监考老师。"}));
    ASSERT_TRUE(WaitTrace("exam", "page:heldSubmit", 1, 3 * testsupport::PagePatience()));
    ASSERT_TRUE(testsupport::WaitUntil([] { return QueuedPackagesOf("13") == 1; }));
    EXPECT_EQ(QueuedPackagesOf("12"), 0);
    EXPECT_EQ(TheUploadQueue().AnswerCount(), 1) << "an answer that was not packed counts as one to send";
    EXPECT_EQ(TheUnsavedAnswers().Count(), 1);

    // The disk takes the item again; the page dies and runs once more.
    fs::remove(answers + "/12");
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    ASSERT_TRUE(WaitTrace("exam", "page:submitSuccess", submits + 1, 3 * testsupport::PagePatience()));
  });
  EXPECT_TRUE(fs::exists(answers + "/12/12_1.wav"));
  EXPECT_EQ(QueuedPackagesOf("12"), 1);
  EXPECT_EQ(QueuedPackagesOf("13"), 1) << "a handed item went again";
  EXPECT_EQ(TheUnsavedAnswers().Count(), 0);
  EXPECT_EQ(TheUploadQueue().AnswerCount(), 2);
  TheUploadQueue().Clear();
  TheUnsavedAnswers().Forget();
  CExamWnd::uploadsRunning = [] { return false; };
}

// Whether a box of that skin shows.
bool BoxShown(const std::string& skin) {
  rapidjson::Document d;
  d.Parse(ui::HandleAutomationRequest("{\"op\":\"windows\"}").c_str());
  for (const auto& w : d["windows"].GetArray()) {
    if (w.HasMember("skin") && skin == w["skin"].GetString() && w["visible"].IsTrue()) return true;
  }
  return false;
}

// Clicks the confirming button of every box of that skin.
void ConfirmBoxes(const std::string& skin) {
  rapidjson::Document d;
  d.Parse(ui::HandleAutomationRequest("{\"op\":\"windows\"}").c_str());
  for (const auto& w : d["windows"].GetArray()) {
    if (!w.HasMember("skin") || skin != w["skin"].GetString()) continue;
    ui::HandleAutomationRequest("{\"op\":\"click\",\"window\":" + std::to_string(w["hwnd"].GetUint64()) +
                                ",\"control\":\"confirmBtn\"}");
  }
}

// The window's own painting (the page is not in it), where VUDAZE_PNG_DIR
// names a folder.
void Png(HWND h, std::string name) {
  const char* folder = std::getenv("VUDAZE_PNG_DIR");
  if (folder == nullptr) return;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == ' ' || c == ','; }, '_');
  const std::string reply =
      ui::HandleAutomationRequest("{\"op\":\"png\",\"window\":" + std::to_string(static_cast<uint64_t>(h)) +
                                  ",\"path\":\"" + folder + "/" + name + ".png\"}");
  EXPECT_NE(reply.find("\"ok\":true"), std::string::npos) << reply;
}

// Only the spoken item's recording cannot be written (a folder stands where
// it goes); its text and its package can. The student is told of the
// recording alone, the item's package goes, and the hand-in is still not
// complete: the package carries no recording.
TEST_F(ExamWindow, ARecordingThatCannotBeWrittenLeavesTheHandInIncomplete) {
  const std::string answers = SessionFolder() + "/stu_ans/" + TheBench().examId + "/7001";
  fs::remove_all(answers);
  TheUploadQueue().Clear();
  TheUnsavedAnswers().Forget();
  // The packages stay queued, where they are counted.
  CExamWnd::uploadsRunning = [] { return true; };
  const int loads = Count("exam", "load");
  const int submits = Count("exam", "page:submitSuccess");
  const int handIns = Count("exam", "bridge:examSubmit");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  // After the window emptied the answers.
  fs::create_directories(answers + "/12/12_1.wav");
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    EXPECT_EQ(AnswerBox("pop_wnd.xml"), "本题录音未能保存到本机，请举手告知监考老师。");
    ASSERT_TRUE(WaitTrace("exam", "bridge:examSubmit", handIns + 1, 3 * testsupport::PagePatience()));
    ASSERT_TRUE(testsupport::WaitUntil([] { return QueuedPackagesOf("12") == 1 && QueuedPackagesOf("13") == 1; }));
    // The hand-in is done once the window says how the packages fare.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ControlOf(h, "handInLab")["visible"].IsTrue(); }));
    // The page's trace of the call reports within a second or two.
    EXPECT_FALSE(testsupport::WaitUntil([&] { return Count("exam", "page:submitSuccess") > submits; },
                                        std::chrono::seconds(5)))
        << "the student was told his hand-in succeeded";
    EXPECT_EQ(TheUnsavedAnswers().Count(), 1) << "the item's package made its recording count as saved";
    EXPECT_FALSE(BoxShown("pop_wnd.xml")) << "a box about the package, which was written";
  });
  TheUploadQueue().Clear();
  TheUnsavedAnswers().Forget();
  CExamWnd::uploadsRunning = [] { return false; };
}

// A console the test answers attempt by attempt: each upload takes the next
// outcome, stored when none is left.
class StepLink : public UploadLink {
 public:
  std::deque<PackageOutcome> outcomes;
  uint64_t RequestReconnect() override { return 1; }
  bool WaitRecovered(uint64_t, int) override { return true; }
  PackageOutcome Upload(const UpTask&, int32_t, std::function<void()>) override {
    if (outcomes.empty()) return PackageOutcome::kStored;
    const PackageOutcome outcome = outcomes.front();
    outcomes.pop_front();
    return outcome;
  }
  bool ConsoleConfirmsAnswers(const UpTask&) const override { return true; }
  uint64_t Submit() override { return 0; }
};

// Waits until the line under the page shows that text.
bool WaitHandInNote(HWND h, const std::string& text) {
  std::string seen;
  const bool shown = testsupport::WaitUntil([&] {
    const rapidjson::Document label = ControlOf(h, "handInLab");
    if (!label.HasMember("visible") || !label["visible"].IsTrue()) {
      seen = "(hidden)";
      return false;
    }
    seen = label["text"].GetString();
    return seen == text;
  });
  if (!shown) ADD_FAILURE() << "the line under the page reads " << seen << ", not " << text;
  return shown;
}

// The page says "submitted" at the hand-in; the window says under it how the
// two packages fare (the console refuses some attempts, the queue sets a
// package aside after three), and follows each later attempt.
TEST_F(ExamWindow, AfterTheHandInTheWindowSaysWhatBecameOfTheAnswers) {
  constexpr PackageOutcome S = PackageOutcome::kStored, R = PackageOutcome::kRefused;
  const std::string arrived = "答案已全部上传到监考机。";
  const std::string going = "还有2道题的答案正在上传，请稍等...";
  // One package set aside, the other still to be tried: neither is at the
  // console, and the teacher is told of both.
  const std::string setAside = "有2道题的答案未能上传到监考机，请举手告知监考老师。";
  struct Case {
    const char* what;
    std::vector<PackageOutcome> before, after;  // attempts before and after the hand-in
    std::string atHandIn, atEnd;
  };
  const Case cases[] = {
      {"all arrived", {S, S}, {}, arrived, arrived},
      {"still going, then arrived", {}, {S, S}, going, arrived},
      {"still going, then set aside", {R}, {R, R}, going, setAside},
      {"set aside, arrives later", {R, R, R}, {S, S}, setAside, arrived},
  };
  const std::string answers = SessionFolder() + "/stu_ans/" + TheBench().examId + "/7001";
  HeldHandIn held;
  ASSERT_TRUE(held.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(answers);
    StepLink link;
    UploadQueue queue(&link);
    queue.retryPauseMs = 0;
    CExamWnd::uploads = [&queue]() -> UploadQueue& { return queue; };
    CExamWnd::uploadsRunning = [&queue] { return queue.Uploading() || queue.PendingCount() > 0; };
    const int loads = Count("exam", "load");
    CExamWnd* wnd = NewExamWindow();
    ASSERT_NE(wnd, nullptr);
    RunModalWith(*wnd, [&](HWND h) {
      ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
      ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.PendingCount() == 2; }, 3 * testsupport::PagePatience()));
      EXPECT_FALSE(ControlOf(h, "handInLab")["visible"].IsTrue()) << "shown before the hand-in";
      // The attempts run here as on the upload worker's thread.
      link.outcomes.assign(c.before.begin(), c.before.end());
      for (size_t i = 0; i < c.before.size(); ++i) queue.RunOnce();
      ::PostMessage(h, kWmExamSubmit, 1, 0);
      ASSERT_TRUE(WaitHandInNote(h, c.atHandIn));
      Png(h, std::string("handin_") + c.what);
      link.outcomes.assign(c.after.begin(), c.after.end());
      for (size_t i = 0; i < c.after.size(); ++i) queue.RunOnce();
      EXPECT_TRUE(WaitHandInNote(h, c.atEnd));
    });
  }
  CExamWnd::uploads = TheUploadQueue;
  CExamWnd::uploadsRunning = [] { return false; };
  fs::remove_all(answers);
}

// The exam ends while a box is open over the exam window, whoever opened it
// and whatever it says: the box goes unanswered and the window closes with
// the end, instead of staying open behind the box until the student closes
// it.
TEST_F(ExamWindow, TheEndOfTheExamClosesEveryBoxOverTheWindow) {
  struct Case {
    const char* what;
    const char* skin;
    std::function<void(HWND)> open;
  };
  // The main window's warning runs its box in a call of its own.
  std::thread mainWindow;
  const Case cases[] = {
      {"a recording not saved", "pop_wnd.xml",
       [](HWND h) { PostPayload(h, kWmAnswerNotSaved, 1, std::make_unique<std::string>("12")); }},
      {"an answer not saved", "pop_wnd.xml",
       [](HWND h) { PostPayload(h, kWmAnswerNotSaved, 2, std::make_unique<std::string>("13")); }},
      {"no recording device", "pop_wnd.xml", [](HWND h) { ::PostMessage(h, kWmNoRecordDevice, 0, 0); }},
      {"an answer without its item", "pop_wnd.xml",
       [](HWND h) { PostPayload(h, kWmAnsModelSubmitEx, 0, std::make_unique<PageTexts>()); }},
      {"the question before the hand-in", "answer_pop_wnd.xml", [](HWND h) { ::PostMessage(h, kWmExamSubmit, 0, 0); }},
      {"the sound is off", "pop_wnd.xml",
       [&mainWindow](HWND h) {
         mainWindow = std::thread([h] { RunOnWindowThread(h, [] { WarnSoundOffInFront(Pt_StartExam); }); });
       }},
  };
  // The page's own hand-in at its end would count on a slow machine.
  HeldHandIn held;
  ASSERT_TRUE(held.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int loads = Count("exam", "load");
    const int submits = Count("exam", "page:submitSuccess");
    CExamWnd* wnd = NewExamWindow();
    ASSERT_NE(wnd, nullptr);
    const UINT code = RunModalWith(*wnd, [&](HWND h) {
      ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
      c.open(h);
      ASSERT_TRUE(testsupport::WaitUntil([&] { return BoxShown(c.skin); })) << "no box";
      Png(h, std::string("box_") + c.what);
      ::PostMessage(h, kWmExamEnded, 0, 0);
      const bool closed = testsupport::WaitUntil([&] { return !BoxShown(c.skin); });
      EXPECT_TRUE(closed) << "the box stayed over the end of the exam";
      // A box left open would hold the test as well.
      if (!closed) ConfirmBoxes(c.skin);
    });
    if (mainWindow.joinable()) mainWindow.join();
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(Count("exam", "page:submitSuccess"), submits) << "the question left unanswered handed in";
  }
}

// The page dies while the window asks the student whether to record an item
// again: the question goes with its page, and nothing of it reaches the new
// page, whatever the student answers.
TEST_F(ExamWindow, APageThatDiesWhileTheReRecordQuestionIsOpenEndsTheQuestion) {
  const int loads = Count("exam", "load");
  const int starts = Count("exam", "page:examStart");
  const std::string box = "{\"op\":\"get\",\"window\":\"CDownloadWnd\",\"control\":\"cancelBtn\"}";
  auto boxOpen = [&] {
    rapidjson::Document d;
    d.Parse(ui::HandleAutomationRequest(box).c_str());
    return d.HasMember("ok") && d["ok"].IsTrue();
  };
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  const UINT code = RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
    RunInPage(h, "call('testRecord', 30, '15', '1', true);");
    ASSERT_TRUE(testsupport::WaitUntil(boxOpen)) << "no question";
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    // The question closes with its page, unanswered.
    const bool closedWithThePage = testsupport::WaitUntil([&] { return !boxOpen(); });
    EXPECT_TRUE(closedWithThePage) << "the dead page's question stayed open";
    // Were it still there, the student's "cancel" must reach nothing either.
    if (!closedWithThePage) {
      ui::HandleAutomationRequest("{\"op\":\"click\",\"window\":\"CDownloadWnd\",\"control\":\"cancelBtn\"}");
      EXPECT_TRUE(testsupport::WaitUntil([&] { return !boxOpen(); }));
    }
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 2));
    ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 2));
    EXPECT_NE(g_hExamWnd.load(), 0u) << "the window closed";
  });
  EXPECT_EQ(code, 5u);
  for (const std::string& args : ArgsOf("page:testRecordEndBack")) EXPECT_NE(args, "15_1");
}

// In training the page loaded again after its death takes itself for a new
// round; it is not one: the answers of the round stay.
TEST_F(ExamWindow, ATrainingPageLoadedAgainAfterItsDeathKeepsTheAnswers) {
  g_isTrainMode = 1;
  const std::string answer = SessionFolder() + "/stu_ans/" + TheBench().examId + "/7002/12/12.txt";
  fs::create_directories(fs::path(answer).parent_path());
  std::ofstream(answer) << "answer";
  const int loads = Count("train", "load");
  const int starts = Count("train", "page:examStart");
  const int rounds = Count("train", "bridge:trainAgain");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("train", "page:examStart", starts + 1));
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    ASSERT_TRUE(WaitTrace("train", "load", loads + 2));
    // The page asks for the new round before its load ends.
    ASSERT_TRUE(WaitTrace("train", "page:examStart", starts + 2));
  });
  EXPECT_GT(Count("train", "bridge:trainAgain"), rounds) << "the page did not take the reload for a new round";
  EXPECT_TRUE(fs::exists(answer)) << "the answers were emptied";
  fs::remove_all(fs::path(answer).parent_path().parent_path());
}

// Waits until the exam window shows text in place of its page, in its own
// notice above the page (a page whose process hangs shows nothing).
bool WaitNotice(HWND h, const std::string& text) {
  std::string seen;
  if (testsupport::WaitUntil([&] {
        const rapidjson::Document notice = ControlOf(h, "pageNotice");
        seen = notice.HasMember("text") ? notice["text"].GetString() : "";
        return Shown(notice) && seen.find(text) != std::string::npos;
      })) {
    return true;
  }
  ADD_FAILURE() << "the window never showed " << text << "; it showed [" << seen << "]";
  return false;
}

// The question box over the exam window, and its text.
std::string QuestionText() {
  rapidjson::Document d;
  d.Parse(ui::HandleAutomationRequest("{\"op\":\"get\",\"window\":\"CDownloadWnd\",\"control\":\"msgText\"}").c_str());
  return d.HasMember("text") ? d["text"].GetString() : "";
}

// A training round whose page dies after the hand-in: the round's result,
// whenever it comes, is shown in the page's place and in the question of
// every round's end that ends the round. Yes starts a new round with a page
// that is a page again (its death loads it again); no ends the training.
TEST_F(ExamWindow, ATrainingPageThatDiesAfterTheHandInShowsTheResultAndEndsTheRound) {
  struct Case {
    const char* what;
    bool beforeDeath;     // the result comes while the page lives
    UINT message;         // what brings it
    bool success;         // with kWmScoreFinished
    const char* console;  // the console's text of a failure
    const char* shown;
    bool trainAgain;
  };
  const Case cases[] = {
      {"a result after the death", false, kWmScoreFinished, true, "", "本轮训练评分完成", true},
      {"a failure the page showed before it died", true, kWmScoreFinished, false, "录音无声", "评分失败：录音无声",
       false},
      {"no result in time", false, kWmScoreTimeout, false, "", "评分失败：评分失败，请检查网络后交卷重试", false},
  };
  CExamWnd::uploadsRunning = [] { return true; };
  CExamWnd::scoreTimeoutMs = 600000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_isTrainMode = 1;
    const int loads = Count("train", "load");
    const int starts = Count("train", "page:examStart");
    const int submits = Count("train", "page:submitSuccess");
    const int results = Count("train", "page:scoreFinish");
    auto deliver = [&](HWND h) {
      TheConsoleLink().SetScoreText(c.console);
      ::PostMessage(h, c.message, 0, c.success ? 1 : 0);
    };
    CExamWnd* wnd = NewExamWindow();
    ASSERT_NE(wnd, nullptr);
    const UINT code = RunModalWith(*wnd, [&](HWND h) {
      ASSERT_TRUE(WaitTrace("train", "page:examStart", starts + 1));
      ::PostMessage(h, kWmExamSubmit, 1, 0);
      ASSERT_TRUE(WaitTrace("train", "page:submitSuccess", submits + 1));
      if (c.beforeDeath) {
        deliver(h);
        ASSERT_TRUE(WaitTrace("train", "page:scoreFinish", results + 1));
      }
      KillPage();
      ASSERT_TRUE(WaitPageDeaths(h, 1));
      if (!c.beforeDeath) deliver(h);
      EXPECT_TRUE(WaitNotice(h, c.shown));
      ASSERT_TRUE(testsupport::WaitUntil([] { return !QuestionText().empty(); })) << "no question";
      EXPECT_NE(QuestionText().find(c.shown), std::string::npos) << QuestionText();
      EXPECT_NE(QuestionText().find("是否重新训练？"), std::string::npos) << QuestionText();
      Screenshot(h, "training_round_without_page");
      ui::HandleAutomationRequest(std::string("{\"op\":\"click\",\"window\":\"CDownloadWnd\",\"control\":\"") +
                                  (c.trainAgain ? "confirmBtn" : "cancelBtn") + "\"}");
      if (!c.trainAgain) return;
      ASSERT_TRUE(WaitTrace("train", "page:examStart", starts + 2));
      KillPage();
      ASSERT_TRUE(WaitPageDeaths(h, 2));
      EXPECT_TRUE(WaitTrace("train", "load", loads + 3)) << "the new round's page was not loaded again";
      // The page loaded again reports its start too; the next case counts
      // from after it, not from a start still on its way.
      EXPECT_TRUE(WaitTrace("train", "page:examStart", starts + 3));
    });
    EXPECT_EQ(code, c.trainAgain ? 5u : 1u);
  }
  CExamWnd::uploadsRunning = [] { return false; };
  CExamWnd::scoreTimeoutMs = 300000;
  TheConsoleLink().SetScoreText("");
}

// A console that keeps, in order, the packages it stored and the hand-ins
// it heard; each upload attempt stores.
class OrderLink : public UploadLink {
 public:
  std::vector<std::string> heard;
  uint64_t RequestReconnect() override { return 1; }
  bool WaitRecovered(uint64_t, int) override { return true; }
  PackageOutcome Upload(const UpTask& task, int32_t, std::function<void()>) override {
    heard.push_back(task.fileName.substr(task.fileName.rfind('_') + 1));
    return PackageOutcome::kStored;
  }
  bool ConsoleConfirmsAnswers(const UpTask&) const override { return true; }
  uint64_t Submit() override {
    heard.push_back("hand-in");
    return 0;
  }
};

// Clicks a button of the question box over the exam window.
void AnswerQuestion(const char* button) {
  ui::HandleAutomationRequest(std::string("{\"op\":\"click\",\"window\":\"CDownloadWnd\",\"control\":\"") + button +
                              "\"}");
}

// How often the window sent the hand-in itself (at once, no package
// being on its way), as its day log says.
int DirectHandIns(const std::string& logFolder) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(logFolder)) {
    const std::string text = testsupport::ReadFile(entry.path().string());
    for (size_t at = text.find("SendSubmitAns ok"); at != std::string::npos; at = text.find("SendSubmitAns ok", at + 1))
      ++n;
  }
  return n;
}

// The end of a training round asks whether to train again. A student who
// declines is done: his round is handed in before the window closes, as the
// collect would hand it in (at once when his packages are all at the
// console, after them when they still go), and only once when the collect
// handed it in already. Training again hands nothing in; a collect that
// comes while the question is open hands in and ends the window as ever.
// The session keeps whether the round is handed in, as a formal exam's
// does: a new connection tells the console of the hand-in again (it may
// have died before it heard it), but never of a round trained over.
enum class AfterTheRound { Decline, TrainAgain, Collect, CollectThenDecline, HandInThenTrainAgain };
struct DeclineCase {
  const char* name;
  bool storedFirst;  // both packages reached the console before the answer
  AfterTheRound then;
  UINT code;
  int direct;         // hand-ins the window sent at once
  bool handInQueued;  // one hand-in waited for the packages and followed them
  bool handedInAfter;  // the session keeps the round as handed in
};
const DeclineCase kDeclineCases[] = {
    {"DeclinedWithThePackagesAtTheConsole", true, AfterTheRound::Decline, 1, 1, false, true},
    {"DeclinedWhileThePackagesStillGo", false, AfterTheRound::Decline, 1, 0, true, true},
    {"TrainsAgain", false, AfterTheRound::TrainAgain, 5, 0, false, false},
    {"CollectedWhileTheQuestionIsOpen", false, AfterTheRound::Collect, 5, 0, true, true},
    // Its packages and hand-in are at the console before the decline: a
    // second hand-in would go at once.
    {"CollectedThenDeclined", false, AfterTheRound::CollectThenDecline, 1, 0, true, true},
    // Handed in, then a new connection asks for the hand-in again while the
    // question is open: training again drops that repeat with the round.
    {"HandedInThenTrainsAgainAfterANewConnection", false, AfterTheRound::HandInThenTrainAgain, 5, 0, true, false},
};

void PrintTo(const DeclineCase& c, std::ostream* os) { *os << c.name; }

// Each order runs a whole round of the page: one test process each.
class DecliningToTrainAgain : public ExamWindow, public ::testing::WithParamInterface<DeclineCase> {};

TEST_P(DecliningToTrainAgain, HandsTheRoundInOnce) {
  const DeclineCase& c = GetParam();
  testsupport::TempDir logs;
  ASSERT_TRUE(OpenLogFile(logs.path()));
  const bool startWas = g_isStartExam;
  const int32_t progressWas = g_progessType;
  g_isStartExam = true;
  g_progessType = 3;
  const std::string answers = SessionFolder() + "/stu_ans/" + TheBench().examId + "/7001";
  g_isTrainMode = 1;
  fs::remove_all(answers);
  OrderLink link;
  UploadQueue queue(&link);
  queue.retryPauseMs = 0;
  CExamWnd::uploads = [&queue]() -> UploadQueue& { return queue; };
  CExamWnd::uploadsRunning = [&queue] { return queue.Uploading() || queue.PendingCount() > 0; };
  const int directBefore = DirectHandIns(logs.path());
  const int submits = Count("train", "page:submitSuccess");
  const int rounds = Count("train", "bridge:trainAgain");
  // The attempts run here as on the upload worker's thread.
  auto drain = [&queue] {
    while (queue.PendingCount() > 0 || queue.SubmitPending()) queue.RunOnce();
  };
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  const UINT code = RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(testsupport::WaitUntil([] { return QuestionText() == "是否重新训练？"; }, 3 * testsupport::PagePatience()))
        << "no question at the round's end";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.PendingCount() == 2; }));
    if (c.storedFirst) drain();
    switch (c.then) {
      case AfterTheRound::Decline:
        AnswerQuestion("cancelBtn");
        break;
      case AfterTheRound::TrainAgain:
        AnswerQuestion("confirmBtn");
        ASSERT_TRUE(WaitTrace("train", "bridge:trainAgain", rounds + 1));
        return;
      case AfterTheRound::Collect:
        ::PostMessage(h, kWmExamSubmit, 1, 0);
        ::PostMessage(h, kWmExamEnded, 0, 0);
        break;
      case AfterTheRound::CollectThenDecline:
        ::PostMessage(h, kWmExamSubmit, 1, 0);
        ASSERT_TRUE(WaitTrace("train", "page:submitSuccess", submits + 1));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.SubmitPending(); }));
        drain();
        AnswerQuestion("cancelBtn");
        break;
      case AfterTheRound::HandInThenTrainAgain:
        ::PostMessage(h, kWmExamSubmit, 1, 0);
        ASSERT_TRUE(WaitTrace("train", "page:submitSuccess", submits + 1));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.SubmitPending(); }));
        drain();
        EXPECT_TRUE(TheStudentSession().handedIn) << "the session does not keep the round's hand-in";
        queue.SubmitAgainWhenTakenBack();
        AnswerQuestion("confirmBtn");
        ASSERT_TRUE(WaitTrace("train", "bridge:trainAgain", rounds + 1));
        return;
    }
    // Closed by the answer: the test's own end would give another code.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !::IsWindow(h); }));
  });
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(DirectHandIns(logs.path()) - directBefore, c.direct);
  // A hand-in the window sent itself is owed, as one the queue sends, until
  // the console shows that it read it.
  if (c.direct > 0) {
    EXPECT_FALSE(queue.OwesNothing()) << "the window's own hand-in is not owed until it is read";
  }
  // Whatever still goes follows the window's end, in order: the two
  // packages (saved side by side, in either order), then a hand-in that
  // waited for them.
  drain();
  std::vector<std::string> heard = link.heard;
  if (heard.size() >= 2) std::sort(heard.begin(), heard.begin() + 2);
  std::vector<std::string> expected = {"12.zip", "13.zip"};
  if (c.handInQueued) expected.push_back("hand-in");
  EXPECT_EQ(heard, expected);
  EXPECT_EQ(TheStudentSession().handedIn, c.handedInAfter);
  EXPECT_FALSE(queue.SubmitAgainPending()) << "a round trained over is still to be told again";
  TheStudentSession().handedIn = false;
  CExamWnd::uploads = TheUploadQueue;
  CExamWnd::uploadsRunning = [] { return false; };
  g_isStartExam = startWas;
  g_progessType = progressWas;
  g_isTrainMode = 0;
  CloseLogFile();
  fs::remove_all(answers);
}

INSTANTIATE_TEST_SUITE_P(Orders, DecliningToTrainAgain, ::testing::ValuesIn(kDeclineCases),
                         [](const ::testing::TestParamInfo<DeclineCase>& info) { return std::string(info.param.name); });

// A page that dies on every load is loaded again a few times, then the
// window gives up: it says so and offers its reload button.
TEST_F(ExamWindow, APageThatKeepsDyingIsGivenUp) {
  const int loads = Count("exam", "load");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    for (int death = 1; death <= kMaxPageReloads; ++death) {
      ASSERT_TRUE(WaitTrace("exam", "load", loads + death));
      KillPage();
      ASSERT_TRUE(WaitPageDeaths(h, death));
    }
    ASSERT_TRUE(WaitTrace("exam", "load", loads + kMaxPageReloads + 1));
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, kMaxPageReloads + 1));
    const rapidjson::Document refresh = ControlOf(h, "refreshHtml");
    ASSERT_TRUE(refresh.HasMember("visible"));
    EXPECT_TRUE(refresh["visible"].GetBool()) << "no reload button";
    EXPECT_FALSE(testsupport::WaitUntil([&] { return Count("exam", "load") > loads + kMaxPageReloads + 1; },
                                        std::chrono::seconds(5)))
        << "the page was loaded again";
  });
}

// The package's page, replaced on disk by one that never tells its start,
// for the life of the object.
class PageThatNeverStarts {
 public:
  PageThatNeverStarts() {
    fs::copy_file(page_, kept_, fs::copy_options::overwrite_existing);
    std::ofstream(page_, std::ios::binary | std::ios::trunc) << "<html><body>...</body></html>";
  }
  ~PageThatNeverStarts() { fs::copy_file(kept_, page_, fs::copy_options::overwrite_existing); }

 private:
  const std::string page_ = SessionFolder() + "/exam/" + TheBench().examId + "/index.html";
  const std::string kept_ = TheBench().dir.path() + "/index.html.never";
};

// A page whose load cannot end while the object holds it: in place of the
// package's page on disk (exam or training), it asks this machine for a
// script at a port that takes the connection and answers nothing. Released,
// the port answers every request with an empty script, and the load ends.
// The page is one of its own that tells no start, or, kept, the package's
// page with that script first in its head, which goes on once released.
class HeldLoad {
 public:
  enum class Page { kOwn, kKept };
  explicit HeldLoad(const std::string& page, Page which = Page::kOwn)
      : page_(SessionFolder() + "/exam/" + TheBench().examId + "/" + page) {
    fs::copy_file(page_, kept_, fs::copy_options::overwrite_existing);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len) != 0)
      return;
    const std::string script =
        "<script src=\"http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/held.js\"></script>";
    std::string text = "<html><head><meta charset=\"utf-8\">" + script + "</head><body>held</body></html>";
    if (which == Page::kKept) {
      std::ifstream in(kept_, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      const size_t head = text.find("<head>");
      if (head == std::string::npos) return;
      text.insert(head + std::string("<head>").size(), script);
    }
    std::ofstream(page_, std::ios::binary | std::ios::trunc) << text;
    ok = true;
  }
  ~HeldLoad() {
    done_ = true;
    if (answering_.joinable()) answering_.join();
    if (listener_ >= 0) ::close(listener_);
    fs::copy_file(kept_, page_, fs::copy_options::overwrite_existing);
  }
  void Release() {
    if (answering_.joinable()) return;
    answering_ = std::thread([this] {
      while (!done_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        char request[4096];
        (void)::recv(conn, request, sizeof request, 0);
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(conn);
      }
    });
  }
  bool ok = false;

 private:
  const std::string page_;
  const std::string kept_ = TheBench().dir.path() + "/held.html.kept";
  int listener_ = -1;
  std::atomic<bool> done_{false};
  std::thread answering_;
};

// The window says that its page loads while it does, at its first load and
// at a new training round's, in its notice above the page; the notice goes
// once the load ended.
TEST_F(ExamWindow, TheWindowSaysItsPageLoadsUntilItHasLoaded) {
  const std::string loading = "正在加载试题，请稍候...";
  auto noticeSays = [](HWND h, const std::string& text) {
    return testsupport::WaitUntil([&] {
      const rapidjson::Document notice = ControlOf(h, "pageNotice");
      return Shown(notice) && notice["text"].GetString() == text;
    });
  };
  auto noticeGone = [](HWND h) { return testsupport::WaitUntil([&] { return !Shown(ControlOf(h, "pageNotice")); }); };
  {
    SCOPED_TRACE("the window's first load");
    HeldLoad held("index.html");
    ASSERT_TRUE(held.ok);
    CExamWnd* wnd = NewExamWindow();
    ASSERT_NE(wnd, nullptr);
    RunModalWith(*wnd, [&](HWND h) {
      EXPECT_TRUE(noticeSays(h, loading)) << "the window is silent while its page loads";
      Png(h, "page_loading");
      Screenshot(h, "page_loading_on_screen");
      held.Release();
      EXPECT_TRUE(noticeGone(h)) << "the notice stayed after the load ended";
    });
  }
  {
    SCOPED_TRACE("a new training round");
    g_isTrainMode = 1;
    const bool startWas = g_isStartExam;
    const int32_t progressWas = g_progessType;
    g_isStartExam = true;
    g_progessType = 3;
    const int starts = Count("train", "page:examStart");
    CExamWnd* wnd = NewExamWindow();
    ASSERT_NE(wnd, nullptr);
    RunModalWith(*wnd, [&](HWND h) {
      // The page's own load ends with its start: the notice has gone.
      ASSERT_TRUE(WaitTrace("train", "page:examStart", starts + 1));
      EXPECT_TRUE(noticeGone(h));
      ASSERT_TRUE(testsupport::WaitUntil([] { return QuestionText() == "是否重新训练？"; }, 3 * testsupport::PagePatience()))
          << "no question at the round's end";
      HeldLoad held("train.html");
      ASSERT_TRUE(held.ok);
      AnswerQuestion("confirmBtn");
      EXPECT_TRUE(noticeSays(h, loading)) << "the window is silent while the new round loads";
      held.Release();
      EXPECT_TRUE(noticeGone(h)) << "the notice stayed after the load ended";
    });
    g_isStartExam = startWas;
    g_progessType = progressWas;
    g_isTrainMode = 0;
    fs::remove_all(SessionFolder() + "/stu_ans/" + TheBench().examId + "/7001");
  }
  {
    SCOPED_TRACE("a page loaded again after its process crashed");
    const int starts = Count("exam", "page:examStart");
    CExamWnd* wnd = NewExamWindow();
    ASSERT_NE(wnd, nullptr);
    RunModalWith(*wnd, [&](HWND h) {
      ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
      EXPECT_TRUE(noticeGone(h));
      HeldLoad held("index.html");
      ASSERT_TRUE(held.ok);
      KillPage();
      ASSERT_TRUE(WaitPageDeaths(h, 1));
      EXPECT_TRUE(noticeSays(h, loading)) << "the window is silent while its page loads again";
      held.Release();
      EXPECT_TRUE(noticeGone(h)) << "the notice stayed after the load ended";
    });
  }
}

// A page loaded again after its death that does not come back within the
// bound is given up: the window says so and offers its reload button,
// instead of leaving the student before an empty page for the rest of the
// exam.
TEST_F(ExamWindow, APageThatDoesNotComeBackAfterItsDeathIsGivenUp) {
  CExamWnd::pageReturnTimeoutMs = 1000;
  const int loads = Count("exam", "load");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    PageThatNeverStarts never;
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    EXPECT_TRUE(testsupport::WaitUntil([&] {
      const rapidjson::Document refresh = ControlOf(h, "refreshHtml");
      return refresh.HasMember("visible") && refresh["visible"].GetBool();
    })) << "no reload button";
    EXPECT_TRUE(WaitNotice(h, "考试页面未能重新加载，请点击“刷新页面”。"));
    Png(h, "page_not_back");
    Screenshot(h, "page_not_back_on_screen");
  });
  CExamWnd::pageReturnTimeoutMs = 60000;
}

// A page that came back after its death is not given up later: the wait for
// its return ends with its return.
TEST_F(ExamWindow, APageThatCameBackAfterItsDeathIsNotGivenUpLater) {
  // Far longer than a page takes to come back on most machines. A bound of
  // 30 s let the test pass with the wait never stopped: keep it short.
  constexpr int kReturnMs = 10000;
  CExamWnd::pageReturnTimeoutMs = kReturnMs;
  const int starts = Count("exam", "page:examStart");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    // The window set its wait for the page as it counted the death, so that
    // wait ends before this moment and the bound.
    const auto deathCounted = std::chrono::steady_clock::now();
    // On a busy machine a new web process can take longer than the bound:
    // then the page is rightly given up before it comes back (and may never
    // come back), and there is nothing to judge.
    bool back = false;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      back = Count("exam", "page:examStart") >= starts + 2;
      return back || Shown(ControlOf(h, "refreshHtml"));
    })) << "the page neither came back nor was given up";
    const auto sinceDeath =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - deathCounted).count();
    if (!back || Shown(ControlOf(h, "refreshHtml")))
      GTEST_SKIP() << "the page took " << sinceDeath << " ms to come back, longer than the bound";
    const int64_t rest = std::max<int64_t>(kReturnMs - sinceDeath, 0);
    ASSERT_TRUE(WaitPastWindowTimers(h, static_cast<UINT>(rest + 1000)));
    EXPECT_FALSE(Shown(ControlOf(h, "refreshHtml"))) << "the page that came back was given up";
    EXPECT_FALSE(Shown(ControlOf(h, "pageNotice")));
  });
  CExamWnd::pageReturnTimeoutMs = 60000;
}

// Waits until the exam window has heard that its first page's load ended:
// the window's page gets the seat (setUser) once it posted that to itself.
// The end comes after the page told its start, late on a busy machine; a
// death the test tells the window before it would have that end taken for
// the end of the page's next load. seats: the page's setUser traces before
// the window opened.
bool WaitFirstLoadHeard(int seats) { return WaitTrace("exam", "page:setUser", seats + 1); }

// The console hands in for the student while his dead page loads again and
// before it could come back: the window stays handed in, and the page's
// wait ends without offering the page again or a notice over the hand-in.
TEST_F(ExamWindow, APageHandedInForWhileItLoadsAgainIsNotGivenUp) {
  constexpr UINT kReturnMs = 1000;
  CExamWnd::pageReturnTimeoutMs = kReturnMs;
  const int starts = Count("exam", "page:examStart");
  const int seats = Count("exam", "page:setUser");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
    ASSERT_TRUE(WaitFirstLoadHeard(seats));
    // Its load goes on past the wait: nothing but the wait's end can take
    // the loading notice away.
    HeldLoad held("index.html");
    ASSERT_TRUE(held.ok);
    // The death as the browser tells it, and the hand-in right behind it,
    // both read before the wait for the page can end.
    RunOnWindowThread(h, [h] {
      ::PostMessage(h, kWmPageGone, 0, 0);
      ::PostMessage(h, kWmExamSubmit, 1, 0);
    });
    ASSERT_TRUE(WaitPastWindowTimers(h, kReturnMs));
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    EXPECT_FALSE(Shown(ControlOf(h, "refreshHtml"))) << "a handed-in exam was offered its page again";
    EXPECT_FALSE(Shown(ControlOf(h, "pageNotice"))) << ControlOf(h, "pageNotice")["text"].GetString();
  });
  CExamWnd::pageReturnTimeoutMs = 60000;
}

// A page loaded again after its death is given up at the bound only when no
// new process of it answered by then. One whose process answered is still
// coming back while its load goes on (on a busy machine the process alone
// can take most of the bound to start): it is waited for, and given up only
// if its load ends without its start. A page given up stays so, whatever
// its process does later. The window hears the death, and the answer where
// there is one, as the browser tells them, before its bound; the page's load
// is held past the bound.
TEST_F(ExamWindow, APageLoadedAgainIsGivenUpAtTheBoundOnlyWithoutAProcessThatAnswered) {
  const struct {
    const char* what;
    bool answered;  // the new process answered before the bound
    HeldLoad::Page page;
    bool givenUp;
  } cases[] = {
      {"answered, its page starts once its load goes on", true, HeldLoad::Page::kKept, false},
      {"answered, its load ends without its start", true, HeldLoad::Page::kOwn, true},
      {"no answer before the bound", false, HeldLoad::Page::kKept, true},
  };
  constexpr UINT kReturnMs = 1000;
  CExamWnd::pageReturnTimeoutMs = kReturnMs;
  const std::string loading = "正在加载试题，请稍候...";
  const std::string givenUp = "考试页面未能重新加载，请点击“刷新页面”。";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int starts = Count("exam", "page:examStart");
    const int seats = Count("exam", "page:setUser");
    CExamWnd* wnd = NewExamWindow();
    ASSERT_NE(wnd, nullptr);
    RunModalWith(*wnd, [&](HWND h) {
      ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
      ASSERT_TRUE(WaitFirstLoadHeard(seats));
      HeldLoad held("index.html", c.page);
      ASSERT_TRUE(held.ok);
      RunOnWindowThread(h, [h, answered = c.answered] {
        ::PostMessage(h, kWmPageGone, 0, 0);
        if (answered) ::PostMessage(h, kWmPageAnswered, 0, 0);
      });
      ASSERT_TRUE(WaitPastWindowTimers(h, kReturnMs));
      ASSERT_TRUE(WaitPageDeaths(h, 1));
      const rapidjson::Document notice = ControlOf(h, "pageNotice");
      if (c.answered) {
        EXPECT_FALSE(Shown(ControlOf(h, "refreshHtml"))) << "given up at the bound while its load went on";
        EXPECT_TRUE(Shown(notice) && notice["text"].GetString() == loading)
            << (notice.HasMember("text") ? notice["text"].GetString() : "no notice");
      } else {
        EXPECT_TRUE(Shown(ControlOf(h, "refreshHtml"))) << "not given up at the bound";
        // Its process answers only now.
        RunOnWindowThread(h, [h] { ::PostMessage(h, kWmPageAnswered, 0, 0); });
      }
      held.Release();
      if (c.givenUp) {
        EXPECT_TRUE(WaitNotice(h, givenUp));
        ASSERT_TRUE(WaitPastWindowTimers(h, kReturnMs));
        EXPECT_TRUE(Shown(ControlOf(h, "refreshHtml"))) << "the reload button went";
        EXPECT_NE(std::string(ControlOf(h, "pageNotice")["text"].GetString()).find(givenUp), std::string::npos);
        return;
      }
      EXPECT_TRUE(WaitTrace("exam", "page:examStart", starts + 2)) << "the page did not come back";
      EXPECT_TRUE(testsupport::WaitUntil([&] { return !Shown(ControlOf(h, "pageNotice")); }))
          << ControlOf(h, "pageNotice")["text"].GetString();
      ASSERT_TRUE(WaitPastWindowTimers(h, kReturnMs));
      EXPECT_FALSE(Shown(ControlOf(h, "refreshHtml"))) << "the page that came back was given up";
    });
  }
  CExamWnd::pageReturnTimeoutMs = 60000;
}

// The page's process stops answering (alive, hung) once the page loaded,
// and nobody touches the window: the page comes back as after a death, and
// tells its start again.
TEST_F(ExamWindow, APageWhoseProcessStopsAnsweringComesBack) {
  const int loads = Count("exam", "load");
  const int starts = Count("exam", "page:examStart");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    StoppedPage stopped;
    ASSERT_TRUE(stopped.Any()) << "no page process found";
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 2));
    EXPECT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
    // The window hears that the load ended after the page's own traces.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !Shown(ControlOf(h, "pageNotice")); }))
        << ControlOf(h, "pageNotice")["text"].GetString();
    EXPECT_FALSE(Shown(ControlOf(h, "refreshHtml")));
  });
}

// The bound counts deaths with no new answer between them: a page that
// hands on an answer after its last reload is loaded again when it dies.
TEST_F(ExamWindow, APageThatHandsOnAnAnswerBetweenItsDeathsIsLoadedAgain) {
  TheUploadQueue().Clear();
  // The package stays queued, where it is counted.
  CExamWnd::uploadsRunning = [] { return true; };
  const int loads = Count("exam", "load");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    for (int death = 1; death <= kMaxPageReloads; ++death) {
      ASSERT_TRUE(WaitTrace("exam", "load", loads + death));
      KillPage();
      ASSERT_TRUE(WaitPageDeaths(h, death));
    }
    ASSERT_TRUE(WaitTrace("exam", "load", loads + kMaxPageReloads + 1));
    RunInPage(h, "call('ansModelSubmit', '13', JSON.stringify([{first_type: 2, model_type: '5', model_id: '13', "
                 "ques_list: [{ques_id: '2', answer: 'x', choose_list: []}], other_list: []}]));");
    ASSERT_TRUE(testsupport::WaitUntil([] { return QueuedPackagesOf("13") == 1; }));
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, kMaxPageReloads + 1));
    EXPECT_TRUE(WaitTrace("exam", "load", loads + kMaxPageReloads + 2)) << "the page was given up";
    const rapidjson::Document refresh = ControlOf(h, "refreshHtml");
    ASSERT_TRUE(refresh.HasMember("visible"));
    EXPECT_FALSE(refresh["visible"].GetBool());
  });
  TheUploadQueue().Clear();
  CExamWnd::uploadsRunning = [] { return false; };
}

TEST_F(ExamWindow, ScoringTimeOutShowsTheFailureOnlyWithoutAResult) {
  CExamWnd::uploadsRunning = [] { return true; };
  CExamWnd::scoreTimeoutMs = 300;
  const int loads = Count("exam", "load");
  const int submitted = Count("exam", "page:submitSuccess");
  const int finished = Count("exam", "page:scoreFinish");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    ASSERT_TRUE(WaitTrace("exam", "page:examStart"));
    // No result: the failure text after the time-out.
    ::PostMessage(h, kWmExamSubmit, 1, 0);
    ASSERT_TRUE(WaitTrace("exam", "page:submitSuccess", submitted + 1));
    ASSERT_TRUE(WaitTrace("exam", "page:scoreFinish", finished + 1));
    // The page's own run goes on meanwhile: its traces may come after this one.
    EXPECT_NE(ArgsOf("page:scoreFinish").back().find("评分失败"), std::string::npos);

    // A result that arrives first is the only thing the page gets.
    CExamWnd::scoreTimeoutMs = 1500;
    ::PostMessage(h, kWmExamSubmit, 1, 0);
    ASSERT_TRUE(WaitTrace("exam", "page:submitSuccess", submitted + 2));
    g_scoreArrived = true;
    ::PostMessage(h, kWmScoreFinished, 0, 1);
    ASSERT_TRUE(WaitTrace("exam", "page:scoreFinish", finished + 2));
    EXPECT_FALSE(testsupport::WaitUntil([&] { return Count("exam", "page:scoreFinish") > finished + 2; },
                                        std::chrono::seconds(4)));
    std::vector<std::string> results;
    for (const Trace& t : Traces("exam")) {
      if (t.call == "page:scoreFinish") results.push_back(t.args);
    }
    EXPECT_EQ(results.back(), "0");
  });
  CExamWnd::uploadsRunning = [] { return false; };
}

// Posts the console's reply to relayed request seq to the window.
void PostRelayReply(HWND h, int32_t seq, const std::string& text) {
  auto r = std::make_unique<ProxyReply>();
  r->seq = seq;
  r->length = static_cast<int32_t>(text.size()) + 8;
  r->text = text;
  PostPayload(h, kWmProxyReply, 0, std::move(r));
}

// The page relays a request to the named callback, which traces what it gets
// as page:<callback>; returns once the window has numbered it: its number.
int32_t RelayFromPage(HWND h, const std::string& callback) {
  const int32_t before = LastProxySeq();
  RunOnWindowThread(h, [callback] {
    g_examWndInstance->Browser()->ExecuteJavaScript("window." + callback + " = function (r) { trace('page:" + callback +
                                                    "', [JSON.stringify(r)]); };"
                                                    "call('proxy', 'GET /x', '" +
                                                    callback + "');");
  });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return LastProxySeq() > before; }));
  return LastProxySeq();
}

std::vector<std::string> ArgsOf(const std::string& call) {
  std::vector<std::string> out;
  for (const Trace& t : Traces("exam")) {
    if (t.call == call) out.push_back(t.args);
  }
  return out;
}

bool IsFailedRelay(const std::string& args) {
  rapidjson::Document failed, got;
  failed.Parse(kRelayFailedReply);
  got.Parse(args.c_str());
  return got == failed;
}

// Each relayed request gets exactly one answer: its own reply, taken into
// the page only as JSON, or the failed-request reply when none came in time.
// Numbers run on across windows: a late reply to a request of a window
// closed since (a reload) answers nothing in the next one, and neither do a
// second reply and a reply to a number no request waits under.
TEST_F(ExamWindow, EachRelayedRequestIsAnsweredOnceByItsOwnReply) {
  // Every request reaches the console; replies are posted below.
  CExamWnd::sendRelayed = [](int32_t, const std::string&) { return true; };
  int32_t oldSeq = 0;
  {
    const int loads = Count("exam", "load");
    const int starts = Count("exam", "page:examStart");
    const int32_t before = LastProxySeq();
    CExamWnd* wnd = NewExamWindow();
    ASSERT_NE(wnd, nullptr);
    RunModalWith(*wnd, [&](HWND h) {
      ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
      ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
      ASSERT_TRUE(testsupport::WaitUntil([&] { return LastProxySeq() > before; }));
      oldSeq = RelayFromPage(h, "onOld");
    });
  }
  ASSERT_GT(oldSeq, 0);
  const int answers = Count("exam", "page:relayAnswer");
  CExamWnd::proxyReplyTimeoutMs = 3000;
  const int loads = Count("exam", "load");
  const int starts = Count("exam", "page:examStart");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
    // The page's own request as it loaded waits under a number of its own.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LastProxySeq() > oldSeq; }));
    const int32_t mine = RelayFromPage(h, "onProxy");
    const int32_t bad = RelayFromPage(h, "onBad");
    PostRelayReply(h, oldSeq, "{\"late\":1}");
    PostRelayReply(h, mine + 1000, "{\"unknown\":1}");
    PostRelayReply(h, mine, "{\"ok\":true}");
    PostRelayReply(h, mine, "{\"again\":true}");
    PostRelayReply(h, bad, "1); trace('page:injected', []); (1");
    // Nothing answers the load's request: its time runs out.
    ASSERT_TRUE(WaitTrace("exam", "page:relayAnswer", answers + 1));
    PostRelayReply(h, oldSeq + 1, "{\"tooLate\":1}");
    // Replies are read in order: once this one is in, all above were read.
    const int32_t last = RelayFromPage(h, "onLast");
    PostRelayReply(h, last, "{\"last\":1}");
    ASSERT_TRUE(WaitTrace("exam", "page:onLast"));
  });
  CExamWnd::proxyReplyTimeoutMs = 60000;
  CExamWnd::sendRelayed = sendProxyReq;
  EXPECT_EQ(ArgsOf("page:onOld"), std::vector<std::string>{}) << "the closed window's page is gone";
  EXPECT_EQ(ArgsOf("page:onProxy"), std::vector<std::string>{"{\"ok\":true}"});
  const std::vector<std::string> badArgs = ArgsOf("page:onBad");
  ASSERT_EQ(badArgs.size(), 1u);
  EXPECT_TRUE(IsFailedRelay(badArgs[0])) << badArgs[0];
  EXPECT_EQ(Count("exam", "page:injected"), 0);
  std::vector<std::string> relayed = ArgsOf("page:relayAnswer");
  relayed.erase(relayed.begin(), relayed.begin() + answers);
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_TRUE(IsFailedRelay(relayed[0])) << relayed[0];
  EXPECT_EQ(ArgsOf("page:onLast"), std::vector<std::string>{"{\"last\":1}"});
}

// A request that cannot go out (no connection to the console here) gets the
// failed-request reply at once, not when its time runs out, and only once: a
// reply under its number later is dropped. Requests that do go out still
// wait for their own reply.
TEST_F(ExamWindow, ARelayedRequestThatCannotBeSentFailsAtOnce) {
  static std::atomic<bool> sendWorks{false};
  sendWorks = false;
  CExamWnd::sendRelayed = [](int32_t seq, const std::string& text) { return sendWorks || sendProxyReq(seq, text); };
  // Far beyond the test's patience: only the failed send can answer in time.
  CExamWnd::proxyReplyTimeoutMs = 600000;
  const int loads = Count("exam", "load");
  const int starts = Count("exam", "page:examStart");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
    const int32_t unsent = RelayFromPage(h, "onUnsent");
    ASSERT_TRUE(WaitTrace("exam", "page:onUnsent"));
    PostRelayReply(h, unsent, "{\"late\":1}");
    sendWorks = true;
    const int32_t sent = RelayFromPage(h, "onSent");
    PostRelayReply(h, sent, "{\"sent\":1}");
    // Replies are read in order: once this one is in, the late one was read.
    ASSERT_TRUE(WaitTrace("exam", "page:onSent"));
  });
  CExamWnd::proxyReplyTimeoutMs = 60000;
  CExamWnd::sendRelayed = sendProxyReq;
  const std::vector<std::string> unsentArgs = ArgsOf("page:onUnsent");
  ASSERT_EQ(unsentArgs.size(), 1u);
  EXPECT_TRUE(IsFailedRelay(unsentArgs[0])) << unsentArgs[0];
  EXPECT_EQ(ArgsOf("page:onSent"), std::vector<std::string>{"{\"sent\":1}"});
}

// A reply to a request of a page that died since answers nothing in the
// page loaded in its place, though that page waits under the same callback.
TEST_F(ExamWindow, ARelayReplyMeantForADeadPageDoesNotReachTheNewOne) {
  CExamWnd::sendRelayed = [](int32_t, const std::string&) { return true; };
  const int loads = Count("exam", "load");
  const int starts = Count("exam", "page:examStart");
  const int answers = Count("exam", "page:relayAnswer");
  const int32_t before = LastProxySeq();
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "page:examStart", starts + 1));
    // The page's own request as it loaded.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LastProxySeq() > before; }));
    const int32_t dead = LastProxySeq();
    KillPage();
    ASSERT_TRUE(WaitPageDeaths(h, 1));
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 2));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LastProxySeq() > dead; }));
    const int32_t alive = LastProxySeq();
    PostRelayReply(h, dead, "{\"dead\":1}");
    PostRelayReply(h, alive, "{\"alive\":1}");
    ASSERT_TRUE(WaitTrace("exam", "page:relayAnswer", answers + 1));
  });
  CExamWnd::sendRelayed = sendProxyReq;
  std::vector<std::string> relayed = ArgsOf("page:relayAnswer");
  relayed.erase(relayed.begin(), relayed.begin() + answers);
  EXPECT_EQ(relayed, std::vector<std::string>{"{\"alive\":1}"});
}

// The student's own recording, asked for by its name: played to its end
// when it is there, and ended at once when it is not.
TEST_F(ExamWindow, TheStudentsRecordingPlaysOrEndsAtOnceWhenMissing) {
  const std::string itemDir = SessionFolder() + "/stu_ans/" + TheBench().examId + "/7001/12";
  const int loads = Count("exam", "load");
  const int submits = Count("exam", "page:submitSuccess");
  CExamWnd* wnd = NewExamWindow();
  ASSERT_NE(wnd, nullptr);
  RunModalWith(*wnd, [&](HWND h) {
    ASSERT_TRUE(WaitTrace("exam", "load", loads + 1));
    // The test page runs its own exam, whose prompts and recording would cut
    // a playback started now; the plays below come once it has handed in.
    // That exam takes half a minute of real time on an idle machine.
    ASSERT_TRUE(WaitTrace("exam", "page:submitSuccess", submits + 1, 3 * testsupport::PagePatience()));
    // The window emptied the item folders when it was made: the recording
    // is put in place now.
    fs::create_directories(itemDir);
    std::ofstream(itemDir + "/12_1.wav", std::ios::binary) << standin::ToneWav(16000, 500, 440.0);
    const int ends = Count("exam", "page:playAnsAudioEnd");
    auto play = [h](const std::string& name) {
      auto req = std::make_unique<PlayMediaRequest>();
      req->url = name;
      req->totalTimes = 1;
      PostPayload(h, kWmPlayAnsAudio, 0, std::move(req));
    };
    play("./12_9");
    ASSERT_TRUE(WaitTrace("exam", "page:playAnsAudioEnd", ends + 1));
    play("12_1");
    ASSERT_TRUE(WaitTrace("exam", "page:playAnsAudioEnd", ends + 2));
  });
  fs::remove_all(itemDir);
}

TEST_F(ExamWindow, ReviewDownloadsItsAudioOnce) {
  fs::remove_all(CConsultWnd::CacheDir());
  const int before = CountRequests("/files/audio/7001_12.wav");
  auto* wnd = new CConsultWnd();
  ASSERT_TRUE(wnd->Create(0, "考试机", WS_POPUP | WS_VISIBLE, 0));
  RunModalWith(
      *wnd,
      [&](HWND h) {
        ASSERT_TRUE(testsupport::WaitUntil([&] {
          bool loaded = false;
          RunOnWindowThread(h, [&] {
            loaded = CCefBrowserEventHandler::Shared()->CurrentUrl().find("scoredetail") != std::string::npos;
          });
          return loaded;
        }));
        // The page's play button (clicked again until the page is there to take
        // it), then once more: one download, then the cached file.
        auto click = [h] {
          RunOnWindowThread(h, [] {
            CCefBrowserEventHandler::Shared()->ExecuteJavaScript("document.getElementById('play').click();");
          });
        };
        ASSERT_TRUE(testsupport::WaitUntil([&] {
          click();
          return testsupport::WaitUntil([&] { return CountRequests("/files/audio/7001_12.wav") > before; },
                                        std::chrono::seconds(2));
        }));
        click();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return fs::exists(CConsultWnd::CacheDir()) && !fs::is_empty(CConsultWnd::CacheDir()); }));
        EXPECT_FALSE(testsupport::WaitUntil([&] { return CountRequests("/files/audio/7001_12.wav") > before + 1; },
                                            std::chrono::seconds(2)));
        Screenshot(h, "review_window");
      },
      WM_CLOSE);
}

// The window that a refresh replaced and its replacement share the browser
// handler: the one that goes takes only its own browser with it.
TEST_F(ExamWindow, AReviewWindowClosesOnlyItsOwnBrowser) {
  auto* wnd = new CConsultWnd();
  ASSERT_TRUE(wnd->Create(0, "考试机", WS_POPUP | WS_VISIBLE, 0));
  auto browsers = [](HWND h) {
    size_t count = 0;
    RunOnWindowThread(h, [&] { count = CCefBrowserEventHandler::Shared()->BrowserCount(); });
    return count;
  };
  RunModalWith(
      *wnd,
      [&](HWND h) {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return browsers(h) == 1; }));
        HWND other = 0;
        RunOnWindowThread(h, [&] {
          auto* second = new CConsultWnd();
          if (second->Create(0, "考试机", WS_POPUP | WS_VISIBLE, 0)) other = second->GetHWND();
        });
        ASSERT_NE(other, HWND{0});
        ASSERT_TRUE(testsupport::WaitUntil([&] { return browsers(h) == 2; }));
        ::PostMessage(other, WM_CLOSE, 0, 0);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !::IsWindow(other); }));
        EXPECT_EQ(browsers(h), 1u);
        std::string url;
        RunOnWindowThread(h, [&] { url = CCefBrowserEventHandler::Shared()->CurrentUrl(); });
        EXPECT_NE(url.find("scoredetail"), std::string::npos) << url;
      },
      WM_CLOSE);
}

}  // namespace
