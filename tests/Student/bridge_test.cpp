// The page functions' argument rules and what each call posts, the page
// calls the exam window builds from texts it does not control, the
// countdown's progress, and the review's audio cache names. No browser: the
// calls are given to the handler as the browser layer hands them over.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "Student/clientmsg.h"
#include "Student/consultwnd.h"
#include "Student/countdown.h"
#include "Student/pagecall.h"
#include "Student/scorefinishcall.h"
#include "Student/sessionstate.h"
#include "Student/socketclient.h"
#include "Student/v8jshandler.h"
#include "platform/win/payload.h"
#include "platform/win/win.h"
#include "tests/support/wait.h"

namespace {

using web::BridgeArg;

BridgeArg Num(double v) {
  BridgeArg a;
  a.kind = BridgeArg::Kind::Number;
  a.number = v;
  return a;
}
BridgeArg Str(const std::string& s) {
  BridgeArg a;
  a.kind = BridgeArg::Kind::String;
  a.text = s;
  return a;
}
BridgeArg Bool(bool b) {
  BridgeArg a;
  a.kind = BridgeArg::Kind::Bool;
  a.boolean = b;
  return a;
}
// A default-constructed argument stands for the page's undefined.
BridgeArg Undef() { return BridgeArg{}; }

// One posted message with its payload taken.
struct Posted {
  // The payload pointers are shared ones so that a Posted can be copied into the list and returned
  // by value. At most one of them is set, according to msg.
  HWND to = 0;
  UINT msg = 0;
  WPARAM wParam = 0;
  std::shared_ptr<TestRecordRequest> record;
  std::shared_ptr<PlayMediaRequest> media;
  std::shared_ptr<JsPlayRequest> play;
  std::shared_ptr<PageTexts> texts;
  std::shared_ptr<std::string> label;
  LPARAM lParam = 0;
};

// Two message windows stand for the exam and review windows.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    exam_ = ::CreateMessageWindow([this](HWND h, UINT m, WPARAM w, LPARAM l) { return Take(h, m, w, l); });
    review_ = ::CreateMessageWindow([this](HWND h, UINT m, WPARAM w, LPARAM l) { return Take(h, m, w, l); });
    // The handler finds its targets through these globals, so they must be set before any call is
    // run.
    g_hExamWnd = exam_;
    g_hConsultWnd = review_;
  }
  void TearDown() override {
    // Cleared before the windows are destroyed, so the handles never name a window that is gone.
    g_hExamWnd = 0;
    g_hConsultWnd = 0;
    ::DestroyWindow(exam_);
    ::DestroyWindow(review_);
  }
  // The message number alone tells which type lies behind lParam. A message that carries a payload
  // must therefore be listed here with its right type, or the payload is not taken and its pointer
  // in the record stays empty.
  LRESULT Take(HWND h, UINT m, WPARAM w, LPARAM l) {
    Posted p;
    p.to = h;
    p.msg = m;
    p.wParam = w;
    p.lParam = l;
    if (m == kWmTestRecord) p.record = TakePayload<TestRecordRequest>(l);
    if (m == kWmPlayAudio || m == kWmPlayAnsAudio) p.media = TakePayload<PlayMediaRequest>(l);
    if (m == kWmStartPlay) p.play = TakePayload<JsPlayRequest>(l);
    if (m == kWmAnsModelSubmit || m == kWmProxyRequest || m == kWmPlayRecordAudio) p.texts = TakePayload<PageTexts>(l);
    if (m == kWmSetCurIndex) p.label = TakePayload<std::string>(l);
    posted_.push_back(p);
    return 0;
  }
  // Runs one call and dispatches what it posted.
  std::vector<Posted> Call(const std::string& name, const std::vector<BridgeArg>& args, bool* handled = nullptr) {
    // Each call starts with an empty list, so what is returned belongs to this call alone. The
    // handler posts on this thread, so one pass over the queue after Execute collects everything
    // without waiting.
    posted_.clear();
    const bool h = CV8JsHandler().Execute(name, args);
    if (handled != nullptr) *handled = h;
    MSG msg;
    while (::PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) ::DispatchMessage(&msg);
    return posted_;
  }
  HWND exam_ = 0, review_ = 0;
  std::vector<Posted> posted_;
};

// Each argument is read by all three functions, and a value of the wrong kind gives the neutral
// result, 0, false or an empty text, and is not converted. 4294967296 is 2 to the power of 32 and
// gives 0 as well.
TEST(BridgeArgs, NumbersBooleansAndTextsReadByTheirRules) {
  struct Case {
    BridgeArg arg;
    int32_t asInt;
    bool asBool;
    std::string asText;
  };
  const std::vector<Case> cases = {
      {Num(3), 3, false, ""},
      {Num(-7), -7, false, ""},
      {Num(3.5), 0, false, ""},           // not a whole number
      {Num(4294967296.0), 0, false, ""},  // beyond 32 bits
      {Str("5"), 0, false, "5"},          // a text is no number
      {Bool(true), 0, true, ""},
      {Num(1), 1, false, ""},  // a number is no boolean
      {Str("true"), 0, false, "true"},
      {Undef(), 0, false, ""},
  };
  for (const Case& c : cases) {
    const std::vector<BridgeArg> args{c.arg};
    EXPECT_EQ(ArgInt(args, 0), c.asInt) << c.arg.number << " " << c.arg.text;
    EXPECT_EQ(ArgBool(args, 0), c.asBool) << c.arg.number << " " << c.arg.text;
    EXPECT_EQ(ArgText(args, 0), c.asText);
  }
  // An index past the end is treated like a value of the wrong kind, so callers need not check how
  // many arguments the page passed.
  EXPECT_EQ(ArgInt({}, 0), 0);
  EXPECT_EQ(ArgText({}, 3), "");
}

// With one argument the label is that number. With more, the first picks the section and the
// second is the question's number. Only section 2 uses the third, a count: 5 with a count of 3
// becomes 5-7, while a count of 1 leaves a plain 5. An unknown section gives an empty label.
TEST(BridgeArgs, ProgressLabels) {
  struct Case {
    std::vector<BridgeArg> args;
    std::string label;
  };
  const std::vector<Case> cases = {
      {{Num(5)}, "5"},
      {{Num(0), Num(3)}, "指导语"},
      {{Num(1), Num(3)}, "口语 3"},
      {{Num(2), Num(5)}, "听力 5"},
      {{Num(2), Num(5), Num(1)}, "听力 5"},
      {{Num(2), Num(5), Num(3)}, "听力 5-7"},
      {{Num(1), Num(5), Num(3)}, "口语 5"},
      {{Num(7), Num(1)}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressLabel(c.args), c.label);
}

TEST_F(Bridge, TestRecordTakesAWholeFloatAndItsFlag) {
  struct Case {
    std::vector<BridgeArg> args;
    int32_t seconds;
    WPARAM reRecord;
  };
  const std::vector<Case> cases = {
      {{Num(3), Str("a"), Str("b")}, 3, 0},
      {{Num(3.9), Str("a"), Str("b")}, 3, 0},  // held as a floating value: truncated
      {{Num(2), Str("a"), Str("b"), Bool(true)}, 2, 1},
      {{Num(2), Str("a"), Str("b"), Bool(false)}, 2, 0},
  };
  for (const Case& c : cases) {
    auto posted = Call("testRecord", c.args);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].to, exam_);
    EXPECT_EQ(posted[0].msg, kWmTestRecord);
    EXPECT_EQ(posted[0].wParam, c.reRecord);
    ASSERT_TRUE(posted[0].record);
    EXPECT_EQ(posted[0].record->seconds, c.seconds);
    EXPECT_EQ(posted[0].record->modelId, "a");
    EXPECT_EQ(posted[0].record->secondPart, "b");
  }
}

// The same position means different things by name: the fifth argument of playAudio is the skip
// flag, that of playVideo the video's seconds. Both post the same message and differ in isVideo.
// Arguments left out become 0.
TEST_F(Bridge, MediaRequestsFillTheirFieldsByPosition) {
  struct Case {
    const char* name;
    std::vector<BridgeArg> args;
    UINT msg;
    PlayMediaRequest want;
  };
  const std::vector<Case> cases = {
      {"playAudio", {Str("a.mp3"), Num(1), Num(2)}, kWmPlayAudio, {"a.mp3", 0, 0, 1, 2, 0, 0, 0}},
      {"playAudio", {Str("a.mp3"), Num(1), Num(2), Num(5), Bool(true)}, kWmPlayAudio, {"a.mp3", 0, 1, 1, 2, 5, 0, 0}},
      {"playVideo", {Str("v.mp4"), Num(1), Num(1), Num(3), Num(9)}, kWmPlayAudio, {"v.mp4", 1, 0, 1, 1, 3, 9, 0}},
      {"playAnsAudio", {Str("r.wav"), Num(2), Num(2), Num(4)}, kWmPlayAnsAudio, {"r.wav", 0, 0, 2, 2, 4, 0, 0}},
  };
  for (const Case& c : cases) {
    auto posted = Call(c.name, c.args);
    ASSERT_EQ(posted.size(), 1u) << c.name;
    EXPECT_EQ(posted[0].msg, c.msg);
    ASSERT_TRUE(posted[0].media);
    const PlayMediaRequest& got = *posted[0].media;
    EXPECT_EQ(got.url, c.want.url);
    EXPECT_EQ(got.isVideo, c.want.isVideo) << c.name;
    EXPECT_EQ(got.canSkip, c.want.canSkip) << c.name;
    EXPECT_EQ(got.playTimes, c.want.playTimes);
    EXPECT_EQ(got.totalTimes, c.want.totalTimes);
    EXPECT_EQ(got.intervalSec, c.want.intervalSec) << c.name;
    EXPECT_EQ(got.videoSec, c.want.videoSec) << c.name;
  }
}

// The text must arrive as UTF-16 with nothing escaped, the ampersand included. The seven units are
// two Chinese characters, the ampersand, the x, the space and the two halves of the emoji.
TEST_F(Bridge, AnswersKeepTheirUtf16AndTheWithdrawnItemPostsNothing) {
  auto posted = Call("ansModelSubmit", {Str("12"), Str("中文&x 😀")});
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_TRUE(posted[0].texts);
  EXPECT_EQ(posted[0].texts->first, "12");
  EXPECT_EQ(posted[0].texts->second16, u"中文&x 😀");
  EXPECT_EQ(posted[0].texts->second16.size(), 7u);  // the emoji is a surrogate pair

  // Only the item "-2" is held back. "-1" is posted like an ordinary item, even with an empty
  // answer.
  EXPECT_TRUE(Call("ansModelSubmit", {Str("-2"), Str("x")}).empty());
  EXPECT_EQ(Call("ansModelSubmit", {Str("-1"), Str("")}).size(), 1u);
}

// Three outcomes are told apart: a name that posts, one that is handled but posts nothing, such as
// stopPlay, and one the handler does not know, for which Execute returns false.
TEST_F(Bridge, SimpleCallsAndNamesWithoutABranch) {
  struct Case {
    const char* name;
    std::vector<BridgeArg> args;
    UINT msg;  // 0: nothing posted
    WPARAM wParam;
    bool handled;
  };
  const std::vector<Case> cases = {
      {"readyTime", {Num(3)}, kWmReadyTime, 3, true},
      {"waitTime", {Num(4)}, kWmWaitTime, 4, true},
      {"nextTime", {Num(5)}, kWmNextTime, 5, true},
      {"answerTime", {Num(6)}, kWmAnswerTime, 6, true},
      {"examSubmit", {}, kWmExamSubmit, 0, true},
      {"examSubmit", {Bool(true)}, kWmExamSubmit, 1, true},
      {"loadEnd", {}, kWmLoadEnd, 0, true},
      {"trainAgain", {}, kWmTrainAgain, 0, true},
      {"showNextPageBtn", {}, kWmShowNextPageBtn, 0, true},
      {"showFinishExamBtn", {}, kWmShowFinishExamBtn, 0, true},
      {"ansSubmit", {Str("x")}, 0, 0, true},
      {"stopPlay", {}, 0, 0, true},
      {"refreshStudentPage", {}, 0, 0, false},
      {"finishRecord", {}, 0, 0, false},
      {"skipStep", {}, 0, 0, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of what is expected, so the check cannot pass unless Call really
    // stores a result.
    bool handled = !c.handled;
    auto posted = Call(c.name, c.args, &handled);
    EXPECT_EQ(handled, c.handled) << c.name;
    if (c.msg == 0) {
      EXPECT_TRUE(posted.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(posted.size(), 1u) << c.name;
    EXPECT_EQ(posted[0].msg, c.msg) << c.name;
    EXPECT_EQ(posted[0].wParam, c.wParam) << c.name;
  }
}

// The local name is the user's id and the last part of the path that is not empty, so "a/b/" gives
// 1234_b. The address itself is passed on unchanged.
TEST_F(Bridge, StartPlayGoesToTheReviewWindowWithItsLocalName) {
  g_uidText = "1234";
  struct Case {
    std::string url, local;
  };
  for (const Case& c : std::vector<Case>{{"a/b/c.mp3", "1234_c.mp3"}, {"c.mp3", "1234_c.mp3"}, {"a/b/", "1234_b"}}) {
    auto posted = Call("startPlay", {Str(c.url)});
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].to, review_);
    ASSERT_TRUE(posted[0].play);
    EXPECT_EQ(posted[0].play->url, c.url);
    EXPECT_EQ(posted[0].play->localName, c.local);
  }
}

TEST_F(Bridge, NoWindowNoPostAndNoLeak) {
  g_hExamWnd = 0;
  // The payloads alive before the calls are the measure: with no window to take it, a payload made
  // for a post must be freed by the handler itself. TearDown still destroys the window, as it uses
  // exam_ and not the cleared global.
  const size_t live = win_payload::LiveCount();
  EXPECT_TRUE(Call("testRecord", {Num(3), Str("a"), Str("b")}).empty());
  EXPECT_TRUE(Call("setCurIndex", {Num(1), Num(2)}).empty());
  EXPECT_EQ(win_payload::LiveCount(), live);
}

// Backslashes have to be escaped as well as quotes: in the third case, escaping the quote alone
// would turn \' into \\', which ends the literal early. The < becomes \x3c so that no closing
// script tag appears in the text, and U+2028 is escaped because JavaScript has treated it as a
// line end. Other non-ASCII text stays as it is.
TEST(PageCalls, TextsFromOutsideStayStringLiterals) {
  struct Case {
    std::string text, literal;
  };
  const std::vector<Case> cases = {
      {"plain", "'plain'"},
      {"it's", "'it\\'s'"},
      {"a\\'); alert(1); ('", "'a\\\\\\'); alert(1); (\\''"},
      {"line\nbreak\r", "'line\\nbreak\\r'"},
      {"</script>", "'\\x3c/script>'"},
      {"\xE2\x80\xA8", "'\\u2028'"},
      {"评分", "'评分'"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsStringLiteral(c.text), c.literal) << c.text;
}

// A success ignores the text, and a failure without text uses the fixed call. Any other text is
// escaped as a literal and placed in errMsg.
TEST(PageCalls, ScoreFinish) {
  EXPECT_EQ(ScoreFinishCall(true, "whatever"), "scoreFinish(0);");
  EXPECT_EQ(ScoreFinishCall(false, ""), kScoreFailedCall);
  EXPECT_EQ(ScoreFinishCall(false, "网络'错误"), "scoreFinish({status:1, errMsg:'网络\\'错误'});");
  // A long console text is cut at a character, never past the bound.
  const std::string longText(80, 'x');
  // 80 characters go in and 63 come out.
  EXPECT_EQ(ScoreFinishCall(false, longText), "scoreFinish({status:1, errMsg:'" + std::string(63, 'x') + "'});");
  std::string chinese;
  for (int i = 0; i < 70; ++i) chinese += "错";
  std::string cut;
  for (int i = 0; i < 63; ++i) cut += "错";
  // The bound counts characters, not bytes: 63 of these take 189 bytes in UTF-8, and none of them
  // is split.
  EXPECT_EQ(ScoreFinishCall(false, chinese), "scoreFinish({status:1, errMsg:'" + cut + "'});");
}

TEST(PageCalls, RelayedRepliesGoInOnlyAsJson) {
  auto call = ProxyCallbackCall("cb", "{\"a\":1}");
  // Only this part is looked for, since the built call may hold more around it. The reply goes in
  // as an object, without quotes.
  EXPECT_NE(call.find("('cb',{\"a\":1});"), std::string::npos);
  // What is not JSON, or nested 200,000 deep, reaches the page as the
  // console's failed request, which the page handles.
  const std::string failed = std::string("('cb',") + kRelayFailedReply + ");";
  // The brackets match, so this is well-formed JSON and is turned down for its depth alone.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  for (const std::string& bad :
       {std::string("1); alert(1); (2"), std::string(""), std::string("{\"a\":1} x"), "{\"data\":" + deep + "}"}) {
    // Only the first 20 characters are traced, as the deep case is some 400,000 long.
    SCOPED_TRACE(bad.substr(0, 20));
    EXPECT_NE(ProxyCallbackCall("cb", bad).find(failed), std::string::npos);
  }
  // The page's callback name is data, not code.
  auto named = ProxyCallbackCall("x');alert(1);('", "[]");
  EXPECT_NE(named.find("'x\\');alert(1);(\\''"), std::string::npos);
}

TEST(PageCalls, EachWaitingRequestIsAnsweredExactlyOnce) {
  using Clock = ProxyRequests::Clock;
  const Clock::time_point t0 = Clock::now();
  // Times are passed in as arguments, so deadlines can be reached without sleeping: s(5) is five
  // seconds after the start.
  const auto s = [t0](int seconds) { return t0 + std::chrono::seconds(seconds); };
  ProxyRequests requests;
  // The deadlines are added out of order, 10, 20 and 5, so neither the order of adding nor the
  // number can pass for the order of expiry.
  requests.Add(1, "first", s(10));
  requests.Add(2, "second", s(20));
  requests.Add(3, "third", s(5));
  auto call = ProxyReplyCall(requests, 2, "{\"ok\":2}");
  ASSERT_TRUE(call);
  EXPECT_NE(call->find("('second',{\"ok\":2});"), std::string::npos);
  // A second reply, and a reply to a number no request waits under, answer
  // nothing and fail nothing.
  EXPECT_FALSE(ProxyReplyCall(requests, 2, "{\"again\":2}"));
  EXPECT_FALSE(ProxyReplyCall(requests, 99, "{\"ok\":99}"));
  EXPECT_EQ(requests.Waiting(), 2u);
  // The request whose time runs out first goes first; the other still
  // waits, then gets its own reply.
  EXPECT_EQ(requests.NextDeadline(), s(5));
  // A second before its deadline the request still waits. At exactly s(5) it has run out, so the
  // limit itself counts as expired.
  EXPECT_TRUE(ExpiredProxyCalls(requests, s(4)).empty());
  const auto expired = ExpiredProxyCalls(requests, s(5));
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_NE(expired[0].find(std::string("('third',") + kRelayFailedReply + ");"), std::string::npos);
  // Expiry removed the request, so its late reply finds nothing and the page's callback is not
  // called a second time.
  EXPECT_FALSE(ProxyReplyCall(requests, 3, "{\"late\":3}"));
  call = ProxyReplyCall(requests, 1, "{\"ok\":1}");
  ASSERT_TRUE(call);
  EXPECT_NE(call->find("('first',{\"ok\":1});"), std::string::npos);
  EXPECT_TRUE(ExpiredProxyCalls(requests, s(60)).empty());
  // With nothing waiting there is no deadline at all, which a caller must check before it sets a
  // timer.
  EXPECT_FALSE(requests.NextDeadline());
  // Several run out at once: each gets the failed-request reply once, in
  // the order of their deadlines.
  requests.Add(7, "seventh", s(3));
  // Added later and with the lower number, but what puts it first is its earlier deadline. At s(3)
  // both have run out, the seventh exactly then.
  requests.Add(4, "fourth", s(2));
  const auto both = ExpiredProxyCalls(requests, s(3));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].find("('fourth',"), std::string::npos);
  EXPECT_NE(both[1].find("('seventh',"), std::string::npos);
  EXPECT_EQ(requests.Waiting(), 0u);
}

// One sequence for the program: every request, of whichever window, takes
// a number no other request took.
TEST(PageCalls, RelayNumbersRunOnForTheProgram) {
  const int32_t first = NextProxySeq();
  EXPECT_NE(first, 0);
  EXPECT_EQ(LastProxySeq(), first);
  std::set<int32_t> taken;
  std::vector<std::thread> windows;
  std::mutex lock;
  for (int w = 0; w < 4; ++w) {
    windows.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        // The number is drawn outside the lock, so that the four threads really compete for it.
        // The lock guards only the set.
        const int32_t seq = NextProxySeq();
        std::lock_guard<std::mutex> hold(lock);
        taken.insert(seq);
      }
    });
  }
  for (std::thread& t : windows) t.join();
  // A set keeps a repeated number once, so a size of 4000 shows that no two of the 4 times 1000
  // draws were equal.
  EXPECT_EQ(taken.size(), 4000u);
  EXPECT_EQ(taken.count(first), 0u);
  // The last number also shows that none was skipped, as long as nothing else draws numbers
  // meanwhile.
  EXPECT_EQ(LastProxySeq(), first + 4000);
}

TEST(Countdown, TicksOfACountdown) {
  struct Case {
    int64_t durationMs;
    std::vector<std::pair<int32_t, int32_t>> ticks;  // seconds left, percent
  };
  // Seconds are rounded up and percentages cut: 2500 ms starts at 3 seconds, and after 1000 ms it
  // stands at 40 percent with 1500 ms, shown as 2, left. The last tick falls on the end of the
  // duration, even when that is no multiple of the step. A duration of 0 gives no ticks, not even
  // the final one.
  const std::vector<Case> cases = {
      {3000, {{3, 0}, {2, 33}, {1, 66}, {0, 100}}},
      {1000, {{1, 0}, {0, 100}}},
      {2500, {{3, 0}, {2, 40}, {1, 80}, {0, 100}}},
      {0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const CountdownTick& t : CountdownTicks(c.durationMs, 1000)) got.emplace_back(t.secondsLeft, t.percent);
    EXPECT_EQ(got, c.ticks) << c.durationMs;
  }
  const auto ticks = CountdownTicks(3000, 1000);
  EXPECT_EQ(ticks.back().atMs, 3000);
}

TEST(Countdown, AStoppedCountdownPostsNothingMore) {
  std::vector<std::pair<WPARAM, LPARAM>> got;
  // The callback writes to got by reference, so the window must be destroyed before got goes out
  // of scope.
  HWND target = ::CreateMessageWindow([&](HWND, UINT m, WPARAM w, LPARAM l) {
    if (m == 1031) got.emplace_back(w, l);
    return LRESULT{0};
  });
  TimingTask task;
  task.Run(target, 1031, 60000, 1000);
  // The first progress comes at once.
  MSG msg;
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
  // Pumps by hand and sleeps only when the queue is empty. The deadline keeps a countdown that
  // never posts from hanging the test.
  while (got.empty() && std::chrono::steady_clock::now() < deadline) {
    if (::PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
      ::DispatchMessage(&msg);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The next tick is due a full second later, so just one message is expected: 60 seconds left at
  // 0 percent.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (std::pair<WPARAM, LPARAM>{60, 0}));
  task.Stop();
  while (::PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) ::DispatchMessage(&msg);
  // The queue is emptied after the stop, so a message posted before it but not yet dispatched
  // would be counted here.
  EXPECT_EQ(got.size(), 1u);
  ::DestroyWindow(target);
}

// Both addresses end in rec.wav, so a name made from the last part alone, as startPlay makes it,
// would let one recording stand in for the other. The same address must give the same name again,
// or the cached file would not be found.
TEST(ReviewAudio, CacheNamesAreKeyedByTheWholeAddress) {
  const std::string a = AudioCacheName("7", "http://h/x/1/rec.wav");
  const std::string b = AudioCacheName("7", "http://h/x/2/rec.wav");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, AudioCacheName("7", "http://h/x/1/rec.wav"));
  EXPECT_EQ(a.substr(0, 2), "7_");
  EXPECT_EQ(a.substr(a.size() - 4), ".wav");
  // The name is used as a file name, so no slash of the address may survive in it.
  EXPECT_EQ(AudioCacheName("7", "http://h/a/../../x").find('/'), std::string::npos);
}

TEST(ReviewAudio, TheTokenNeverReachesTheLog) {
  const std::string url = ScoreDetailUrl("http://web", "9001", "7", "secret123");
  EXPECT_EQ(url, "http://web/exam/student/scoredetail?id=9001&uid=7&client_type=1&from_type=1&token=secret123");
  EXPECT_EQ(UrlForLog(url).find("secret123"), std::string::npos);
  // Only the token's value is replaced, up to the next ampersand, so the parameters after it stay
  // readable in the log.
  EXPECT_EQ(UrlForLog("http://w/p?token=abc&x=1"), "http://w/p?token=***&x=1");
}

}  // namespace
