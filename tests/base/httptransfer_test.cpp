// The blocking transfers against a local web server: what lands in the file,
// what goes on the wire, and how each kind of failure ends.
#include "base/httptransfer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/teacher/remote/support/client.h"
#include "tests/teacher/remote/support/ports.h"
#include "tests/teacher/remote/support/tempdir.h"
#include "tests/teacher/remote/support/testca.h"
#include "tests/teacher/remote/support/web_server.h"
#include "tests/standins/web/client.h"

namespace {

namespace fs = std::filesystem;

// The bytes follow from the index alone, so a test can build the expected content anew: indexes 0
// to 3 give 0, 16, 32 and 49. Zero bytes are among them, so code that stops at a terminator would
// be caught. The pattern repeats every 2048 bytes.
std::string Bytes(size_t n) {
  std::string body(n, '\0');
  for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>((i * 131) >> 3);
  return body;
}

// /file with a length, /chunked without one, /short that promises more than
// it sends, /slow that sends a little at a time for as long as anyone reads,
// /stall that sends a little and then nothing, /moved to /file, /echo that
// answers with the body it got, /fail a 500 with a reply, /endless a body
// without length that never ends, anything else 404.
class FileServer {
 public:
  explicit FileServer(std::string body, const std::string& cert = "", const std::string& key = "")
      : body_(std::move(body)), server_(cert, key) {
    server_.SetHandler([this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); });
  }
  // Runs before the members are destroyed, so a provider of /slow, /stall or /endless still at
  // work gives up at its next call. Without it /stall would go on returning true, and /slow would
  // need at least 262144 pieces, 20 ms apart, to reach the length it announced.
  ~FileServer() { closing_ = true; }

  // Gives plain http even for a server with a certificate; the CA test puts its https addresses
  // together from host() itself.
  std::string url(const std::string& path) const { return "http://" + server_.host() + path; }
  WebServer& server() { return server_; }
  // The fields of the last multipart request, as name -> {file name, content}.
  std::map<std::string, std::pair<std::string, std::string>> LastForm() {
    // Answer fills form_ on a server thread, so the caller gets a copy made under the same lock.
    std::lock_guard<std::mutex> guard(lock_);
    return form_;
  }

 private:
  // Paths are compared whole and the method is not looked at, so a POST to /file gets the file
  // too. The providers are only handed over here and run after this method has returned, while the
  // body is being sent, so they capture this and no reference to a local.
  void Answer(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/file") {
      res.set_content(body_, "application/zip");
    } else if (req.path == "/chunked") {
      res.set_chunked_content_provider("application/zip", [this](size_t offset, httplib::DataSink& sink) {
        // The offset is what has been sent so far: a body of 2 MiB + 17 bytes goes out as 32
        // pieces of 64 KiB and one of 17 bytes. The piece that reaches the end also calls done(),
        // without which the client would wait for more.
        const size_t n = std::min<size_t>(64 * 1024, body_.size() - offset);
        sink.write(body_.data() + offset, n);
        if (offset + n == body_.size()) sink.done();
        return true;
      });
    } else if (req.path == "/short") {
      // The header promises twice the body. The first call, at offset 0, sends the body whole; the
      // second finds the offset at body_.size() and returns false, which ends the reply with half
      // of the promise delivered.
      res.set_content_provider(body_.size() * 2, "application/zip",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= body_.size()) return false;  // gives up half way
                                 sink.write(body_.data(), body_.size());
                                 return true;
                               });
    } else if (req.path == "/slow" || req.path == "/stall") {
      const bool stall = req.path == "/stall";
      res.set_content_provider(size_t{1} << 30, "application/zip",
                               [this, stall](size_t, size_t, httplib::DataSink& sink) {
                                 // Paces /slow at about 200 KB a second at most, so a time-out of
                                 // one second strikes while data still flows. It also keeps /stall
                                 // from spinning.
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 if (closing_) return false;
                                 // The status and headers went out before the first call, so the
                                 // client already knows the 200 and then waits for a body of which
                                 // no byte comes.
                                 if (stall) return true;  // nothing, but still there
                                 // The result of the write is handed on, so a client that hangs up
                                 // ends the provider.
                                 return sink.write(body_.data(), std::min<size_t>(body_.size(), 4096));
                               });
    } else if (req.path == "/endless") {
      // With no call to done() the chunked body gets no last chunk: it ends when the client leaves
      // or the server closes.
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        return !closing_ && sink.write(body_.data(), body_.size());
      });
    } else if (req.path == "/moved") {
      res.set_redirect("/file");
    } else if (req.path == "/echo") {
      res.set_content(req.body, "text/plain");
    } else if (req.path == "/form") {
      std::lock_guard<std::mutex> guard(lock_);
      // Fields of an earlier request must not linger. A name sent twice keeps its last part, and a
      // text field has an empty file name.
      form_.clear();
      for (const auto& [name, part] : req.files) form_[name] = {part.filename, part.content};
      res.set_content("{\"ok\":1}", "application/json");
    } else if (req.path == "/fail") {
      res.status = 500;
      res.set_content("server trouble", "text/plain");
    } else {
      res.status = 404;
      res.set_content("not here", "text/plain");
    }
  }

  const std::string body_;
  // Set by the test's thread and read by the server's threads, hence atomic.
  std::atomic<bool> closing_{false};
  std::mutex lock_;
  std::map<std::string, std::pair<std::string, std::string>> form_;
  // Declared last, so it is built after the members that Answer uses and destroyed before them.
  WebServer server_;
};

// One call of the progress callback. The total is 0 when the reply gives no length.
struct Progress {
  int64_t received;
  int64_t total;
  bool operator==(const Progress&) const = default;
};

TEST(DownloadToFile, EachOutcomeLeavesTheWholeFileOrNothing) {
  // The odd 17 bytes keep the size off any round block, so a lost last piece would show.
  const std::string body = Bytes(2 * 1024 * 1024 + 17);
  FileServer files(body);
  TempDir dir;
  // A stop once requested stays requested, so only one case may take its token from here.
  std::stop_source stopper;
  struct Case {
    const char* name;
    std::string url;
    int code;
    // 0 when no reply came at all. A transfer that breaks off after the headers still carries the
    // 200 it was given.
    long status;
    // Set on the options of the case.
    std::function<void(http::TransferOptions&, std::vector<Progress>&)> setUp;
  };
  // The two time-out cases differ in what runs out: /slow keeps sending but passes the limit on
  // the whole transfer, while /stall sends no body at all and trips the limit on silence. Both end
  // with the same libcurl code.
  const Case cases[] = {
      {"known length", files.url("/file"), CURLE_OK, 200, nullptr},
      {"no length given", files.url("/chunked"), CURLE_OK, 200, nullptr},
      {"server error", files.url("/missing"), CURLE_HTTP_RETURNED_ERROR, 404, nullptr},
      // Downloads follow no redirect: the redirect's own page is not the file.
      {"a redirect", files.url("/moved"), CURLE_HTTP_RETURNED_ERROR, 302, nullptr},
      {"cut off", files.url("/short"), CURLE_PARTIAL_FILE, 200, nullptr},
      {"unreachable", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/file", CURLE_COULDNT_CONNECT, 0,
       nullptr},
      {"stop in the middle", files.url("/slow"), CURLE_ABORTED_BY_CALLBACK, 200,
       [&](http::TransferOptions& o, std::vector<Progress>& seen) {
         o.stop = stopper.get_token();
         o.progress = [&](int64_t received, int64_t total) {
           seen.push_back({received, total});
           // Waits for the first bytes, so that the status has arrived and the stop falls inside
           // the body.
           if (received > 0) stopper.request_stop();
         };
       }},
      {"slower than the time-out", files.url("/slow"), CURLE_OPERATION_TIMEDOUT, 200,
       [](http::TransferOptions& o, std::vector<Progress>&) { o.timeoutSeconds = 1; }},
      {"stalled", files.url("/stall"), CURLE_OPERATION_TIMEDOUT, 200,
       [](http::TransferOptions& o, std::vector<Progress>&) { o.stallSeconds = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Progress> seen;
    http::TransferOptions options;
    options.progress = [&](int64_t received, int64_t total) { seen.push_back({received, total}); };
    // Comes after the default callback is set, because a case may replace it, as the stop case
    // does.
    if (c.setUp) c.setUp(options, seen);
    // Each case has a file name of its own, so what one leaves behind cannot decide the checks of
    // another.
    const std::string path = dir.File(std::string(c.name) + ".zip");
    const http::TransferResult result = http::DownloadToFile(c.url, path, http::Landing::kWhenComplete, options);
    EXPECT_EQ(result.code, c.code) << result.error;
    EXPECT_EQ(result.httpStatus, c.status);
    // True even for the unreachable server: the local file is made before the connection is tried.
    EXPECT_TRUE(result.fileMade);
    EXPECT_EQ(result.error.empty(), c.code == CURLE_OK);
    EXPECT_FALSE(fs::exists(path + ".part"));
    if (c.code == CURLE_OK) {
      EXPECT_EQ(ReadFileBytes(path), body);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().received, static_cast<int64_t>(body.size()));
      // Checks that the count does not fall from one report to the next; equal neighbours pass.
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                                 [](const Progress& a, const Progress& b) { return a.received < b.received; }));
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
}

TEST(DownloadToFile, TheLengthIsToldOnlyWhenTheReplyGivesIt) {
  const std::string body = Bytes(300000);
  FileServer files(body);
  TempDir dir;
  const std::pair<std::string, int64_t> cases[] = {{"/file", static_cast<int64_t>(body.size())}, {"/chunked", 0}};
  for (const auto& [path, total] : cases) {
    std::vector<Progress> seen;
    http::TransferOptions options;
    options.progress = [&](int64_t received, int64_t length) {
      // Reports with nothing received are left out, since they can come before the length is
      // known.
      if (received > 0) seen.push_back({received, length});
    };
    ASSERT_TRUE(http::DownloadToFile(files.url(path), dir.File("f"), http::Landing::kWhenComplete, options).ok());
    ASSERT_FALSE(seen.empty()) << path;
    for (const Progress& p : seen) EXPECT_EQ(p.total, total) << path;
  }
}

TEST(DownloadToFile, FailuresKeepAnEarlierFileOrWhatArrivedAsLanded) {
  const std::string body = Bytes(200000);
  FileServer files(body);
  TempDir dir;

  // Complete only: a failure leaves the file that was there before.
  const std::string earlier = dir.File("earlier.zip");
  // The unnamed stream closes at the end of this statement, so the text is on disk before the
  // download starts.
  std::ofstream(earlier) << "the earlier file";
  EXPECT_FALSE(http::DownloadToFile(files.url("/short"), earlier, http::Landing::kWhenComplete).ok());
  EXPECT_EQ(ReadFileBytes(earlier), "the earlier file");

  // In place: what arrived before the cut stays.
  const std::string inPlace = dir.File("inplace.zip");
  const http::TransferResult cut = http::DownloadToFile(files.url("/short"), inPlace, http::Landing::kInPlace);
  EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
  // /short sends all 200000 bytes and breaks off with 400000 promised, so the file equals the body
  // although the transfer failed.
  EXPECT_EQ(ReadFileBytes(inPlace), body);
  EXPECT_FALSE(fs::exists(inPlace + ".part"));
  EXPECT_TRUE(http::DownloadToFile(files.url("/file"), inPlace, http::Landing::kInPlace).ok());
  // The file already held 200000 bytes, so this also shows that landing in place starts it over
  // and does not append.
  EXPECT_EQ(ReadFileBytes(inPlace), body);

  // A file that cannot be made: nothing is sent.
  const http::TransferResult noFolder =
      http::DownloadToFile(files.url("/file"), dir.File("no/such/folder/a.zip"), http::Landing::kWhenComplete);
  EXPECT_FALSE(noFolder.fileMade);
  EXPECT_EQ(noFolder.code, CURLE_WRITE_ERROR);
  // Two requests for /short and one for /file; the download without a folder added none.
  EXPECT_EQ(files.server().Requests().size(), 3u);
}

TEST(PostBody, SendsTheBodyAsItIsAndKeepsAnyReply) {
  FileServer files("x");
  // Characters that a second encoding would change: %7B would become %257B, and the plus sign and
  // the leading ampersand would be escaped.
  const std::string body = "&answer=%7B%22a%22%3A1%7D&name=a+b";
  const http::TransferResult echoed = http::PostBody(files.url("/echo"), body);
  ASSERT_TRUE(echoed.ok()) << echoed.error;
  EXPECT_EQ(echoed.httpStatus, 200);
  EXPECT_EQ(echoed.reply, body);
  const WebServer::Seen seen = files.server().Requests().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(std::string(httplib::detail::get_header_value(seen.headers, "Content-Type", 0, "")),
            "application/x-www-form-urlencoded");

  // An error status is a reply like any other, not a failed transfer.
  const http::TransferResult failed = http::PostBody(files.url("/fail"), "a=1");
  // Downloads differ here: for them an error status ends as CURLE_HTTP_RETURNED_ERROR.
  EXPECT_TRUE(failed.ok());
  EXPECT_EQ(failed.httpStatus, 500);
  EXPECT_EQ(failed.reply, "server trouble");

  http::TransferOptions limited;
  limited.replyLimit = 4;
  // The echo is cut to "&ans".
  EXPECT_EQ(http::PostBody(files.url("/echo"), body, limited).reply, body.substr(0, 4));
}

// A reply past the limit is dropped, or, when asked, ends the transfer: also
// a body that never ends.
TEST(PostBody, ALongReplyFailsWhenAsked) {
  // A limit of 1000 just fits this body and 999 is one byte short. /endless repeats it, so the
  // fifth copy passes 4096; it is run only with longFails, as dropping the excess would leave no
  // end of the reply to wait for.
  const std::string body = Bytes(1000);
  FileServer files(body);
  struct Case {
    const char* path;
    size_t limit;
    bool longFails;
    int code;  // and when it is CURLE_OK, the reply is the body's first limit bytes
  } cases[] = {
      {"/file", 1000, true, CURLE_OK},
      {"/file", 999, false, CURLE_OK},
      {"/file", 999, true, CURLE_WRITE_ERROR},
      {"/endless", 4096, true, CURLE_WRITE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit) + (c.longFails ? " fails" : " drops"));
    http::TransferOptions options;
    options.replyLimit = c.limit;
    options.longReplyFails = c.longFails;
    const http::TransferResult result = http::PostBody(files.url(c.path), "a=1", options);
    EXPECT_EQ(result.code, c.code) << result.error;
    // Holds for failed transfers too: what was kept before the limit struck stays within it.
    EXPECT_LE(result.reply.size(), c.limit);
    if (c.code == CURLE_OK) {
      EXPECT_EQ(result.reply, body.substr(0, c.limit));
    } else {
      EXPECT_EQ(result.error, "reply longer than " + std::to_string(c.limit) + " bytes");
    }
  }
}

TEST(PostBody, FollowsRedirectsOnlyWhenAskedWithTheReferrer) {
  FileServer files("the file");
  // With default options the redirect itself is the reply.
  EXPECT_EQ(http::PostBody(files.url("/moved"), "a=1").httpStatus, 302);
  http::TransferOptions options;
  options.maxRedirects = 3;
  const http::TransferResult followed = http::PostBody(files.url("/moved"), "a=1", options);
  EXPECT_EQ(followed.httpStatus, 200);
  EXPECT_EQ(followed.reply, "the file");
  const WebServer::Seen last = files.server().Requests().back();
  EXPECT_EQ(last.path, "/file");
  // The referrer is the full address of the page that redirected, not just its host.
  EXPECT_EQ(std::string(httplib::detail::get_header_value(last.headers, "Referer", 0, "")), files.url("/moved"));
}

TEST(PostForm, TextsAndFilesArriveAsFieldsWithTheFilesOwnNames) {
  FileServer files("x");
  TempDir dir;
  const std::string dump = dir.File("crash.dmp");
  const std::string dumpBytes = Bytes(5000);
  std::ofstream(dump, std::ios::binary) << dumpBytes;
  http::Form form;
  // The ampersand and equals sign would split this value in a urlencoded body; as a multipart
  // field it must arrive whole.
  form.texts = {{"version", "3.2.5"}, {"info", "a&b=c"}};
  form.files = {{"dump", dump}};
  const http::TransferResult result = http::PostForm(files.url("/form"), form);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.reply, "{\"ok\":1}");
  const auto fields = files.LastForm();
  using Field = std::pair<std::string, std::string>;
  // The dump was given by its full path but arrives under its last component only. The map sorts
  // by name, so the order of the parts is not checked.
  EXPECT_EQ(fields, (std::map<std::string, Field>{
                        {"dump", {"crash.dmp", dumpBytes}}, {"info", {"", "a&b=c"}}, {"version", {"", "3.2.5"}}}));

  // A file that cannot be read fails the whole form, although its text fields could still be sent.
  form.files = {{"dump", dir.File("missing.dmp")}};
  EXPECT_FALSE(http::PostForm(files.url("/form"), form).ok());
}

// Every kind of transfer checks the peer against the site's CA file: with
// it, against the system's without it, and the host name in any case.
TEST(Transfers, CheckThePeerAgainstTheSitesCa) {
  TestCa ca;
  // In the last case this CA is the one the site names, so the chain is good and the host name
  // alone is wrong.
  TestCa otherName("DNS:elsewhere.example");
  ASSERT_TRUE(ca.ok() && otherName.ok());
  FileServer good("bytes", ca.cert(), ca.key());
  FileServer misnamed("bytes", otherName.cert(), otherName.key());
  TempDir dir;
  const auto https = [](FileServer& server, const std::string& path) {
    return "https://" + server.server().host() + path;
  };
  struct Case {
    const char* name;
    std::string ca;
    FileServer* server;
    bool ok;
  };
  const Case cases[] = {{"trusted", ca.ca(), &good, true},
                        {"the system's CAs only", "", &good, false},
                        {"another host's certificate", otherName.ca(), &misnamed, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the transfers and kept to the end of the pass, so all three kinds run under the
    // same CA setting.
    SiteEnv site({{"ca_file", c.ca}});
    const http::TransferResult results[] = {
        http::DownloadToFile(https(*c.server, "/file"), dir.File("f"), http::Landing::kWhenComplete),
        http::PostBody(https(*c.server, "/echo"), "a=1"),
        http::PostForm(https(*c.server, "/form"), http::Form{{{"a", "1"}}, {}}),
    };
    for (const http::TransferResult& result : results) {
      EXPECT_EQ(result.ok(), c.ok) << result.error;
      if (!c.ok) {
        // libcurl reports an unknown issuer and a wrong host name with the same code.
        EXPECT_EQ(result.code, CURLE_PEER_FAILED_VERIFICATION);
      }
    }
  }
}

// An address of another scheme than http and https, given or reached by a
// redirect, fails every kind of transfer as an unsupported protocol: nothing
// is read from it and nothing lands.
TEST(Transfers, SpeakHttpAndHttpsOnly) {
  TempDir dir;
  // A real, readable file: if the file scheme were allowed, the transfer would succeed and the
  // checks below would fail.
  const std::string secret = dir.File("secret.zip");
  std::ofstream(secret) << "not the peer's to read";
  FileServer files("the file");
  // Nothing listens on this port, so an ftp transfer that was let through would end as a failed
  // connection, not as an unsupported protocol.
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
  standin_test::WebStandin web;
  ASSERT_TRUE(web.Start({}, false, true));
  const std::pair<std::string, std::string> redirects[] = {{"/files/exam/9001", "file://" + secret},
                                                           {"/files/exam/9002", "ftp://" + closed + "/9002.zip"}};
  for (const auto& [path, location] : redirects) {
    const std::string rule = R"({"fault":"redirect","match":")" + path + R"(","location":")" + location + "\"}";
    ASSERT_EQ(standin_test::Post(web.http_url(), "/__control", rule, "application/json").status, 200);
  }
  // The fragment "#.zip" makes an address end like a package while it still names the local file,
  // so the ending must not decide.
  const std::pair<const char*, std::string> cases[] = {
      {"a local file", "file://" + secret},
      {"a local file named as a package", "file://" + secret + "#.zip"},
      {"ftp", "ftp://" + closed + "/pkg.zip"},
      {"dict", "dict://" + files.server().host() + "/d:zip"},
      {"gopher", "gopher://" + files.server().host() + "/1pkg.zip"},
      {"a redirect to a local file", web.http_url() + "/files/exam/9001.zip"},
      {"a redirect to ftp", web.http_url() + "/files/exam/9002.zip"},
  };
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    http::TransferOptions options;
    // Needed for the redirect cases: without following, they would end at the redirect's own
    // status and the second address would not be tried.
    options.maxRedirects = 3;
    // One path serves every pass, which works because no transfer here may leave a file behind.
    const std::string path = dir.File("got.zip");
    const http::TransferResult results[] = {
        http::DownloadToFile(url, path, http::Landing::kWhenComplete, options),
        http::PostBody(url, "a=1", options),
        http::PostForm(url, http::Form{{{"a", "1"}}, {}}, options),
    };
    for (const http::TransferResult& result : results) {
      EXPECT_EQ(result.code, CURLE_UNSUPPORTED_PROTOCOL) << result.error;
      EXPECT_EQ(result.reply, "");
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".part"));
  }
}

}  // namespace
