// The results are libcurl's codes.
#include <curl/curl.h>
#include <glog/logging.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/curlmulti.h"
#include "teacher/foundation/msgcb.h"
#include "tests/support/loglines.h"
#include "tests/support/wait.h"
#include "tests/support/wakeups.h"
#include "tests/teacher/remote/support/burst_server.h"
#include "tests/teacher/remote/support/client.h"
#include "tests/teacher/remote/support/ports.h"
#include "tests/teacher/remote/support/tempdir.h"
#include "tests/teacher/remote/support/testca.h"
#include "tests/teacher/remote/support/web_server.h"

namespace {

using namespace std::chrono_literals;

// Tests the HTTP client CCurlMulti from the making of an address to the delivery of its reply.
// Requests enter through static calls, run on one worker thread and come back as a window message
// or through a callback, each with a record of result, response and the caller's own number.
// ClientRun starts the client with site settings such as the map made here and ends it when it
// goes out of scope. Local servers keep the requests they saw, and a Gate holds answers back where
// a transfer must still be in flight. Since replies arrive on another thread, tests wait for a
// count before they look at them.
std::map<std::string, std::string> PlainSite(const WebServer& server) {
  return {{"web_scheme", "http"}, {"web_host", server.host()}};
}

// A server answer that waits until released (or 20 s passed).
class Gate {
 public:
  // Returns at once when the gate has already been released. The predicate keeps a spurious wakeup
  // from opening it early, and the time limit lets a server handler end even if a test stops
  // before its release.
  void Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    open_.wait_for(guard, 20s, [&] { return released_; });
  }
  void Release() {
    {
      // The flag changes under the lock, so a waiter cannot miss it between its check and its
      // sleep. The notification comes after the unlock, so that woken threads do not run straight
      // into a held mutex.
      std::lock_guard<std::mutex> guard(lock_);
      released_ = true;
    }
    open_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable open_;
  // Guarded by lock_ and not set back, so a gate opens once and stays open for later waiters.
  bool released_ = false;
};

// ---- texts ----------------------------------------------------------------------

TEST(CurlText, EncodingOfAddressesAndOfSingleValues) {
  // The url column is for whole addresses, the value column for one parameter's value. They differ
  // only for = and &, which separate parameters in an address but must be escaped inside a value.
  struct Case {
    std::string text, url, value;
  };
  // A space becomes + and a real + becomes %2B, so the two stay distinguishable after decoding.
  // Other text is escaped byte by byte in UTF-8: 中 is the three bytes E4 B8 AD and gives
  // %E4%B8%AD.
  const Case cases[] = {
      {"abcXYZ019-_./?:~", "abcXYZ019-_./?:~", "abcXYZ019-_./?:~"},
      {"a=b&c", "a=b&c", "a%3Db%26c"},
      {"a b", "a+b", "a+b"},
      {"1+1", "1%2B1", "1%2B1"},
      {"100%", "100%25", "100%25"},
      {"#x", "%23x", "%23x"},
      {"中", "%E4%B8%AD", "%E4%B8%AD"},
      {"{\"a\":[1,2]}", "%7B%22a%22:%5B1%2C2%5D%7D", "%7B%22a%22:%5B1%2C2%5D%7D"},
      {std::string("\x01\x7f", 2), "%01%7F", "%01%7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlEncode(c.text), c.url) << c.text;
    EXPECT_EQ(EncodeQueryValue(c.text), c.value) << c.text;
  }
}

TEST(CurlText, Base64AndUtf8Check) {
  // The lengths cover each kind of padding: one byte over gives ==, two give =, three give none.
  // The bytes FF FE split into the six-bit groups 63, 63 and 56, which is //4=, and also show that
  // bytes above 7F are not sign-extended.
  const std::pair<std::string, std::string> cases[] = {{"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size()), coded);
  }
  // Valid UTF-8 passes through unchanged. Anything else gives an empty text as a whole, not a
  // partly converted one, and the address builders rely on that to refuse a call.
  EXPECT_EQ(AnsiToUtf8("上海 abc"), "上海 abc");
  EXPECT_EQ(AnsiToUtf8("\xC9\xCF\xBA\xA3"), "");  // GBK bytes are not console text
  EXPECT_EQ(AnsiToUtf8("\xE4\xB8"), "");          // cut in the middle of a character
}

TEST(CurlText, SecretsAreMaskedForLogs) {
  // In query text a masked value ends at the next &; in JSON it ends at the closing quote, and an
  // escaped quote does not count as one. Names must match whole: mytoken, tokenize and break
  // contain masked names but keep their values.
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/p?_call=x&_token=abc&b=1", "http://h/p?_call=x&_token=***&b=1"},
      {"a&password=e10adc39&c=2", "a&password=***&c=2"},
      {"{\"user_info\":{\"token\":\"tk5001\",\"uid\":1},\"key_secret\": \"s\\\"x\"}",
       "{\"user_info\":{\"token\":\"***\",\"uid\":1},\"key_secret\": \"***\"}"},
      {"Authorization: Basic OWYwYzI3", "Authorization:***"},
      {"mytoken=keep&tokenize=1", "mytoken=keep&tokenize=1"},
      // the analytics event names its application key
      {"{\"ak\":\"9f0c27d4\",\"dt\":\"evt\",\"break\":\"x\"}", "{\"ak\":\"***\",\"dt\":\"evt\",\"break\":\"x\"}"},
  };
  for (const auto& [text, masked] : cases) {
    EXPECT_EQ(MaskSecrets(text), masked) << text;
  }
}

TEST(CurlUrl, RuleChoosesBetweenCallPathAndFullAddress) {
  // The address builders take scheme and host from the running client's site, so a client is
  // needed although nothing is sent.
  ClientRun client({{"web_scheme", "https"}, {"web_host", "web.example:8443"}});
  const std::string base = "https://web.example:8443/dorozi/api/common?_version=1.4&_call=";
  const std::pair<std::string, std::string> cases[] = {
      {"getExamList&client_type=2", base + "getExamList&client_type=2"},
      {"getCityList&province_id=上海+1%#", base + "getCityList&province_id=%E4%B8%8A%E6%B5%B7%2B1%25%23"},
      {"http://files.example/a b.zip?v=1", "http://files.example/a+b.zip?v=1"},
      {"/dorozi/api/other?x=1", "https://web.example:8443/dorozi/api/other?x=1"},
      // A full HTTPS address stays an address.
      {"https://files.example/p?q=1", "https://files.example/p?q=1"},
      // The scheme is read at the start only, in either case: an address
      // inside a value does not make the call an address.
      {"HTTP://files.example/a.zip", "HTTP://files.example/a.zip"},
      {"Https://files.example/p", "Https://files.example/p"},
      {"getStudentList&next=http://elsewhere.example/x", base + "getStudentList&next=http://elsewhere.example/x"},
      {" http://files.example/a", base + "+http://files.example/a"},
      {"/dorozi/api/other?next=http://x", "https://web.example:8443/dorozi/api/other?next=http://x"},
      {"http:/files.example/a", base + "http:/files.example/a"},
  };
  for (const auto& [arg, url] : cases) {
    EXPECT_EQ(CCurlMulti::BuildUrl(arg), url) << arg;
  }
  // A catalogue call fails whole on a text it cannot convert, as a whole
  // address does; the value is never sent blank.
  EXPECT_EQ(CCurlMulti::BuildCallUrl(WebCall{"loginUser", {{"user_name", "\xC9\xCF"}}}), "");
  // The text form of the same call, with the same GBK bytes, fails in the same way as the
  // structured one.
  EXPECT_EQ(CCurlMulti::BuildUrl("loginUser&user_name=\xC9\xCF"), "");
  EXPECT_EQ(CCurlMulti::BuildCallUrl(WebCall{"loginUser", {{"user_name", "上"}}}),
            base + "loginUser&user_name=%E4%B8%8A");
}

// ---- delivery ---------------------------------------------------------------------
// The window and the sink are made before the client, so that the client,
// whose worker reaches them, goes first.

TEST(CurlDelivery, RepliesReachTheWindowAndTheCallbacks) {
  WebServer server;
  server.SetHandler([](const httplib::Request& req, httplib::Response& res) {
    // One call answers with status 500 and the others echo their name, which ties each reply to
    // its request.
    if (req.get_param_value("_call") == "broken") {
      res.status = 500;
      res.set_content("{\"status\":1}", "application/json");
    } else {
      res.set_content("{\"status\":0,\"data\":\"" + req.get_param_value("_call") + "\"}", "application/json");
    }
  });
  TestWindow window;
  CallbackSink sink;
  ClientRun client(PlainSite(server));

  // The message number, the callback type and the trailing 7 all come back with the reply, as msg,
  // wParam and the record's tag.
  CCurlMulti::asyncGetMsg("getExamList&client_type=2", window.hwnd(), 2025, ExamListCb, 7);
  CCurlMulti::asyncGetMsg("broken", window.hwnd(), 2025, ExamStatusCb, 5);
  CCurlMulti::asyncGetCb("loginUser&school_id=1", sink.Callback(), 4242);

  ASSERT_TRUE(window.WaitFor(2));
  ASSERT_TRUE(sink.WaitFor(1));
  // The two replies may arrive in either order, so they are looked up by type and not by position.
  std::map<WPARAM, TestWindow::Got*> byType;
  for (auto& got : window.got()) byType[got.wParam] = &got;
  // Ends the test before the lookups below, because operator[] would add a null pointer for a type
  // that did not arrive and the next line would dereference it.
  ASSERT_EQ(byType.size(), 2u);

  const auto& list = *byType[ExamListCb];
  EXPECT_EQ(list.msg, 2025u);
  ASSERT_NE(list.record, nullptr);
  EXPECT_EQ(list.record->result, 0);
  EXPECT_EQ(list.record->tag, 7);
  EXPECT_EQ(list.record->response, "{\"status\":0,\"data\":\"getExamList\"}");

  // Any HTTP status is a completed transfer; the body decides.
  const auto& broken = *byType[ExamStatusCb];
  ASSERT_NE(broken.record, nullptr);
  EXPECT_EQ(broken.record->result, 0);
  EXPECT_EQ(broken.record->tag, 5);
  EXPECT_EQ(broken.record->response, "{\"status\":1}");

  EXPECT_EQ(sink.records()[0]->cbData, 4242);
  EXPECT_EQ(sink.records()[0]->result, 0);
  EXPECT_EQ(sink.records()[0]->response, "{\"status\":0,\"data\":\"loginUser\"}");
  // Callbacks run on the client's worker, not on the thread that made the request, so what they
  // touch must be safe to share.
  EXPECT_NE(sink.threads()[0], std::this_thread::get_id());

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& req : seen) {
    EXPECT_EQ(req.path, "/dorozi/api/common");
    EXPECT_EQ(req.params.find("_version")->second, "1.4");
    EXPECT_EQ(req.headers.find("Accept")->second, "application/json");
  }
}

TEST(CurlDelivery, RequestsThatCannotBeMadeStillAnswerWithAnError) {
  // A local port without a listener refuses the connection at once, which keeps this case from
  // waiting for a time-out.
  const int closed = ClosedLoopbackPort();
  TestWindow window;
  CallbackSink sink;
  ClientRun client({{"web_scheme", "http"}, {"web_host", "127.0.0.1:" + std::to_string(closed)}});

  CCurlMulti::asyncGetMsg("", window.hwnd(), 2024, LoginCb, 3);
  CCurlMulti::asyncGetCb("", sink.Callback(), 1);
  CCurlMulti::asynPostCb("", "body", sink.Callback(), 2);
  CCurlMulti::asyncGetCb("getExamList", sink.Callback(), 3);  // nothing listens on the host
  CCurlMulti::asyncCallCb(WebCall{"loginUser", {{"user_name", "\xC9\xCF"}}}, sink.Callback(), 4);  // GBK bytes

  ASSERT_TRUE(window.WaitFor(1));
  ASSERT_TRUE(sink.WaitFor(4));
  ASSERT_NE(window.got()[0].record, nullptr);
  EXPECT_NE(window.got()[0].record->result, 0);
  EXPECT_EQ(window.got()[0].record->tag, 3);
  // Keyed by the number given with each request, since a request refused early may overtake one
  // that first tries to connect.
  std::map<intptr_t, int> results;
  for (auto& record : sink.records()) {
    results[record->cbData] = record->result;
    EXPECT_TRUE(record->response.empty());
  }
  EXPECT_EQ(results[1], CURLE_URL_MALFORMAT);
  EXPECT_EQ(results[2], CURLE_URL_MALFORMAT);
  EXPECT_EQ(results[3], CURLE_COULDNT_CONNECT);
  EXPECT_EQ(results[4], CURLE_URL_MALFORMAT);  // refused before any connection
}

// Only http and https are fetched: redirects to other schemes fail before
// anything is read, and an address of a local file (even one that holds
// "http://") is no address at all but the text of a web call.
TEST(CurlDelivery, OnlyWebAddressesAreFetched) {
  TempDir dir;
  const std::string secret = dir.File("secret.json");
  std::ofstream(secret) << "{\"status\":0,\"data\":\"not the peer's to read\"}";
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  WebServer server;
  // The server itself is allowed; what must fail is the step to which its redirect leads. The ftp
  // target is a closed port, so the unsupported-protocol code checked below shows that no
  // connection was tried.
  server.SetHandler([&](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.path == "/to-file" ? "file://" + secret : "ftp://" + closed + "/x");
  });
  CallbackSink sink;
  ClientRun client(PlainSite(server));
  const std::string urls[] = {"file://" + secret + "?from=http://web.example", "http://" + server.host() + "/to-file",
                              "http://" + server.host() + "/to-ftp"};
  // GET requests are numbered 0 to 2 and POST requests 10 to 12, so the remainder by 10 gives the
  // index of the address: 12 % 10 = 2 is the ftp redirect.
  for (intptr_t i = 0; i < static_cast<intptr_t>(std::size(urls)); ++i) {
    CCurlMulti::asyncGetCb(urls[i], sink.Callback(), i);
    CCurlMulti::asynPostCb(urls[i], "a=1", sink.Callback(), 10 + i);
  }
  ASSERT_TRUE(sink.WaitFor(2 * std::size(urls)));
  for (auto& record : sink.records()) {
    EXPECT_EQ(record->response.find("not the peer's to read"), std::string::npos) << urls[record->cbData % 10];
    // The file address is sent as the text of a web call, so its result depends on the server's
    // answer. For it only the absence of the file's content is checked.
    if (record->cbData % 10 == 0) continue;
    EXPECT_EQ(record->result, CURLE_UNSUPPORTED_PROTOCOL) << urls[record->cbData % 10];
    EXPECT_EQ(record->response, "") << urls[record->cbData % 10];
  }
  // A search with rfind from position 0 matches at the start only, so this asks whether the built
  // address begins with file:.
  EXPECT_EQ(CCurlMulti::BuildUrl(urls[0]).rfind("file:", 0), std::string::npos);
}

TEST(CurlDelivery, TransferTimesOutAfterTenSeconds) {
  WebServer server;
  Gate gate;
  server.SetHandler([&](const httplib::Request&, httplib::Response& res) {
    gate.Wait();
    res.set_content("late", "text/plain");
  });
  CallbackSink sink;
  ClientRun client(PlainSite(server));
  CCurlMulti::asyncGetCb("getExamList", sink.Callback(), 9);
  // The handler holds its answer for up to 20 s, longer than the client's 10 s limit, so the
  // time-out seen here is the client's own. The extra patience allows for a slow machine.
  const bool answered = sink.WaitFor(1, 10s + testsupport::kPatience);
  // Released before the assertion, so that a failure does not leave the handler waiting at the
  // gate.
  gate.Release();
  ASSERT_TRUE(answered);
  EXPECT_EQ(sink.records()[0]->result, CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(sink.records()[0]->response.empty());
}

TEST(CurlDelivery, PostCarriesTheBodyAsGiven) {
  WebServer server;
  CallbackSink sink;
  ClientRun client(PlainSite(server));
  // Characters that an address would need escaped, and one beyond ASCII, show that the body goes
  // out byte for byte.
  const std::string body = "{\"answer\":\"a&b=c 中\"}";
  CCurlMulti::asynPostCb("http://" + server.host() + "/dorozi/api/common?_version=1.4&_call=substuanswer", body,
                         sink.Callback(), 31);
  ASSERT_TRUE(sink.WaitFor(1));
  EXPECT_EQ(sink.records()[0]->result, 0);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].params.find("_call")->second, "substuanswer");
  EXPECT_EQ(seen[0].headers.find("charset")->second, "utf-8");
}

TEST(CurlDelivery, AnalyticsEventCarriesTheSitesCredentials) {
  WebServer server;
  ClientRun client({{"analytics_scheme", "http"},
                    {"analytics_host", server.host()},
                    {"analytics_app_key", "appkey"},
                    {"analytics_app_secret", "appsecret"}});
  // Spaces, brackets, a dollar sign and Chinese text all need escaping in a form, so the
  // comparison with the decoded field below would show any that went wrong.
  const std::string event = "{\"ak\":\"appkey\",\"pr\":{\"$eid\":\"Click [x] times\",\"学校id\":\"1001\"}}";
  CCurlMulti::postZhuge(event, 10, 20);
  // This call takes no callback, so its arrival at the server is the only thing to wait for.
  ASSERT_TRUE(server.WaitForRequests(1));
  auto seen = server.Requests();
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/open/v2/event_statis_srv/upload_event");
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Basic YXBwa2V5OmFwcHNlY3JldA==");  // appkey:appsecret
  EXPECT_EQ(seen[0].body, "data=" + UrlEncode(event));
  // The form decodes back to the event.
  EXPECT_EQ(seen[0].params.find("data")->second, event);
}

TEST(CurlDelivery, AnIdleClientSleepsUntilItsNextRequest) {
  WebServer server;
  server.SetHandler([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  ClientRun client(PlainSite(server));
  // The callback stores its own kernel thread id, which is the worker's. It does so before it
  // raises the counter, so the id is valid once the wait for the first answer ends.
  std::atomic<pid_t> worker{0};
  std::atomic<int> answered{0};
  auto answer = [&](std::unique_ptr<CurlRequest> record) {
    worker = gettid();
    if (record->result == curl_result::kOk) ++answered;
  };
  CCurlMulti::asyncGetCb("getExamList", answer, 1);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return answered == 1; }));
  // Its connection is kept, nothing is in flight: the worker waits for the
  // next request (one switch allowed for its way into that wait).
  EXPECT_LE(testsupport::WakeupsOfThread(worker, 2500ms), 1);
  // A second request must wake the sleeping worker; a worker that had simply stopped would also
  // have shown few wakeups.
  CCurlMulti::asyncGetCb("getExamList", answer, 2);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return answered == 2; }));
}

TEST(CurlDelivery, DestroyFreesPendingRequestsWithoutDelivering) {
  WebServer server;
  Gate gate;
  server.SetHandler([&](const httplib::Request&, httplib::Response& res) {
    gate.Wait();
    res.set_content("{}", "application/json");
  });
  {
    CallbackSink sink;
    ClientRun client(PlainSite(server));
    for (int i = 0; i < 3; ++i) CCurlMulti::asyncGetCb("getExamList", sink.Callback(), i);
    // Once all three requests have reached the server they are in flight and held at the gate, so
    // the stop meets real transfers and not just queued ones.
    ASSERT_TRUE(server.WaitForRequests(3));
    client.Stop();
    // The sink was not called for the dropped requests: their callers get no error either, and the
    // records are freed with the client.
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(CCurlMulti::PendingCount(), 0u);
    EXPECT_FALSE(CCurlMulti::IsRunning());
    // A request after the stop is refused at once, not left in the map.
    CCurlMulti::asyncGetCb("getExamList", sink.Callback(), 9);
    EXPECT_EQ(CCurlMulti::PendingCount(), 0u);
  }
  // Opened only after the client is gone, so no answer could have come in before the checks; it
  // also spares the handlers their full 20 s.
  gate.Release();
}

TEST(CurlDelivery, TheClientsEndWaitsForACallbackThatRunsAndRefusesWhatComesAfter) {
  WebServer server;
  // Held by pointer so that another thread can end the client while this one watches.
  auto client = std::make_unique<ClientRun>(PlainSite(server));
  Gate gate;
  std::atomic<bool> inCallback{false};
  std::atomic<bool> callbackDone{false};
  std::atomic<bool> laterRequestAnswered{false};
  CCurlMulti::asyncGetCb(
      "getExamList",
      [&](std::unique_ptr<CurlRequest>) {
        inCallback = true;
        gate.Wait();
        // A request made while the client stops is refused, not lost in it.
        CCurlMulti::asyncGetCb(
            "getExamList", [&](std::unique_ptr<CurlRequest>) { laterRequestAnswered = true; }, 2);
        callbackDone = true;
      },
      1);
  // Polls for at most 3000 times 10 ms, which is 30 s, until the worker is known to be inside the
  // callback.
  for (int i = 0; i < 3000 && !inCallback.load(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(inCallback.load());
  std::atomic<bool> ended{false};
  // Ending the client blocks until the running callback returns. On this thread it would never get
  // to the release below, so it runs on one of its own.
  std::thread stopper([&] {
    client.reset();
    ended = true;
  });
  // The client stops taking requests before it waits for its worker. Only after that point may the
  // gate open, or the request made inside the callback could still be accepted.
  for (int i = 0; i < 3000 && CCurlMulti::IsRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(CCurlMulti::IsRunning());  // no new request reaches it any more
  EXPECT_FALSE(ended.load());             // but its worker is still in the callback
  gate.Release();
  stopper.join();
  EXPECT_TRUE(callbackDone.load());
  // A refused request does not have its callback called, unlike one that fails for a bad address
  // or a closed port.
  EXPECT_FALSE(laterRequestAnswered.load());
}

TEST(CurlDelivery, ConcurrentRequestsAreEachAnsweredOnce) {
  BurstServer server;
  CallbackSink sink;
  ClientRun client({{"web_scheme", "http"}, {"web_host", server.host()}});
  // Enough for the callers to interleave. Every request must end within the
  // client's own time-out of a request (10 s): hundreds of them at once on a
  // busy machine under the thread sanitizer outlast it.
  constexpr int kThreads = 4;
  constexpr int kEach = 12;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop variable changes while the callers
    // run.
    callers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each request its own number from 0 to 47: caller 2 at its request 5 has 2 * 12 + 5
        // = 29.
        const int id = t * kEach + i;
        CCurlMulti::asyncGetCb("echo&id=" + std::to_string(id), sink.Callback(), id);
      }
    });
  }
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(sink.WaitFor(kThreads * kEach, 30s));
  std::set<intptr_t> ids;
  for (auto& record : sink.records()) {
    EXPECT_EQ(record->result, 0);
    // The server sends the id back as text, so a reply handed to the wrong request would show
    // here.
    EXPECT_EQ(record->response, std::to_string(record->cbData));
    ids.insert(record->cbData);
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
  // Every reply came through the one worker thread.
  EXPECT_EQ(std::set<std::thread::id>(sink.threads().begin(), sink.threads().end()).size(), 1u);
  // Leaves time for a second answer to the same request to turn up; the count must still be 48
  // afterwards.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sink.Count(), static_cast<size_t>(kThreads * kEach));
}

TEST(CurlDelivery, ReplyToAWindowThatIsGoneIsFreed) {
  WebServer server;
  ClientRun client(PlainSite(server));
  HWND gone = 0;
  {
    TestWindow window;
    // The handle outlives its window on purpose: the block ends and destroys the window before any
    // request names it.
    gone = window.hwnd();
  }
  // Taken before the requests, so that any payload still alive at the end shows up as a
  // difference.
  const size_t before = win_payload::LiveCount();
  // A window that does exist gets the second reply, which shows that the worker goes on after a
  // reply it could not deliver.
  TestWindow witness;
  CCurlMulti::asyncGetMsg("getExamList", gone, 2025, ExamListCb, 0);
  CCurlMulti::asyncGetMsg("getExamList", witness.hwnd(), 2025, ExamListCb, 0);
  ASSERT_TRUE(witness.WaitFor(1));
  ASSERT_TRUE(server.WaitForRequests(2));
  // Stopped by hand because the witness was made after the client and would otherwise be destroyed
  // before it.
  client.Stop();  // both replies are through the worker now
  EXPECT_EQ(win_payload::LiveCount(), before);
}

// ---- TLS ------------------------------------------------------------------------------

TEST(CurlTls, CertificateAndHostNameAreVerifiedAgainstTheSitesCa) {
  TestCa ca;
  ASSERT_TRUE(ca.ok());
  TestCa elsewhere("DNS:elsewhere.test");
  ASSERT_TRUE(elsewhere.ok());
  WebServer server(ca.cert(), ca.key());
  WebServer misnamed(elsewhere.cert(), elsewhere.key());

  struct Case {
    const char* name;
    std::string host, caFile;
    int result;
  };
  // Each failing case breaks one condition only. The misnamed server is checked against the CA
  // that did sign its certificate, so only the host name can be the reason for the refusal.
  const Case cases[] = {
      {"test CA given", server.host(), ca.ca(), CURLE_OK},
      {"no CA given", server.host(), "", CURLE_PEER_FAILED_VERIFICATION},
      {"certificate for another name", misnamed.host(), elsewhere.ca(), CURLE_PEER_FAILED_VERIFICATION},
  };
  // The client gives a connection with its handshake 5 s. On a machine
  // taken by other work (or under the thread sanitizer) the handshake can
  // take longer; a time-out says nothing of the verification, so such a
  // request is made again, a few times at most.
  for (const auto& c : cases) {
    // Starts as a time-out so that the loop is entered. Any other result ends it, and four
    // time-outs in a row leave this value to fail the check below.
    int result = CURLE_OPERATION_TIMEDOUT;
    for (int attempt = 0; attempt < 4 && result == CURLE_OPERATION_TIMEDOUT; ++attempt) {
      CallbackSink sink;
      // Each attempt has a fresh client and sink, so no connection or late reply carries over from
      // the one before.
      ClientRun client({{"web_scheme", "https"}, {"web_host", c.host}, {"ca_file", c.caFile}});
      CCurlMulti::asyncGetCb("getExamList", sink.Callback(), 0);
      ASSERT_TRUE(sink.WaitFor(1)) << c.name;
      result = sink.records()[0]->result;
    }
    EXPECT_EQ(result, c.result) << c.name;
  }
}

// ---- logs ------------------------------------------------------------------------------

TEST(CurlLog, SecretsNeverReachTheLog) {
  WebServer server;
  server.SetHandler([](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "{\"status\":0,\"data\":{\"user_info\":{\"token\":\"tk-reply-secret\"},"
        "\"key_secret\":\"ks-reply-secret\"}}",
        "application/json");
  });
  auto site = PlainSite(server);
  site["analytics_scheme"] = "http";
  site["analytics_host"] = server.host();
  site["analytics_app_secret"] = "analytics-secret";
  testsupport::LogLines log;
  // The verbosity is global to the process, so it is put back for the tests that follow.
  const int verbosity = FLAGS_v;
  FLAGS_v = 1;  // the trace lines too
  {
    CallbackSink sink;
    ClientRun client(site);
    WebCall call;
    call.name = "loginuser";
    // The secrets take different ways in: the fields of a structured call, the text of a call, a
    // posted body, the server's reply and the analytics credentials. Each has its own text, so a
    // failure names the way that leaked.
    call.Add("user_name", "t1").Add("password", "eef28505f2f3566b5f7845a894ceea72").Add("_token", "tk-sent-secret");
    CCurlMulti::asyncCallCb(call, sink.Callback(), 0);
    CCurlMulti::asyncGetCb("getExamList&_token=tk-text-secret", sink.Callback(), 0);
    CCurlMulti::asynPostCb("http://" + server.host() + "/x", "_token=tk-body-secret&a=1", sink.Callback(), 0);
    ASSERT_TRUE(sink.WaitFor(3));
    CCurlMulti::postZhuge("{}", 10, 20);
    // Counts three answered calls and the analytics event, which reports to no callback and can
    // only be seen at the server.
    ASSERT_TRUE(server.WaitForRequests(4));
  }
  FLAGS_v = verbosity;
  std::string text;
  // Read after the block above has ended the client, so lines written by its worker up to the stop
  // are included.
  for (const std::string& line : log.Lines()) text.append(line).append("\n");
  // These lines must be found first: with an empty log the searches for secrets below would
  // succeed without proving anything.
  EXPECT_NE(text.find("CCurlMulti::asyncGet"), std::string::npos);  // the lines are there
  EXPECT_NE(text.find("asyncGet::oldUrl= "), std::string::npos);
  EXPECT_NE(text.find("asynPost::oldUrl= "), std::string::npos);
  for (const char* secret : {"eef28505f2f3566b5f7845a894ceea72", "tk-sent-secret", "tk-text-secret", "tk-body-secret",
                             "tk-reply-secret", "ks-reply-secret", "analytics-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // Nor the Base64 form of the analytics credentials.
  const std::string pair = "9f0c27d4e815b3a6c7e02f49d1b8a563:analytics-secret";
  // The encoded pair needs a search of its own, as Base64 hides the plain secret from the loop
  // above and can be turned back by anyone who reads the log.
  EXPECT_EQ(text.find(Base64Encode(reinterpret_cast<const unsigned char*>(pair.data()), pair.size())),
            std::string::npos);
}

}  // namespace
