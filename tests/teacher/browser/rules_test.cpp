// The browser windows' rules that need no page: which recordings a page may
// have the console download and under what name, the page addresses and how
// they are logged, the error page, the bridge's records and posts, and the
// review's students per exam.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/net/sock.h"
#include "platform/win/payload.h"
#include "platform/win/win.h"
#include "teacher/browser/audiodownload.h"
#include "teacher/browser/cefhandler.h"
#include "teacher/browser/cefpage.h"
#include "teacher/browser/consultstate.h"
#include "teacher/network/examroomstate.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/browser/v8jshandler.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

TEST(AudioRules, OnlyHttpAddressesOfTheWebHostThatStayInTheirFolder) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // The allowed rows show that the port, the letter case of the host and a query do not matter.
  // The refused ones cover a host that only begins like ours, a user part before "@" (refused even
  // when the real host is ours), other schemes, an address without a host, and steps out of the
  // folder written plainly, percent-encoded or with backslashes.
  const Case cases[] = {
      {"https://web.example:8443/files/audio/7001_12.wav", true},
      {"http://WEB.example/files/audio/a.wav?x=1", true},
      {"https://other.example/files/audio/a.wav", false},
      {"https://web.example.other.example/a.wav", false},
      {"https://web.example@other.example/a.wav", false},
      {"https://other.example@web.example/a.wav", false},
      {"ftp://web.example/a.wav", false},
      {"file:///etc/passwd", false},
      {"/files/audio/a.wav", false},
      {"https://web.example/files/audio/../../school.db", false},
      {"https://web.example/files/audio/%2E%2e/school.db", false},
      {"https://web.example/files/audio/..%2fschool.db", false},
      {"https://web.example/files\\audio\\a.wav", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllowedAudioUrl(c.url, "web.example"), c.allowed) << c.url;
  // An empty host must refuse everything instead of matching every address.
  EXPECT_FALSE(IsAllowedAudioUrl("https://web.example/a.wav", "")) << "no host configured";
  // Scheme, port and path are cut and the case is lowered, so a configured site can be compared
  // with the host of an address.
  EXPECT_EQ(HostOfSite("web.example:8443"), "web.example");
  EXPECT_EQ(HostOfSite("http://Web.Example:80/x"), "web.example");
}

TEST(AudioRules, FileNamesKeepOnlyPlainCharactersAndNoQuery) {
  struct Case {
    const char* localName;
    const char* file;
  };
  // The name is cut at "?" or "#", then characters outside the plain set are dropped, separators
  // included, so that the result cannot leave its folder. A name with nothing but dots left
  // becomes empty, while "9001_.." is an ordinary name and stays.
  const Case cases[] = {
      {"9001_7001_12.wav", "9001_7001_12.wav"},
      {"9001_a.wav?token=tk&x=1", "9001_a.wav"},
      {"9001_a.wav#part", "9001_a.wav"},
      {"9001_录音 1.wav", "9001_1.wav"},
      {"../..", ""},
      {"..", ""},
      {"9001_..", "9001_.."},
      {"a/b\\c", "abc"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AudioFileName(c.localName), c.file) << c.localName;
}

TEST(PageAddresses, CarryTheTeacherAndTypeAndLogWithoutTheToken) {
  g_uidStr = std::string("5001");
  g_tokenStr = std::string("tk5001secret");
  ::setenv("SITE_PAGE_SITE", "http://127.0.0.1:9", 1);
  // The console stores 3 for a training and 2 for an exam; before any exam
  // was entered the pages are asked for exam mode.
  g_examType = 3;
  const std::string url = BuildPageUrl("/exam/special/papergenerate");
  EXPECT_EQ(url, "http://127.0.0.1:9/exam/special/papergenerate?uid=5001&from_type=1&client_type=3&token=tk5001secret");
  // 0 stands for no exam entered yet and must give the same client_type as 2.
  for (int32_t type : {2, 0}) {
    g_examType = type;
    EXPECT_NE(BuildPageUrl("/x").find("&client_type=2&"), std::string::npos) << type;
  }
  EXPECT_EQ(PageUrlForLog(url),
            "http://127.0.0.1:9/exam/special/papergenerate?uid=5001&from_type=1&client_type=3&token=***");
  // The text of a bridge call is masked like an address, under the name "_token" as well. Only the
  // value goes: what follows the next "&" stays readable in the log.
  EXPECT_EQ(PageUrlForLog("getStudentList&exam_id=9&uid=1&_token=abc&x=1"),
            "getStudentList&exam_id=9&uid=1&_token=***&x=1");
  EXPECT_EQ(PageUrlForLog("http://h/a?mytoken=keep"), "http://h/a?mytoken=keep") << "only whole names";
  ::unsetenv("SITE_PAGE_SITE");
}

TEST(ErrorPage, EscapesTheAddressAndTheErrorText) {
  const std::string html =
      CCefHandler::ErrorPageHtml("http://h/<script>alert(1)</script>?a=1&b=\"2\"", "bad <b>thing</b>", -105);
  // The "&" of the address is escaped once, and the "&" that the other escapes bring in is left
  // alone; otherwise "<" would end up as "&amp;lt;".
  EXPECT_EQ(html,
            "<html><body bgcolor=\"white\"><h2>Failed to load URL "
            "http://h/&lt;script&gt;alert(1)&lt;/script&gt;?a=1&amp;b=&quot;2&quot; with error "
            "bad &lt;b&gt;thing&lt;/b&gt; (-105).</h2></body></html>");
}

TEST(PageBridge, ReadsExamIdsAndNamesFilesAsTheConsoleDid) {
  struct IdCase {
    const char* text;
    int32_t id;
  };
  // Leading blanks and a sign are accepted and reading stops at the first character that is no
  // digit, so "12ab" gives 12; text without leading digits gives 0.
  const IdCase ids[] = {{"9001", 9001}, {"12ab", 12}, {"ab12", 0}, {"", 0}, {"  -7", -7}, {"+5x", 5}};
  for (const IdCase& c : ids) EXPECT_EQ(ExamIdOfText(c.text), c.id) << c.text;
  EXPECT_EQ(PlayLocalName("9001", "https://h/files/audio/7001_12.wav"), "9001_7001_12.wav");
  // With a slash at the end, the last part that is not empty names the file.
  EXPECT_EQ(PlayLocalName("9001", "https://h/files/audio/"), "9001_audio");
  // The query is still in the name here; AudioFileName is the step that cuts it.
  EXPECT_EQ(PlayLocalName("9001", "https://h/a.wav?x=1"), "9001_a.wav?x=1");
  EXPECT_EQ(PlayLocalName("9001", ""), "9001_");
}

// A window of this thread that keeps what is posted to it.
struct Inbox {
  struct Got {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
  };
  Inbox() {
    // The handler holds this object's address, so an Inbox must stay where it was made for as long
    // as its window lives.
    hwnd = CreateMessageWindow([this](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg >= WM_USER) {
        got.push_back({msg, w, l});
        // The three record types are tried in turn. This relies on TakePayload giving nothing for
        // a record of another type, so a post lands in one list at most.
        if (auto r = TakePayload<JsCheckDataRequest>(l)) examIds.push_back(r->examId);
        if (auto r = TakePayload<JsPlayRequest>(l)) plays.push_back(*r);
        if (auto r = TakePayload<AudioDownloadResult>(l)) downloads.push_back(*r);
      }
      return 0;
    });
  }
  ~Inbox() { DestroyWindow(hwnd); }
  // Delivers what is already queued and returns without waiting, so it has to run on the thread
  // that made the window. No window is named in the call, so messages for this thread's other
  // windows are dispatched too.
  void Drain() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  HWND hwnd = 0;
  std::vector<Got> got;
  std::vector<int32_t> examIds;
  std::vector<JsPlayRequest> plays;
  std::vector<AudioDownloadResult> downloads;
};

TEST(PageBridge, PostsEachCallToItsWindow) {
  Inbox review;
  Inbox loading;
  g_hConsultWnd = review.hwnd;
  g_hLoadingWnd = loading.hwnd;
  // The bridge puts this id in front of the recording's file name, which gives "9001_7001_12.wav"
  // below.
  g_examIdStr = std::string("9001");
  CV8JsHandler bridge;
  EXPECT_TRUE(bridge.Execute("checkData", {"12ab"}));
  EXPECT_TRUE(bridge.Execute("startPlay", {"https://h/files/audio/7001_12.wav"}));
  EXPECT_TRUE(bridge.Execute("enterFirstPage", {}));
  EXPECT_TRUE(bridge.Execute("loadEnd", {}));  // the overlay is open
  g_hLoadingWnd = 0;
  EXPECT_TRUE(bridge.Execute("loadEnd", {}));  // now the review window
  // A name the bridge does not know is reported as not handled, and nothing is posted for it.
  EXPECT_FALSE(bridge.Execute("alert", {"x"}));
  review.Drain();
  loading.Drain();
  // checkData, startPlay, enterFirstPage and the second loadEnd; the first loadEnd went to the
  // overlay, which has precedence while its handle is set.
  ASSERT_EQ(review.got.size(), 4u);
  EXPECT_EQ(review.got[0].wParam, static_cast<WPARAM>(CheckDataCb));
  EXPECT_EQ(review.got[1].wParam, static_cast<WPARAM>(StartPlayCb));
  EXPECT_EQ(review.got[2].wParam, static_cast<WPARAM>(EnterFirstPageCb));
  EXPECT_EQ(review.got[3].wParam, static_cast<WPARAM>(PageLoadEndCb));
  EXPECT_EQ(review.examIds, (std::vector<int32_t>{12}));
  ASSERT_EQ(review.plays.size(), 1u);
  EXPECT_EQ(review.plays[0].localName, "9001_7001_12.wav");
  ASSERT_EQ(loading.got.size(), 1u);
  EXPECT_EQ(loading.got[0].msg, WM_LOADINGWND_CB);
  EXPECT_EQ(loading.got[0].wParam, static_cast<WPARAM>(CloseLoadingCb));

  // Without a review window nothing is delivered and no record stays behind.
  g_hConsultWnd = 0;
  // Counted just before the call, so that only a record left by this call can make a difference.
  const size_t live = win_payload::LiveCount();
  EXPECT_TRUE(bridge.Execute("checkData", {"1"}));
  EXPECT_EQ(win_payload::LiveCount(), live);
}

// A second startPlay within 500 ms waits 600 ms, but not on the caller's
// thread (the console's UI thread): the call returns at once, its request
// comes later, and the calls made after it keep their place behind it.
TEST(PageBridge, AThrottledCallWaitsOffTheCallersThreadInItsPlace) {
  Inbox review;
  g_hConsultWnd = review.hwnd;
  g_hLoadingWnd = 0;
  g_examIdStr = std::string("9001");
  CV8JsHandler bridge;
  EXPECT_TRUE(bridge.Execute("startPlay", {"https://h/files/audio/a.wav"}));
  EXPECT_TRUE(bridge.Execute("startPlay", {"https://h/files/audio/b.wav"}));
  EXPECT_TRUE(bridge.Execute("checkData", {"7"}));
  // Drained at once, well inside the 600 ms wait, so only the first recording can have arrived.
  review.Drain();
  ASSERT_EQ(review.plays.size(), 1u) << "the caller was held for the second call";
  // checkData is not throttled itself, but it must not overtake the startPlay waiting ahead of it.
  EXPECT_TRUE(review.examIds.empty());
  // checkData was called last, so once its id is in, both play requests must have come before it.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    review.Drain();
    return review.examIds.size() == 1;
  }));
  ASSERT_EQ(review.got.size(), 3u);
  EXPECT_EQ(review.got[0].wParam, static_cast<WPARAM>(StartPlayCb));
  EXPECT_EQ(review.got[1].wParam, static_cast<WPARAM>(StartPlayCb));
  EXPECT_EQ(review.got[2].wParam, static_cast<WPARAM>(CheckDataCb));
  ASSERT_EQ(review.plays.size(), 2u);
  EXPECT_EQ(review.plays[1].localName, "9001_b.wav");
  EXPECT_EQ(review.examIds, (std::vector<int32_t>{7}));
  // The inbox's window is destroyed on return; a handle left here would send later posts to a dead
  // window.
  g_hConsultWnd = 0;
}

// A server that takes the connection and never answers: the download gives
// up at its time-out, off the caller's thread, and leaves no file behind.
TEST(AudioDownload, ASilentServerEndsAtTheTimeOutAndLeavesNothing) {
  int listener = net::TcpSocket();
  ASSERT_TRUE(net::Bind(listener, "127.0.0.1", 0));
  // Nothing ever accepts: the system completes the connection from the listen queue, so the client
  // connects and then waits for a reply that does not come.
  ASSERT_TRUE(net::Listen(listener));
  const int port = net::LocalPort(listener);
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/9001_a.wav";
  // Declared outside the block below, so that the window outlives the downloader that posts to it.
  Inbox review;
  {
    AudioDownloader downloader;
    downloader.Start("http://127.0.0.1:" + std::to_string(port) + "/files/audio/a.wav", path, review.hwnd,
                     WM_CONSULTWND_CB, AudioDownloadedCb, 1);
    EXPECT_TRUE(review.downloads.empty()) << "the caller does not wait";
    // The result arrives as a posted message, so the queue must be drained on each try.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      review.Drain();
      return !review.downloads.empty();
    }));
  }
  // A failure is reported as well, with the path it was meant for, so whoever waits for the
  // download hears of its end.
  EXPECT_FALSE(review.downloads[0].ok);
  EXPECT_EQ(review.downloads[0].path, path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));
  net::Close(listener);
}

TEST(ReviewStudents, ClosingWritesEveryStudentUnderTheExamTheyReviewed) {
  ConsultReviewState state;
  state.Login(9001, 1, "10.0.0.1");
  state.Login(9001, 2, "10.0.0.2");
  state.Login(9002, 3, "10.0.0.3");
  EXPECT_EQ(state.OnlineCount(9001), 2);
  EXPECT_TRUE(state.HasOtherExamReviewers(9001));
  EXPECT_FALSE(state.HasOtherExamReviewers(9003) && state.OnlineCount(9003) > 0);

  std::vector<ConsultStudentData> closed = state.CloseAll();
  ASSERT_EQ(closed.size(), 3u);
  // Students are told apart by uid, as the order of the returned records is not part of the rule.
  // Each keeps the exam it logged in under, and connSt 0 marks it offline.
  for (const ConsultStudentData& s : closed) {
    EXPECT_EQ(s.connSt, 0);
    EXPECT_EQ(s.examId, s.uid == 3 ? 9002 : 9001) << "uid " << s.uid;
  }
  EXPECT_EQ(state.OnlineCount(9001), 0);
  // No student is under exam 0, so anyone still online would count as a reviewer of another exam
  // here.
  EXPECT_FALSE(state.HasOtherExamReviewers(0));
}

TEST(ReviewStudents, DropsAndEndsTouchOnlyTheirStudents) {
  ConsultReviewState state;
  state.Login(9001, 1, "10.0.0.1");
  state.Login(9001, 2, "10.0.0.2");
  state.Login(9002, 3, "10.0.0.3");
  // Only the uid is given; the state finds the exam itself and returns it in the record.
  auto dropped = state.Drop(3);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->examId, 9002);
  EXPECT_EQ(dropped->connSt, 0);
  EXPECT_FALSE(state.Drop(3).has_value()) << "not online any more";
  EXPECT_FALSE(state.Drop(42).has_value());
  // Student 3 was the only one outside 9001, so after the drop no other exam has reviewers.
  EXPECT_FALSE(state.HasOtherExamReviewers(9001));

  std::vector<ConsultStudentData> ended = state.EndExam(9001);
  EXPECT_EQ(ended.size(), 2u);
  EXPECT_EQ(state.OnlineCount(9001), 0);
  // EndExam has already taken student 1 out, so a connection that drops later gives no second
  // record.
  EXPECT_FALSE(state.Drop(1).has_value());
  EXPECT_EQ(LoginSituationText(1, 3), "登录情况（1/3）");
}

// The network thread fills and reads the review's logins while the window
// clears them: one lock keeps every reader whole (run under the thread
// sanitizer too).
TEST(ReviewLogins, NetworkAndWindowUseTheMapTogether) {
  std::atomic<bool> stop{false};
  std::thread network([&] {
    // Each record's ip is made from its uid, so a half-written or mixed record shows as a
    // mismatch. Both threads use the same 50 keys, so that they often meet on one entry.
    for (int i = 0; !stop; ++i) {
      StuLoginRecord record;
      record.uid = std::to_string(i % 50);
      record.ip = "10.0.0." + record.uid;
      m_consultLoginMap.Put(i % 50, record);
      StuLoginRecord back = m_consultLoginMap.GetOrAdd(i % 50);
      // Clear can run between the Put and this read; GetOrAdd then adds an empty record, which is
      // a valid outcome.
      if (!back.uid.empty()) {
        EXPECT_EQ(back.ip, "10.0.0." + back.uid);
      }
    }
  });
  for (int i = 0; i < 2000; ++i) {
    m_consultLoginMap.Clear();
    if (auto got = m_consultLoginMap.Get(i % 50)) {
      // An empty uid is allowed here too, because the other thread's GetOrAdd may just have added
      // a blank entry.
      EXPECT_TRUE(got->uid.empty() || got->ip == "10.0.0." + got->uid);
    }
  }
  // Must be set before the join, as the network loop has no other end.
  stop = true;
  network.join();
  // The map is global, so the last entries are removed to keep them out of later tests.
  m_consultLoginMap.Clear();
}

}  // namespace
