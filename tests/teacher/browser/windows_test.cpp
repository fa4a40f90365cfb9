// The publish and review windows with their pages: the real browser under
// Xvfb, the web stand-in's pages (which report every call they make and
// receive) and the proxy stand-in. The window runs modally on the test's UI
// thread as it does in the console; a driver thread acts on it through the
// automation requests, as a test of the program does through its socket.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/curlmulti.h"
#include "platform/net/sock.h"
#include "platform/ui/automation.h"
#include "platform/ui/native.h"
#include "platform/ui/notifyicon.h"
#include "platform/ui/statusnotifier.h"
#include "platform/ui/ui.h"
#include "platform/web/browser.h"
#include "platform/win/process.h"
#include "teacher/services/audiomanager.h"
#include "teacher/browser/cefconsultwnd.h"
#include "teacher/browser/cefhandler.h"
#include "teacher/browser/cefwnd.h"
#include "teacher/database/database.h"
#include "teacher/network/examroomstate.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/browser/localproxy.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"
#include "tests/standins/web/client.h"
#include "tests/standins/web/standin_process.h"
#include "tests/support/page_patience.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

// What every test here shares: the stand-in, the browser, the web client,
// the database and the audio thread, set up once.
struct Bench {
  standin_test::WebStandin web;
  testsupport::TempDir dir;
  std::unique_ptr<CCurlMulti> client;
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
    if (!b->web.Start({}, true, true)) {
      b->skipReason = "the web stand-in did not start";
      return b;
    }
    const std::string https = b->web.https_url();
    ::setenv("SITE_WEB_SCHEME", "https", 1);
    ::setenv("SITE_WEB_HOST", https.substr(https.find("://") + 3).c_str(), 1);
    ::setenv("SITE_CA_FILE", (standin_test::TestCaDir() + "/ca.pem").c_str(), 1);
    ::setenv("SITE_PAGE_SITE", b->web.http_url().c_str(), 1);
    ::setenv("STANDIN_PROXY_RECORD", (b->dir.path() + "/proxy.txt").c_str(), 1);
    CPaintManagerUI::SetResourcePath(std::getenv("TEST_RES_XML") ? std::getenv("TEST_RES_XML") : VUDAZE_RES_XML_DIR);
    web::BrowserSettings settings;
    settings.log_file = b->dir.path() + "/cef.log";
    settings.on_context_initialized = CCefHandler::OnContextInitialized;
    if (!web::InitBrowser(settings) || CCefHandler::GetInstance() == nullptr) {
      b->skipReason = "the browser did not start";
      return b;
    }
    CDatabase::GetInstance()->Open(b->dir.path());
    b->client = std::make_unique<CCurlMulti>();
    StartAudioThread();
    // The console starts its proxy from its own folder.
    std::error_code ignored;
    fs::copy_file(PROXY_STANDIN_PATH, GetExeDir() + "/vazezezu", fs::copy_options::overwrite_existing, ignored);
    g_uidStr = std::string("5001");
    g_tokenStr = std::string("tk5001teacher0000001");
    b->ready = true;
    return b;
  }();
  return *bench;
}

// ---- the driver's view of the window, through automation requests ----

rapidjson::Document Ask(const std::string& request) {
  rapidjson::Document doc;
  doc.Parse(ui::HandleAutomationRequest(request).c_str());
  return doc;
}

std::string ControlRequest(const char* op, HWND h, const std::string& control) {
  return std::string("{\"op\":\"") + op + "\",\"window\":" + std::to_string(h) + ",\"control\":\"" + control + "\"}";
}

std::string Text(HWND h, const std::string& control) {
  rapidjson::Document d = Ask(ControlRequest("get", h, control));
  return d.IsObject() && d.HasMember("text") && d["text"].IsString() ? d["text"].GetString() : "<none>";
}

bool Flag(HWND h, const std::string& control, const char* flag) {
  rapidjson::Document d = Ask(ControlRequest("get", h, control));
  return d.IsObject() && d.HasMember(flag) && d[flag].IsBool() && d[flag].GetBool();
}

// Clicks once the click can land: a page's load that ends meanwhile may
// disable and enable a page button, and a busy window answers late.
bool Click(HWND h, const std::string& control) {
  std::string last;
  const bool clicked = testsupport::WaitUntil([&] {
    last = ui::HandleAutomationRequest(ControlRequest("click", h, control));
    rapidjson::Document d;
    d.Parse(last.c_str());
    return d.IsObject() && d.HasMember("ok") && d["ok"].GetBool();
  });
  if (!clicked) ADD_FAILURE() << "click on " << control << ": " << last;
  return clicked;
}

// The window's entry of the windows listing; null document when not listed.
bool WindowVisible(HWND h) {
  rapidjson::Document d = Ask("{\"op\":\"windows\"}");
  if (!d.IsObject() || !d.HasMember("windows")) return false;
  for (const auto& w : d["windows"].GetArray()) {
    if (static_cast<HWND>(w["hwnd"].GetUint64()) == h) return w["visible"].GetBool();
  }
  return false;
}

// The newest window of a class, 0 when none.
HWND NewestWindow(const std::string& cls) {
  rapidjson::Document d = Ask("{\"op\":\"windows\"}");
  HWND found = 0;
  if (!d.IsObject() || !d.HasMember("windows")) return 0;
  for (const auto& w : d["windows"].GetArray()) {
    if (cls == w["class"].GetString()) found = static_cast<HWND>(w["hwnd"].GetUint64());
  }
  return found;
}

// A picture of the window as the screen shows it, page included.
void Screenshot(HWND h, const std::string& name) {
  const char* folder = std::getenv("VUDAZE_PNG_DIR");
  if (folder == nullptr) return;
  rapidjson::Document d = Ask("{\"op\":\"windows\"}");
  for (const auto& w : d["windows"].GetArray()) {
    if (static_cast<HWND>(w["hwnd"].GetUint64()) != h || !w.HasMember("xid")) continue;
    const std::string command =
        "import -window " + std::to_string(w["xid"].GetUint64()) + " " + folder + "/" + name + ".png";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

// A local address where nothing listens: a port held bound (so that nobody
// else takes it) but not listening, which refuses every connection.
std::string DeadAddress() {
  static int fd = [] {
    int s = net::TcpSocket();
    net::Bind(s, "127.0.0.1", 0);
    return s;
  }();
  return "http://127.0.0.1:" + std::to_string(net::LocalPort(fd));
}

// A local address that takes connections and never answers: a page from
// there stays loading.
std::string SilentAddress() {
  static int fd = [] {
    int s = net::TcpSocket();
    net::Bind(s, "127.0.0.1", 0);
    net::Listen(s);
    return s;
  }();
  return "http://127.0.0.1:" + std::to_string(net::LocalPort(fd));
}

// Every window of this process, by handle, with its class.
std::map<HWND, std::string> AllWindows() {
  std::map<HWND, std::string> out;
  rapidjson::Document d = Ask("{\"op\":\"windows\"}");
  if (!d.IsObject() || !d.HasMember("windows")) return out;
  for (const auto& w : d["windows"].GetArray()) {
    out[static_cast<HWND>(w["hwnd"].GetUint64())] = w["class"].GetString();
  }
  return out;
}

// The classes of the windows there now that were not there before.
std::vector<std::string> WindowsLeftSince(const std::map<HWND, std::string>& before) {
  std::vector<std::string> left;
  for (const auto& [h, cls] : AllWindows()) {
    if (!before.count(h)) left.push_back(cls);
  }
  return left;
}

// Runs code in the page shown, on the window's thread.
void RunInPage(HWND h, const std::string& code) {
  RunOnWindowThread(h, [code] { CCefHandler::GetInstance()->ExecuteJavaScript(code); });
}

// The teacher's click on that exam in the review's list, the next time the
// list loads.
void PickInNextReview(const std::string& exam) {
  ASSERT_EQ(standin_test::Post(TheBench().web.http_url(), "/__control", R"({"review_pick":")" + exam + "\"}",
                               "application/json")
                .status,
            200);
}

// ---- the pages' traces in the stand-in's record ----

// How many lines of the record earlier tests of the program left: a test
// reads only its own, so that it waits for its own pages whatever ran
// before it.
size_t& EarlierRecordLines() {
  static size_t lines = 0;
  return lines;
}

// The lines of the record the running test's pages made.
std::vector<std::string> RecordLinesOfThisTest() {
  std::vector<std::string> lines = TheBench().web.RecordLines();
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(EarlierRecordLines(), lines.size())));
  return lines;
}

struct Trace {
  std::string page;
  std::string call;
  std::string args;
};

std::vector<Trace> Traces(const std::string& page) {
  std::vector<Trace> out;
  for (const std::string& line : RecordLinesOfThisTest()) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (!d.IsObject() || !d.HasMember("path") || std::string(d["path"].GetString()) != "/exam/trace") continue;
    const auto& p = d["params"];
    Trace t{p.HasMember("page") ? p["page"].GetString() : "", p.HasMember("call") ? p["call"].GetString() : "",
            p.HasMember("args") ? p["args"].GetString() : ""};
    if (t.page == page) out.push_back(t);
  }
  return out;
}

int CountTraces(const std::string& page, const std::string& call) {
  int n = 0;
  for (const Trace& t : Traces(page)) n += t.call == call ? 1 : 0;
  return n;
}

bool WaitTraces(const std::string& page, const std::string& call, int count) {
  return testsupport::WaitForPage([&] { return CountTraces(page, call) >= count; });
}

int CountRequests(const std::string& pathPart) {
  int n = 0;
  for (const std::string& line : RecordLinesOfThisTest()) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    if (d.IsObject() && d.HasMember("path") && std::string(d["path"].GetString()).find(pathPart) != std::string::npos) {
      ++n;
    }
  }
  return n;
}

// Runs the window modally on this thread while script drives it from another;
// a script that stops early closes the window so that the test ends.
UINT RunModalWith(const std::function<UINT()>& showModal, HWND h, const std::function<void()>& script) {
  std::atomic<bool> done{false};
  std::thread driver([&] {
    script();
    done = true;
    if (::IsWindow(h)) ::PostMessage(h, WM_CLOSE, 99, 0);
  });
  UINT result = showModal();
  driver.join();
  return result;
}

// Ends what the bench started when the program ends, so that no stand-in
// outlives it (a leftover child would keep the test runner waiting for its
// output).
class BenchEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    Bench& bench = TheBench();
    if (!bench.ready) {
      bench.web.Stop();
      return;
    }
    EndReviewProxy();
    StopAudioThread();
    bench.client.reset();
    bench.web.Stop();
  }
};
const ::testing::Environment* const kBenchEnvironment = ::testing::AddGlobalTestEnvironment(new BenchEnvironment);

class BrowserWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TheBench().ready) GTEST_SKIP() << TheBench().skipReason;
    EarlierRecordLines() = TheBench().web.RecordLines().size();
  }
};

TEST_F(BrowserWindows, PublishShowsItsPageAndFollowsItsHistory) {
  CCefWnd wnd;
  HWND h = wnd.CreateWnd(0);
  ASSERT_NE(h, 0u);
  const UINT result = RunModalWith(
      [&] { return wnd.ShowModal(); }, h,
      [&] {
        // The page came with the teacher and the token, and its loadEnd() closed
        // the overlay.
        ASSERT_TRUE(WaitTraces("publish", "bridge:loadEnd", 1));
        ASSERT_TRUE(WaitTraces("publish", "load", 1));
        for (const Trace& t : Traces("publish")) {
          if (t.call == "load") {
            EXPECT_EQ(t.args, "token");
          }
        }
        ASSERT_TRUE(testsupport::WaitUntil([] { return g_hLoadingWnd.load() == 0; }));
        EXPECT_FALSE(Flag(h, "returnBtn", "enabled"));
        EXPECT_FALSE(Flag(h, "nextBtn", "enabled"));

        // A step inside the page: back becomes possible.
        RunInPage(h, "location.href = location.href + '&step=2';");
        // The second page must have loaded (and defined what the console calls
        // in it) before back is clicked.
        ASSERT_TRUE(WaitTraces("publish", "load", 2));
        // (The buttons follow every load that ends; a click lands once the
        // button is enabled when it arrives.)
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Flag(h, "returnBtn", "enabled") && Click(h, "returnBtn"); }));
        ASSERT_TRUE(WaitTraces("publish", "page:previousPage", 1));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Flag(h, "nextBtn", "enabled"); }));
        EXPECT_FALSE(Flag(h, "returnBtn", "enabled"));
        // The call can reach the page that going back brings before that page is
        // ready, and then it is lost: the teacher would click again.
        const int loadsBeforeRefresh = CountTraces("publish", "load");
        bool refreshed = false;
        for (int i = 0; i < 10 && !refreshed; ++i) {
          EXPECT_TRUE(Click(h, "refreshBtn"));
          refreshed = testsupport::WaitUntil([] { return CountTraces("publish", "page:refresh") >= 1; },
                                             std::chrono::seconds(5));
        }
        ASSERT_TRUE(refreshed);
        // The page reloads once its trace is sent: a pop-up opened before the
        // reload would go with the page it came from.
        ASSERT_TRUE(WaitTraces("publish", "load", loadsBeforeRefresh + 1));

        // A pop-up opens in place. A load of the refreshed page may still be
        // on its way and take the pop-up's place: it is opened again then.
        auto popupShown = [&] {
          bool there = false;
          RunOnWindowThread(h, [&there] {
            there = CCefHandler::GetInstance()->CurrentUrl().find("step=popup") != std::string::npos;
          });
          return there;
        };
        bool inPlace = false;
        for (int i = 0; i < 5 && !inPlace; ++i) {
          const int loads = CountTraces("publish", "load");
          RunInPage(h, "window.open(location.pathname + '?step=popup', '_blank');");
          inPlace = WaitTraces("publish", "load", loads + 1) &&
                    testsupport::WaitUntil(popupShown, std::chrono::seconds(10));
        }
        ASSERT_TRUE(inPlace);
        RunOnWindowThread(h, [] { EXPECT_EQ(CCefHandler::GetInstance()->BrowserCount(), 1u); });
        Screenshot(h, "publish");

        // Minimised to the tray and back by a double click on the icon where
        // the desktop shows status-notifier icons; with none (a bare display)
        // there is no icon and minimising does not hide the window.
        if (ui::StatusNotifierHostPresent()) {
          EXPECT_TRUE(IsNotifyIconShown(h, kTrayIconId));
          EXPECT_TRUE(Click(h, "minBtn"));
          EXPECT_TRUE(testsupport::WaitUntil([&] { return !WindowVisible(h); }));
          ::PostMessage(h, WM_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONDOWN);
          ::PostMessage(h, WM_TRAY_NOTIFY, kTrayIconId, WM_LBUTTONDBLCLK);
          EXPECT_TRUE(testsupport::WaitUntil([&] { return WindowVisible(h); }));
        } else {
          EXPECT_FALSE(IsNotifyIconShown(h, kTrayIconId));
          EXPECT_TRUE(Click(h, "minBtn"));
          EXPECT_TRUE(WindowVisible(h));
          RunOnWindowThread(h, [h] { ::ShowWindow(h, SW_RESTORE); });
        }

        EXPECT_TRUE(Click(h, "closeBtn"));
      });
  EXPECT_EQ(result, 1u);
  EXPECT_FALSE(IsNotifyIconShown(h, kTrayIconId));
  EXPECT_EQ(g_hCefWnd.load(), 0u);
}

// The publish page's buttons trace their call and then leave the page; a
// navigation cancels what its page still has on the way, so each waits
// for its trace. The trace is held by the stand-in: until it is let go the
// page has not left (a probe of the page says so), and then it does. Going
// back and forth is seen through stand-ins of history's calls; a reload by
// the page's unload.
TEST_F(BrowserWindows, ThePublishPageLeavesOnlyOnceItsTraceIsSent) {
  const struct {
    const char* call;
    const char* watch;  // makes __left true when the page starts to leave
  } cases[] = {
      {"previousPage", "history.back = function () { __left = true; trace('left'); };"},
      {"nextPage", "history.forward = function () { __left = true; trace('left'); };"},
      {"refresh", "window.addEventListener('beforeunload', function () { __left = true; });"},
  };
  const std::string stand = TheBench().web.http_url();
  CCefWnd wnd;
  HWND h = wnd.CreateWnd(0);
  ASSERT_NE(h, 0u);
  RunModalWith(
      [&] { return wnd.ShowModal(); }, h,
      [&] {
        ASSERT_TRUE(WaitTraces("publish", "bridge:loadEnd", 1));
        ASSERT_TRUE(WaitTraces("publish", "load", 1));
        for (const auto& c : cases) {
          SCOPED_TRACE(c.call);
          const int loads = CountTraces("publish", "load");
          const int left = CountTraces("publish", "left");
          const int probes = CountTraces("publish", "probe");
          ASSERT_EQ(standin_test::Post(stand, "/__control", R"({"fault":"hold","match":"/exam/trace","count":1})",
                                       "application/json")
                        .status,
                    200);
          RunInPage(h, std::string("window.__left = false; ") + c.watch + " " + c.call + "();");
          ASSERT_TRUE(standin_test::WaitHeld(stand, "/exam/trace"));
          RunInPage(h, "trace('probe', [String(window.__left)]);");
          ASSERT_TRUE(WaitTraces("publish", "probe", probes + 1));
          std::string probed;
          for (const Trace& t : Traces("publish"))
            if (t.call == "probe") probed = t.args;
          EXPECT_EQ(probed, "false") << "the page left before its trace was sent";
          ASSERT_EQ(standin_test::Release(stand, "/exam/trace"), 1);
          if (std::string(c.call) == "refresh") {
            EXPECT_TRUE(WaitTraces("publish", "load", loads + 1)) << "the page did not reload";
          } else {
            EXPECT_TRUE(WaitTraces("publish", "left", left + 1)) << "the page did not leave";
          }
        }
        EXPECT_TRUE(Click(h, "closeBtn"));
      });
}

TEST_F(BrowserWindows, AFailedLoadWarnsAndClosesWithTwo) {
  ::setenv("SITE_PAGE_SITE", DeadAddress().c_str(), 1);
  CCefWnd wnd;
  HWND h = wnd.CreateWnd(0);
  ASSERT_NE(h, 0u);
  const UINT result = RunModalWith(
      [&] { return wnd.ShowModal(); }, h,
      [&] {
        HWND box = 0;
        ASSERT_TRUE(testsupport::WaitForPage([&] { return (box = NewestWindow("CDownloadWnd")) != 0; }));
        EXPECT_NE(Text(box, "msgText").find("网络异常，请重试"), std::string::npos) << Text(box, "msgText");
        EXPECT_TRUE(Click(box, "confirmBtn"));
        testsupport::WaitUntil([&] { return !::IsWindow(h); });
      });
  ::setenv("SITE_PAGE_SITE", TheBench().web.http_url().c_str(), 1);
  EXPECT_EQ(result, 2u);
}

// However a browser window ends, the windows it opened end with it: the
// loading overlay (which only the page's loadEnd() closes otherwise) and the
// review's login situation with its backdrop. Nothing of them is left once
// the window's modal call has returned.
enum class Road { kLoadFails, kClosedWhileLoading, kFailsUnderLoginSituation };

struct RoadCase {
  const char* what;
  bool review;
  Road road;
};

class BrowserWindowRoads : public BrowserWindows, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(BrowserWindowRoads, LeaveNoWindowBehind) {
  const RoadCase& c = GetParam();
  const std::map<HWND, std::string> before = AllWindows();
  const std::string site = c.road == Road::kLoadFails            ? DeadAddress()
                           : c.road == Road::kClosedWhileLoading ? SilentAddress()
                                                                 : TheBench().web.http_url();
  ::setenv("SITE_PAGE_SITE", site.c_str(), 1);
  g_examIdStr = std::string("9001");
  if (c.road == Road::kFailsUnderLoginSituation) PickInNextReview("9001");
  CCefWnd publish;
  CCefConsultWnd review;
  const HWND h = c.review ? review.CreateWnd(0, true) : publish.CreateWnd(0);
  ASSERT_NE(h, 0u);
  const auto answerTheWarning = [] {
    HWND box = 0;
    ASSERT_TRUE(testsupport::WaitForPage([&] { return (box = NewestWindow("CDownloadWnd")) != 0; }));
    EXPECT_NE(Text(box, "msgText").find("网络异常，请重试"), std::string::npos) << Text(box, "msgText");
    EXPECT_TRUE(Click(box, "confirmBtn"));
  };
  const auto drive = [&] {
    switch (c.road) {
      case Road::kLoadFails:
        answerTheWarning();
        break;
      case Road::kClosedWhileLoading:
        ASSERT_TRUE(testsupport::WaitUntil([] { return NewestWindow("CInfoWnd") != 0; }));
        EXPECT_TRUE(Click(h, "closeBtn"));
        break;
      case Road::kFailsUnderLoginSituation: {
        // The review login opened, its situation shown, then a page of the
        // review fails to load.
        ASSERT_TRUE(testsupport::WaitForPage([&] { return Flag(h, "setLoginBtn", "enabled"); }));
        EXPECT_TRUE(Click(h, "setLoginBtn"));
        EXPECT_TRUE(Click(h, "loginSituationBtn"));
        ASSERT_TRUE(testsupport::WaitUntil([] { return NewestWindow("CLoginSituationWnd") != 0; }));
        EXPECT_NE(NewestWindow("CLoginSituationBack"), 0u);
        RunInPage(h, "location.href = '" + DeadAddress() + "/x';");
        answerTheWarning();
        break;
      }
    }
    testsupport::WaitUntil([&] { return !::IsWindow(h); });
  };
  const UINT result = RunModalWith([&] { return c.review ? review.ShowModal() : publish.ShowModal(); }, h, drive);
  ::setenv("SITE_PAGE_SITE", TheBench().web.http_url().c_str(), 1);
  g_examStatus = 0;
  EXPECT_EQ(result, c.road == Road::kClosedWhileLoading ? 1u : 2u);
  EXPECT_EQ(WindowsLeftSince(before), std::vector<std::string>{});
  EXPECT_EQ(g_hLoadingWnd.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, BrowserWindowRoads,
                         ::testing::Values(RoadCase{"PublishFails", false, Road::kLoadFails},
                                           RoadCase{"ReviewFails", true, Road::kLoadFails},
                                           RoadCase{"PublishClosedWhileLoading", false, Road::kClosedWhileLoading},
                                           RoadCase{"ReviewClosedWhileLoading", true, Road::kClosedWhileLoading},
                                           RoadCase{"ReviewFailsUnderItsLoginSituation", true,
                                                    Road::kFailsUnderLoginSituation}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.what); });

TEST_F(BrowserWindows, WithoutOwnerAFailedLoadShowsTheErrorPage) {
  CCefWnd wnd;
  HWND h = wnd.CreateWnd(0);
  ASSERT_NE(h, 0u);
  const UINT result = RunModalWith(
      [&] { return wnd.ShowModal(); }, h,
      [&] {
        ASSERT_TRUE(WaitTraces("publish", "bridge:loadEnd", 1));
        const std::string dead = DeadAddress();
        RunOnWindowThread(h, [dead] {
          CCefHandler::GetInstance()->SetOwnerWnd(0, 0, 0, 0);
          CCefHandler::GetInstance()->ExecuteJavaScript("location.href = '" + dead + "/x?a=1&b=<i>2</i>';");
        });
        // The error page reports its own text to the stand-in.
        const std::string report =
            "fetch('" + TheBench().web.http_url() +
            "/exam/trace?page=error&call=text&args=' + encodeURIComponent(document.body.innerHTML), "
            "{mode: 'no-cors'});";
        ASSERT_TRUE(testsupport::WaitForPage([&] {
          RunInPage(h, report);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          for (const Trace& t : Traces("error")) {
            if (t.args.find("Failed to load URL") != std::string::npos) return true;
          }
          return false;
        }));
        const std::string text = Traces("error").back().args;
        EXPECT_NE(text.find(dead + "/x?a=1&amp;b="), std::string::npos) << text;
        EXPECT_EQ(text.find("<i>"), std::string::npos) << text;
        EXPECT_NE(text.find("(-102)"), std::string::npos) << text;
        EXPECT_TRUE(Click(h, "closeBtn"));
      });
  EXPECT_EQ(result, 1u);
}

std::string AudioFolder() { return GetExeDir() + "/AudioDownload"; }

TEST_F(BrowserWindows, ReviewListsLogsInPlaysAndEndsWithItsProxy) {
  fs::remove_all(AudioFolder());
  fs::remove(TheBench().dir.path() + "/proxy.txt");
  g_examIdStr = std::string("9001");
  // The teacher picks 期中口语考试 in the page's list.
  PickInNextReview("9001");
  HWND h = 0;
  UINT result = 0;
  std::thread observe;
  // The review opened from the exam room: proxy, window, proxy ended.
  std::atomic<HWND> shown{0};
  const std::function<UINT()> run = [&] { return RunReviewWithProxy(0, true, [](UINT closed) { return closed == 1; }); };
  // The window is made inside the call; the driver finds it by its handle.
  const auto drive = [&] {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_hConsultWnd.load() != 0; }));
    h = g_hConsultWnd.load();
    shown = h;
    // The proxy listens on the first free port of 6000-6099.
    EXPECT_GE(g_proxyPort.load(), kProxyFirstPort);
    EXPECT_LE(g_proxyPort.load(), kProxyLastPort);
    const ProcessId proxy = ReviewProxyProcess();
    EXPECT_NE(proxy, 0u);
    std::string record;
    EXPECT_TRUE(testsupport::WaitUntil([&] {
      record = testsupport::ReadFile(TheBench().dir.path() + "/proxy.txt");
      return !record.empty();
    }));
    EXPECT_NE(record.find("args=-H 0.0.0.0 -p " + std::to_string(g_proxyPort.load())), std::string::npos) << record;
    const size_t childAt = record.find("child=");
    const ProcessId child =
        childAt == std::string::npos ? 0 : static_cast<ProcessId>(std::stoul(record.substr(childAt + 6)));

    // checkData('9001') from the exam's page: the list arrived and the bar
    // shows 0 of the class.
    ASSERT_TRUE(testsupport::WaitForPage([&] { return CDatabase::GetInstance()->GetConsultStudentCount("9001") > 0; }));
    const int total = CDatabase::GetInstance()->GetConsultStudentCount("9001");
    EXPECT_TRUE(testsupport::WaitForPage(
        [&] { return Text(h, "loginSituationBtn") == "登录情况（0/" + std::to_string(total) + "）"; }));
    EXPECT_TRUE(testsupport::WaitForPage([&] { return Flag(h, "consultHtl", "visible"); }));
    EXPECT_TRUE(Flag(h, "setLoginBtn", "enabled"));
    EXPECT_FALSE(Flag(h, "consultEndBtn", "enabled"));
    EXPECT_EQ(CountRequests("getStudentList"), 0) << "a call, not a path";

    // The recording was downloaded and played; the page heard of its end.
    EXPECT_TRUE(WaitTraces("review", "page:playEnd", 1));
    EXPECT_TRUE(fs::exists(AudioFolder() + "/9001_7001_12.wav"));
    Screenshot(h, "review");

    // The review login opens: status 2.
    EXPECT_TRUE(Click(h, "setLoginBtn"));
    EXPECT_EQ(g_examStatus.Get(), 2);
    EXPECT_FALSE(Flag(h, "setLoginBtn", "enabled"));

    // A student logs in to the review, as the classroom network reports it.
    StuLoginRecord login;
    login.uid = "7001";
    login.ip = "10.0.0.71";
    m_consultLoginMap.Put(7001, login);
    PostPayload(h, WM_CONSULTWND_CB, ConsultStuLoginCb, std::make_unique<StuLoginRecord>(login));
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return Text(h, "loginSituationBtn") == "登录情况（1/" + std::to_string(total) + "）"; }));

    // The login situation lists the class with the student logged in.
    EXPECT_TRUE(Click(h, "loginSituationBtn"));
    HWND situation = 0;
    EXPECT_TRUE(testsupport::WaitUntil([&] { return (situation = NewestWindow("CLoginSituationWnd")) != 0; }));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Text(situation, "numLab") == std::to_string(total) + "人"; }));
    // The rows come after the count; a busy window may also miss one request.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
      return std::string(ui::HandleAutomationRequest(ControlRequest("get", situation, "situationList"))).find("张一") !=
             std::string::npos;
    }));
    int32_t count = 0;
    auto online = CDatabase::GetInstance()->GetConsultStudentRecords("9001", 1, count);
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0].uid, 7001);
    EXPECT_EQ(online[0].ipStr, "10.0.0.71");
    Screenshot(situation, "login_situation");
    EXPECT_TRUE(Click(situation, "closeBtn"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return NewestWindow("CLoginSituationWnd") == 0; }));

    // A recording that is not there: nothing is played or left, the page
    // still hears the end.
    RunInPage(h, "nextPage();");
    EXPECT_TRUE(WaitTraces("review", "page:playEnd", 2));
    EXPECT_FALSE(fs::exists(AudioFolder() + "/9001_missing_404.wav"));
    EXPECT_FALSE(fs::exists(AudioFolder() + "/9001_missing_404.wav.part"));

    // The review ends: status 8, the page told, the student offline again.
    EXPECT_TRUE(Click(h, "consultEndBtn"));
    EXPECT_EQ(g_examStatus.Get(), 8);
    EXPECT_TRUE(WaitTraces("review", "page:consultEnd", 1));
    online = CDatabase::GetInstance()->GetConsultStudentRecords("9001", 1, count);
    EXPECT_TRUE(online.empty());

    // Closed by the teacher: status 0, the exam forgotten, the proxy and its
    // child ended.
    EXPECT_TRUE(Click(h, "closeBtn"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ReviewProxyProcess() == 0; }));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !IsProcessRunning(proxy); }));
    if (child != 0) {
      EXPECT_TRUE(testsupport::WaitUntil([&] { return !IsProcessRunning(child); }));
    }
  };
  // A driver that stopped early closes the window, so that the test ends.
  std::thread driver([&] {
    drive();
    const HWND left = g_hConsultWnd.load();
    if (left != 0 && ::IsWindow(left)) ::PostMessage(left, WM_CLOSE, 99, 0);
  });
  result = run();
  driver.join();
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(g_examStatus.Get(), 0);
  EXPECT_EQ(g_examIdStr.Get(), "");
  EXPECT_EQ(g_hConsultWnd.load(), 0u);
  (void)observe;
}

// A review the teacher closes without ending it from the exam list (the
// summary of a training that goes on) leaves its proxy to the students; the
// next review replaces it.
TEST_F(BrowserWindows, AReviewClosedOverTheDetailPageKeepsItsProxy) {
  g_examIdStr = std::string("9001");
  std::vector<UINT> asked;
  const auto overDetailPage = [&asked](UINT closed) {
    asked.push_back(closed);
    return false;
  };
  ProcessId proxy = 0;
  std::thread driver([&] {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_hConsultWnd.load() != 0; }));
    const HWND h = g_hConsultWnd.load();
    proxy = ReviewProxyProcess();
    EXPECT_NE(proxy, 0u);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Click(h, "closeBtn"); }));
  });
  const UINT result = RunReviewWithProxy(0, false, overDetailPage);
  driver.join();
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(asked, std::vector<UINT>{1u});
  ASSERT_NE(proxy, 0u);
  EXPECT_EQ(ReviewProxyProcess(), proxy);
  EXPECT_TRUE(IsProcessRunning(proxy));
  // The console's exit (or the next review) ends it.
  EndReviewProxy();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !IsProcessRunning(proxy); }));
}

// A review left running over the detail page, then one whose page cannot
// load: the stale proxy is gone before the new one looks for its port (so
// the new one takes that port back and nobody is sent to the old one), and
// the failed review, though its caller would keep the proxy, ends its own.
TEST_F(BrowserWindows, AReviewWhosePageFailsEndsItsProxyAndTheStaleOne) {
  g_examIdStr = std::string("9001");
  const auto overDetailPage = [](UINT) { return false; };
  ProcessId stale = 0;
  std::thread keep([&] {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_hConsultWnd.load() != 0; }));
    stale = ReviewProxyProcess();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Click(g_hConsultWnd.load(), "closeBtn"); }));
  });
  EXPECT_EQ(RunReviewWithProxy(0, false, overDetailPage), 1u);
  keep.join();
  ASSERT_NE(stale, 0u);
  ASSERT_TRUE(IsProcessRunning(stale));
  const int stalePort = g_proxyPort.load();

  ::setenv("SITE_PAGE_SITE", DeadAddress().c_str(), 1);
  ProcessId failed = 0;
  std::thread fail([&] {
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_hConsultWnd.load() != 0; }));
    failed = ReviewProxyProcess();
    HWND box = 0;
    ASSERT_TRUE(testsupport::WaitForPage([&] { return (box = NewestWindow("CDownloadWnd")) != 0; }));
    EXPECT_NE(Text(box, "msgText").find("网络异常，请重试"), std::string::npos) << Text(box, "msgText");
    EXPECT_TRUE(Click(box, "confirmBtn"));
  });
  const UINT result = RunReviewWithProxy(0, false, overDetailPage);
  fail.join();
  ::setenv("SITE_PAGE_SITE", TheBench().web.http_url().c_str(), 1);
  EXPECT_EQ(result, 2u);
  EXPECT_FALSE(IsProcessRunning(stale));
  EXPECT_EQ(g_proxyPort.load(), stalePort);
  ASSERT_NE(failed, 0u);
  EXPECT_NE(failed, stale);
  EXPECT_EQ(ReviewProxyProcess(), 0u);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !IsProcessRunning(failed); }));
}

TEST_F(BrowserWindows, AHostilePageDownloadsNothing) {
  ::setenv("SITE_PAGE_SITE", (TheBench().web.http_url() + "/exam/hostile").c_str(), 1);
  const int before = CountRequests("school.db");
  CCefConsultWnd wnd;
  HWND h = wnd.CreateWnd(0, false);
  ASSERT_NE(h, 0u);
  const UINT result = RunModalWith([&] { return wnd.ShowModal(); }, h,
                                   [&] {
                                     // Four refused addresses, each answered with playEnd().
                                     EXPECT_TRUE(WaitTraces("hostile", "page:playEnd", 4));
                                     EXPECT_TRUE(Click(h, "closeBtn"));
                                   });
  ::setenv("SITE_PAGE_SITE", TheBench().web.http_url().c_str(), 1);
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(CountRequests("school.db"), before);
  // Nothing of the refused addresses was written, in the folder or above it
  // (the review test may play its own recording in the same folder).
  if (fs::exists(AudioFolder())) {
    for (const auto& entry : fs::directory_iterator(AudioFolder())) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find("school"), std::string::npos) << name;
      EXPECT_EQ(name.find("passwd"), std::string::npos) << name;
    }
  }
  EXPECT_FALSE(fs::exists(GetExeDir() + "/school.db"));
  EXPECT_FALSE(fs::exists(fs::path(GetExeDir()).parent_path() / "school.db"));
}

TEST_F(BrowserWindows, AQuitDuringTheBarUpdateStillEndsTheLoop) {
  CCefConsultWnd wnd;
  HWND h = wnd.CreateWnd(0, false);
  ASSERT_NE(h, 0u);
  // The bar update's own pump meets the quit first.
  ::PostMessage(h, WM_CONSULTWND_CB, PageLoadEndCb, 0);
  ::PostQuitMessage(7);
  wnd.ShowModal();
  MSG msg;
  bool quit = false;
  while (::PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      EXPECT_EQ(msg.wParam, 7u);
      break;
    }
    ::DispatchMessage(&msg);
  }
  EXPECT_TRUE(quit) << "the quit was swallowed";
  if (::IsWindow(h)) ::DestroyWindow(h);
}

}  // namespace
