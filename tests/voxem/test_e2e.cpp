// The exported interface end to end against the cloud stand-in: results,
// errors, time-outs, network failures, cancel and delete, several engines,
// and the choice of the fastest listed server.
#include "voxem/src/sdk/voxem.h"
#include "voxem_test_util.h"

#include <cjson/cJSON.h>
#include <regex>

namespace {

const char *kAppKey = "3141592653589793";
const char *kSecret = "fedcba9876543210fedcba9876543210";

std::string request(const std::string &ref_text, const std::string &extra = "") {
  return "{\"coreProvideType\":\"cloud\",\"app\":{\"userId\":\"examClient\"}," + extra +
         "\"audio\":{\"audioType\":\"wav\",\"sampleRate\":16000,\"channel\":1,\"sampleBytes\":2},"
         "\"request\":{\"coreType\":\"en.sent.score\",\"refText\":\"" +
         ref_text + "\",\"attachAudioUrl\":1}}";
}

struct VoxemE2E : ::testing::Test {
  vt::Standin standin;
  vt::TempDir dir;
  std::string wav = vt::wav_bytes(vt::tone(16000, 1.0), 16000);

  void SetUp() override {
    if (vt::Standin::program().empty()) GTEST_SKIP() << "the cloud stand-in is not built";
    setenv("SITE_VOXEM_DEVICE_ID_FILE", dir.file("device-id").c_str(), 1);
  }
  void start_standin(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port", "0", "--app-key", kAppKey, "--secret-key", kSecret};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(standin.start(args));
  }
  std::string config(int server_timeout = 10, const std::string &server = "", const std::string &list = "",
                     const std::string &log = "", int connect_timeout = 5) {
    std::string cfg = std::string("{\"appKey\":\"") + kAppKey + "\",\"secretKey\":\"" + kSecret + "\",";
    if (!log.empty()) cfg += "\"sdkLog\":{\"enable\":1,\"output\":\"" + log + "\"},";
    return cfg + "\"cloud\":{\"enable\":1,\"serverTimeout\":" + std::to_string(server_timeout) +
           ",\"connectTimeout\":" + std::to_string(connect_timeout) + ",\"server\":\"" +
           (server.empty() ? standin.ws_url() : server) + "\",\"serverList\":\"" + list + "\"}}";
  }
  void feed_wav(struct voxem *h) {
    for (size_t off = 0; off < wav.size(); off += 1024)
      voxem_feed(h, wav.data() + off, static_cast<int>(std::min<size_t>(1024, wav.size() - off)));
  }
};

cJSON *parse(const std::string &s) { return cJSON_Parse(s.c_str()); }

TEST_F(VoxemE2E, FinalResultArrivesThroughTheCallback) {
  start_standin();
  struct voxem *h = voxem_new(config(10, "", standin.list_url()).c_str());
  ASSERT_NE(h, nullptr);
  vt::Collector col;
  char id[64];
  ASSERT_EQ(voxem_start(h, request("good morning everyone").c_str(), id, vt::Collector::callback, &col), 0);
  EXPECT_TRUE(std::regex_match(std::string(id), std::regex("[0-9a-f]{24}")));
  feed_wav(h);
  EXPECT_EQ(voxem_stop(h), 0);
  auto results = col.wait(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].type, 1);
  EXPECT_EQ(results[0].id, id);
  cJSON *root = parse(results[0].message);
  ASSERT_NE(root, nullptr) << results[0].message;
  EXPECT_EQ(cJSON_GetObjectItem(root, "errId"), nullptr) << results[0].message;
  EXPECT_STREQ(cJSON_GetObjectItem(root, "tokenId")->valuestring, id);
  const cJSON *overall = cJSON_GetObjectItem(cJSON_GetObjectItem(root, "result"), "overall");
  ASSERT_TRUE(cJSON_IsNumber(overall)) << results[0].message;
  cJSON_Delete(root);
  // stray calls after the end of the evaluation change nothing
  voxem_feed(h, "\0\0", 2);
  voxem_stop(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(col.snapshot().size(), 1u);
  EXPECT_EQ(voxem_delete(h), 0);
}

TEST_F(VoxemE2E, LogHoldsNeitherTheKeyNorTheSecret) {
  // the service's results name the application; the library's log must not
  start_standin();
  std::string log = dir.file("sdk.log");
  struct voxem *h = voxem_new(config(10, "", "", log).c_str());
  ASSERT_NE(h, nullptr);
  vt::Collector col;
  char id[64];
  voxem_start(h, request("good morning standin:mode=partial standin:partial_every_ms=300").c_str(), id,
              vt::Collector::callback, &col);
  feed_wav(h);
  voxem_stop(h);
  ASSERT_TRUE(col.wait_for_text("\"eof\":1"));
  EXPECT_NE(col.snapshot().back().message.find(kAppKey), std::string::npos)
      << "the stand-in no longer echoes the application; this test shows nothing";
  EXPECT_EQ(voxem_delete(h), 0);
  std::string text = vt::read_all(log);
  EXPECT_NE(text.find(" decode data:"), std::string::npos) << text;
  EXPECT_NE(text.find("\"overall\""), std::string::npos);
  EXPECT_EQ(text.find(kAppKey), std::string::npos);
  EXPECT_EQ(text.find(kSecret), std::string::npos);
}

TEST_F(VoxemE2E, ScoringProcessConfigurationWithHostsFromTheSettings) {
  start_standin();
  setenv("SITE_VOXEM_SERVER_LIST", standin.list_url().c_str(), 1);
  setenv("SITE_VOXEM_SERVER", "ws://127.0.0.1:1/", 1);  // down: the list's server is chosen
  std::string cfg = std::string("{\"appKey\":\"") + kAppKey + "\",\"secretKey\":\"" + kSecret +
                    "\",\"cloud\":{\"enable\":1,\"serverTimeout\":10}}";
  struct voxem *h = voxem_new(cfg.c_str());
  unsetenv("SITE_VOXEM_SERVER_LIST");
  unsetenv("SITE_VOXEM_SERVER");
  ASSERT_NE(h, nullptr);
  vt::Collector col;
  char id[64];
  voxem_start(h, request("good morning").c_str(), id, vt::Collector::callback, &col);
  feed_wav(h);
  voxem_stop(h);
  ASSERT_TRUE(col.wait_for_text("\"overall\""));
  EXPECT_EQ(voxem_delete(h), 0);
}

TEST_F(VoxemE2E, GivenTokenIdIsUsedAndCutToItsField) {
  start_standin();
  struct voxem *h = voxem_new(config().c_str());
  ASSERT_NE(h, nullptr);
  vt::Collector col;
  std::string longid(100, 't');
  std::string req = request("hello", "");
  req.replace(req.find("\"attachAudioUrl\""), 0, "\"tokenId\":\"" + longid + "\",");
  char id[64];
  ASSERT_EQ(voxem_start(h, req.c_str(), id, vt::Collector::callback, &col), 0);
  EXPECT_EQ(std::string(id), longid.substr(0, 63));
  // ids made by the library count up by one
  char a[64], b[64];
  voxem_start(h, request("x").c_str(), a, vt::Collector::callback, &col);
  voxem_start(h, request("x").c_str(), b, vt::Collector::callback, &col);
  EXPECT_EQ(std::stoul(std::string(b).substr(18), nullptr, 16), std::stoul(std::string(a).substr(18), nullptr, 16) + 1);
  feed_wav(h);
  voxem_stop(h);
  auto results = col.wait(1);
  ASSERT_GE(results.size(), 1u);
  EXPECT_EQ(results.back().id, b);  // the last start restarted the evaluation
  EXPECT_EQ(voxem_delete(h), 0);
}

TEST_F(VoxemE2E, ServiceErrorAndSilence) {
  start_standin();
  struct voxem *h = voxem_new(config(1).c_str());
  ASSERT_NE(h, nullptr);
  vt::Collector col;
  char id[64];
  voxem_start(h, request("hello standin:mode=error standin:error_id=40092").c_str(), id, vt::Collector::callback, &col);
  feed_wav(h);
  voxem_stop(h);
  ASSERT_TRUE(col.wait_for_text("40092"));

  // no answer within serverTimeout: 20013 with the id, then the next start reconnects
  voxem_start(h, request("hello standin:mode=silence").c_str(), id, vt::Collector::callback, &col);
  feed_wav(h);
  voxem_stop(h);
  ASSERT_TRUE(col.wait_for_text("Server timeout."));
  auto results = col.snapshot();
  EXPECT_EQ(results[1].message, std::string("{\"errId\": 20013, \"error\": \"Server timeout.\", \"appKey\": \"") +
                                    kAppKey + "\", \"tokenId\": \"" + id + "\"}");
  voxem_start(h, request("hello again").c_str(), id, vt::Collector::callback, &col);
  feed_wav(h);
  voxem_stop(h);
  auto after = col.wait(3);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(after[2].message.find("\"overall\""), std::string::npos) << after[2].message;
  EXPECT_EQ(voxem_delete(h), 0);
}

TEST_F(VoxemE2E, PartialResultsAndAnUnaskedPongBeforeTheFinal) {
  start_standin();
  struct voxem *h = voxem_new(config(10).c_str());
  ASSERT_NE(h, nullptr);
  struct Case {
    const char *words;
    bool partials;
  } cases[] = {{"one two three standin:mode=partial standin:partial_every_ms=200", true},
               {"one two three standin:mode=pong", false}};
  for (const Case &c : cases) {
    vt::Collector col;
    char id[64];
    voxem_start(h, request(c.words).c_str(), id, vt::Collector::callback, &col);
    feed_wav(h);
    voxem_stop(h);
    ASSERT_TRUE(col.wait_for_text("\"eof\":1")) << c.words;
    auto results = col.snapshot();
    size_t partials = 0;
    for (size_t i = 0; i + 1 < results.size(); i++)
      partials += results[i].type == 1 && results[i].message.find("\"eof\":0") != std::string::npos;
    EXPECT_EQ(partials > 0, c.partials) << c.words;
    EXPECT_EQ(results.back().id, id);
    for (const auto &r : results) EXPECT_EQ(r.type, 1) << c.words;  // the pong is never handed on
  }
  EXPECT_EQ(voxem_delete(h), 0);
}

// The shapes the service's answer may take, and frames that are no result
// after the stop: each evaluation ends in one text of type 1 (the final
// result, or the time-out when the service falls silent after a sign of
// life), a ping or binary frame coming before it as its payload, deciphered,
// in binary pieces ended by an empty one.
TEST_F(VoxemE2E, EveryShapeOfTheServicesAnswerEndsInOneFinalResult) {
  start_standin();
  struct voxem *h = voxem_new(config(2).c_str());
  ASSERT_NE(h, nullptr);
  const std::string ping = "standin", binary("\0\1binary\377\376", 10);
  struct Case {
    const char *words;
    std::string interlude;  // the payload handed on before the end, "" for none
    const char *end;        // a text of the last callback
  } cases[] = {{"one two standin:eof=1", "", "\"result\""},
               {"one two standin:eof=true", "", "\"result\""},
               {"one two standin:eof=1.0", "", "\"result\""},
               {"one two standin:interlude=ping", ping, "\"result\""},
               {"one two standin:interlude=binary", binary, "\"result\""},
               {"one two standin:mode=silence standin:interlude=ping", ping, "Server timeout."},
               {"one two standin:mode=silence standin:interlude=binary", binary, "Server timeout."}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    vt::Collector col;
    char id[64];
    ASSERT_EQ(voxem_start(h, request(c.words).c_str(), id, vt::Collector::callback, &col), 0);
    feed_wav(h);
    voxem_stop(h);
    ASSERT_TRUE(col.wait_for_text(c.end));
    auto results = col.snapshot();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().type, 1);
    EXPECT_EQ(results.back().id, id);
    std::string pieces;
    size_t binaries = 0, ends = 0;
    for (size_t i = 0; i + 1 < results.size(); i++) {
      EXPECT_EQ(results[i].type, 2) << results[i].message;
      binaries++;
      ends += results[i].message.empty();
      pieces += results[i].message;
    }
    EXPECT_EQ(pieces, c.interlude);
    EXPECT_EQ(binaries, c.interlude.empty() ? 0u : 2u);
    EXPECT_EQ(ends, c.interlude.empty() ? 0u : 1u);
    if (!c.interlude.empty()) {
      EXPECT_TRUE(results[results.size() - 2].message.empty());
    }
  }
  // the engine is free for the next evaluation
  vt::Collector col;
  char id[64];
  ASSERT_EQ(voxem_start(h, request("good morning").c_str(), id, vt::Collector::callback, &col), 0);
  feed_wav(h);
  voxem_stop(h);
  EXPECT_TRUE(col.wait_for_text("\"result\""));
  EXPECT_EQ(voxem_delete(h), 0);
}

TEST_F(VoxemE2E, NetworkFailureDropsTheQueuedFeedsButKeepsTheNextStart) {
  start_standin();
  struct voxem *h = voxem_new(config(10).c_str());
  ASSERT_NE(h, nullptr);
  vt::Collector col;
  char first[64], second[64];
  voxem_start(h, request("one standin:mode=close standin:close_at=audio").c_str(), first, vt::Collector::callback,
              &col);
  feed_wav(h);
  feed_wav(h);
  voxem_stop(h);
  voxem_start(h, request("two").c_str(), second, vt::Collector::callback, &col);
  feed_wav(h);
  voxem_stop(h);
  auto results = col.wait(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].message,
            std::string("{\"errId\": 20009, \"error\": \"Network abnormal.\", \"tokenId\": \"") + first + "\" }");
  EXPECT_EQ(results[1].id, second);
  EXPECT_NE(results[1].message.find("\"overall\""), std::string::npos) << results[1].message;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto &r : col.snapshot()) EXPECT_EQ(r.message.find("20010"), std::string::npos) << r.message;
  EXPECT_EQ(voxem_delete(h), 0);
}

// A server that takes the TCP connection and answers every upgrade request
// with a fixed reply, then keeps the connection open and silent.
struct FixedReplyServer {
  int port = 0;
  int fd = vt::listen_any(&port);
  std::string reply;
  std::atomic<bool> stop{false};
  std::thread thread;

  explicit FixedReplyServer(std::string r) : reply(std::move(r)), thread([this] { run(); }) {}
  ~FixedReplyServer() {
    stop = true;
    shutdown(fd, SHUT_RDWR);
    thread.join();
    close(fd);
  }
  void run() {
    std::vector<int> peers;
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0 || stop) continue;
      int peer = accept(fd, nullptr, nullptr);
      if (peer < 0) continue;
      peers.push_back(peer);
      std::string request;
      char c;
      while (request.find("\r\n\r\n") == std::string::npos && vt::read_exact(peer, &c, 1)) request += c;
      if (send(peer, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) continue;
    }
    for (int peer : peers) close(peer);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port) + "/"; }
};

TEST_F(VoxemE2E, UpgradeReplyWithoutStatusOrAcceptIsANetworkError) {
  struct Case {
    std::string reply;
    const char *logged;
  } cases[] = {
      {"garbage\r\n\r\n", " handshake refused, no status line: garbage\n"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       " handshake refused, no Sec-WebSocket-Accept\n"},
  };
  for (const Case &c : cases) {
    FixedReplyServer server(c.reply);
    std::string log = dir.file("sdk.log");
    std::filesystem::remove(log);
    struct voxem *h = voxem_new(config(3, server.url(), "", log).c_str());
    ASSERT_NE(h, nullptr);
    vt::Collector col;
    char id[64];
    voxem_start(h, request("hello").c_str(), id, vt::Collector::callback, &col);
    feed_wav(h);
    voxem_stop(h);
    auto results = col.wait(1, 30000);
    ASSERT_EQ(results.size(), 1u) << c.reply;
    EXPECT_EQ(results[0].message,
              std::string("{\"errId\": 20009, \"error\": \"Network abnormal.\", \"tokenId\": \"") + id + "\" }")
        << c.reply;
    EXPECT_EQ(voxem_delete(h), 0);
    std::string text = vt::read_all(log);
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
  }
}

TEST_F(VoxemE2E, ConfigurationAndCallOrderErrors) {
  EXPECT_EQ(voxem_new(nullptr), nullptr);
  EXPECT_EQ(voxem_new("not json"), nullptr);
  EXPECT_EQ(voxem_new("{\"cloud\":{\"serverList\":\"\",\"server\":\"no-slash\"}}"), nullptr);
  char id[64];
  EXPECT_EQ(voxem_start(nullptr, "{}", id, nullptr, nullptr), -1);
  EXPECT_EQ(voxem_feed(nullptr, "x", 1), -1);
  EXPECT_EQ(voxem_stop(nullptr), -1);
  EXPECT_EQ(voxem_cancel(nullptr), -1);
  EXPECT_EQ(voxem_delete(nullptr), -1);

  struct voxem *h = voxem_new("{\"appKey\":\"ak\",\"secretKey\":\"sk\"}");  // no cloud member
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(voxem_start(h, "{}", nullptr, nullptr, nullptr), -1);
  vt::Collector col;
  EXPECT_EQ(voxem_feed(h, "x", 0), 0);
  // feed before any start: one wrong-order error, then silence until a start
  voxem_feed(h, "abcd", 4);
  voxem_feed(h, "abcd", 4);
  voxem_stop(h);
  voxem_start(h, "{\"request\":{\"coreType\":\"en.sent.score\"}}", id, vt::Collector::callback, &col);
  auto results = col.wait(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].message,
            std::string("{\"errId\": 20012, \"error\": \"no cloud configure!\", \"appKey\": \"ak\", \"tokenId\": \"") +
                id + "\" }");
  voxem_start(h, "{not json", id, vt::Collector::callback, &col);
  results = col.wait(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].message, std::string("{\"errId\": 20000, \"error\": \"param must be json format.\", "
                                            "\"appKey\": \"ak\", \"tokenId\": \"") +
                                    id + "\" }");
  EXPECT_EQ(voxem_delete(h), 0);

  // the wrong-order error goes to the callback of the latest start
  struct voxem *h2 = voxem_new("{\"appKey\":\"ak\"}");
  vt::Collector col2;
  voxem_start(h2, "{\"request\":{\"coreType\":\"x\"}}", id, vt::Collector::callback, &col2);
  voxem_stop(h2);
  voxem_feed(h2, "abcd", 4);  // feed after the start's 20012 is ignored
  results = col2.wait(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(col2.snapshot().size(), 1u);
  EXPECT_EQ(voxem_delete(h2), 0);
}

TEST_F(VoxemE2E, WrongOrderInsideAnEvaluation) {
  start_standin();
  struct voxem *h = voxem_new(config(10).c_str());
  vt::Collector col;
  char id[64];
  voxem_start(h, request("hello").c_str(), id, vt::Collector::callback, &col);
  voxem_feed(h, wav.data(), 1024);
  char second[64];  // a start while performing is refused; the error names the running evaluation
  voxem_start(h, request("hello").c_str(), second, vt::Collector::callback, &col);
  voxem_feed(h, wav.data(), 1024);
  voxem_stop(h);
  auto results = col.wait(1);
  ASSERT_GE(results.size(), 1u);
  EXPECT_EQ(results[0].message, std::string("{\"error\":\"Interface calls in the wrong order!\",\"errId\":20010,"
                                            "\"appKey\":\"") +
                                    kAppKey + "\",\"tokenId\":\"" + id + "\"}");
  EXPECT_EQ(voxem_delete(h), 0);
}

TEST_F(VoxemE2E, CancelAndDeleteReturn) {
  start_standin();
  struct voxem *h = voxem_new(config(30).c_str());
  ASSERT_NE(h, nullptr);
  vt::Collector col;
  char id[64];
  voxem_start(h, request("hello standin:mode=silence").c_str(), id, vt::Collector::callback, &col);
  feed_wav(h);
  feed_wav(h);
  voxem_stop(h);
  EXPECT_EQ(voxem_cancel(h), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(col.snapshot().empty());
  // after a cancel the engine takes a new evaluation
  voxem_start(h, request("after cancel").c_str(), id, vt::Collector::callback, &col);
  feed_wav(h);
  voxem_stop(h);
  ASSERT_TRUE(col.wait_for_text("\"overall\""));

  // delete while a result is awaited returns without it
  voxem_start(h, request("hello standin:mode=silence").c_str(), id, vt::Collector::callback, &col);
  feed_wav(h);
  voxem_stop(h);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(voxem_delete(h), 0);
}

TEST_F(VoxemE2E, FeedOrStopAfterACancelIsOneWrongOrderError) {
  // a cancel leaves the engine idle with its callback: the first stray call
  // is reported once, the following ones are ignored until the next start
  start_standin();
  struct voxem *h = voxem_new(config(10).c_str());
  ASSERT_NE(h, nullptr);
  const char *strays[] = {"feed", "stop"};
  for (const char *first : strays) {
    vt::Collector col;
    char id[64];
    voxem_start(h, request("hello standin:mode=silence", "\"soundIntensityEnable\":1,").c_str(), id,
                vt::Collector::callback, &col);
    voxem_feed(h, wav.data(), 1024);
    ASSERT_EQ(col.wait(1).size(), 1u);  // the feed's intensity: the evaluation runs
    EXPECT_EQ(voxem_cancel(h), 0);
    if (std::string(first) == "feed")
      voxem_feed(h, wav.data(), 1024);
    else
      voxem_stop(h);
    voxem_feed(h, wav.data(), 1024);
    voxem_stop(h);
    col.wait(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto results = col.snapshot();
    ASSERT_EQ(results.size(), 2u) << first;
    EXPECT_EQ(results[1].id, id);
    EXPECT_EQ(results[1].message, std::string("{\"error\":\"Interface calls in the wrong order!\",\"errId\":20010,"
                                              "\"appKey\":\"") +
                                      kAppKey + "\",\"tokenId\":\"" + id + "\"}");
  }
  EXPECT_EQ(voxem_delete(h), 0);
}

TEST_F(VoxemE2E, StartWhileAResultIsAwaitedWaitsForIt) {
  start_standin();
  struct voxem *h = voxem_new(config(10).c_str());
  ASSERT_NE(h, nullptr);
  vt::Collector col;
  char first[64], second[64];
  voxem_start(h, request("first answer standin:mode=slow standin:delay_ms=600").c_str(), first, vt::Collector::callback,
              &col);
  feed_wav(h);
  voxem_stop(h);
  // posted at once: it must neither restart nor cut the evaluation being scored
  voxem_start(h, request("second answer").c_str(), second, vt::Collector::callback, &col);
  feed_wav(h);
  voxem_stop(h);
  auto results = col.wait(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].id, first);
  EXPECT_NE(results[0].message.find("first answer"), std::string::npos) << results[0].message;
  EXPECT_EQ(results[1].id, second);
  EXPECT_NE(results[1].message.find("second answer"), std::string::npos) << results[1].message;
  EXPECT_EQ(voxem_delete(h), 0);
}

TEST_F(VoxemE2E, SoundIntensityPerFeed) {
  start_standin();
  struct voxem *h = voxem_new(config(10).c_str());
  vt::Collector col;
  char id[64];
  voxem_start(h, request("hello", "\"soundIntensityEnable\":1,").c_str(), id, vt::Collector::callback, &col);
  std::string loud = vt::pcm_bytes(std::vector<int16_t>(512, 3200));
  loud += vt::pcm_bytes(std::vector<int16_t>(512, -3200));
  voxem_feed(h, loud.data(), static_cast<int>(loud.size()));
  voxem_stop(h);
  auto results = col.wait(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].message, "{\"sound_intensity\": 10.000000}");
  EXPECT_NE(results[1].message.find("\"eof\""), std::string::npos);
  EXPECT_EQ(voxem_delete(h), 0);
}

TEST_F(VoxemE2E, SeveralEnginesAtOnce) {
  start_standin();
  const int n = 8;
  std::vector<struct voxem *> engines;
  for (int i = 0; i < n; i++) {
    engines.push_back(voxem_new(config(15).c_str()));
    ASSERT_NE(engines.back(), nullptr);
  }
  std::vector<vt::Collector> cols(n);
  std::vector<std::string> ids(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++)
    threads.emplace_back([&, i] {
      char id[64];
      voxem_start(engines[i], request("engine number " + std::to_string(i)).c_str(), id, vt::Collector::callback,
                  &cols[i]);
      ids[i] = id;
      feed_wav(engines[i]);
      voxem_stop(engines[i]);
    });
  for (auto &t : threads) t.join();
  for (int i = 0; i < n; i++) {
    auto results = cols[i].wait(1);
    ASSERT_EQ(results.size(), 1u) << i;
    EXPECT_EQ(results[0].id, ids[i]);
    EXPECT_NE(results[0].message.find("\"tokenId\":\"" + ids[i] + "\""), std::string::npos) << results[0].message;
    EXPECT_NE(results[0].message.find("engine number " + std::to_string(i)), std::string::npos);
  }
  for (auto *e : engines) EXPECT_EQ(voxem_delete(e), 0);
}

TEST_F(VoxemE2E, FastestListedServerIsChosen) {
  int dead1 = vt::closed_port(), dead2 = vt::closed_port(), configured = vt::closed_port();
  start_standin(
      {"--extra-server", "127.0.0.1:" + std::to_string(dead1), "--extra-server", "127.0.0.1:" + std::to_string(dead2)});
  std::string log = dir.file("sdk.log");
  // the configured server is down; only the third listed one answers
  struct voxem *h =
      voxem_new(config(10, "ws://127.0.0.1:" + std::to_string(configured) + "/", standin.list_url(), log).c_str());
  ASSERT_NE(h, nullptr);
  vt::Collector col;
  char id[64];
  voxem_start(h, request("hello").c_str(), id, vt::Collector::callback, &col);
  feed_wav(h);
  voxem_stop(h);
  auto results = col.wait(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].message.find("\"overall\""), std::string::npos) << results[0].message;
  EXPECT_EQ(voxem_delete(h), 0);
  std::string text = vt::read_all(log);
  EXPECT_NE(text.find(" The fastest server: ws://127.0.0.1:" + std::to_string(standin.port)), std::string::npos)
      << text;
  EXPECT_NE(text.find(" serverlist[2] is ws://127.0.0.1:" + std::to_string(standin.port)), std::string::npos);
}

TEST_F(VoxemE2E, UnusableServerListKeepsTheConfiguredServer) {
  std::string script = dir.file("script.txt");
  FILE *f = fopen(script.c_str(), "w");
  fputs("serverlist=notjson\n", f);
  fclose(f);
  start_standin({"--script", script});
  // a list server that takes the connection and never answers
  int silent_port;
  int silent = vt::listen_any(&silent_port);
  for (const std::string &list :
       {standin.list_url(), "http://127.0.0.1:" + std::to_string(silent_port) + "/serverlist.txt"}) {
    struct voxem *h = voxem_new(config(10, "", list, "", 1).c_str());
    ASSERT_NE(h, nullptr) << list;
    vt::Collector col;
    char id[64];
    voxem_start(h, request("hello").c_str(), id, vt::Collector::callback, &col);
    feed_wav(h);
    voxem_stop(h);
    auto results = col.wait(1);
    ASSERT_EQ(results.size(), 1u) << list;
    EXPECT_NE(results[0].message.find("\"overall\""), std::string::npos) << results[0].message;
    EXPECT_EQ(voxem_delete(h), 0);
  }
  close(silent);
}

TEST_F(VoxemE2E, ProcessMayEndWithEnginesAlive) {
  start_standin();
  std::string cfg = config(30);
  pid_t pid = fork();
  if (pid == 0) {
    struct voxem *h = voxem_new(cfg.c_str());
    char id[64];
    voxem_start(h, request("hello standin:mode=silence").c_str(), id, nullptr, nullptr);
    feed_wav(h);
    voxem_stop(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    exit(h ? 0 : 3);  // the engine and the network thread are still running
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Registered before the library starts, this exit handler runs after
// libcrypto has cleaned up, and gives the library's threads time to take
// their next steps while the process ends.
void KeepTheProcessEnding() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

// Many engines start their evaluations (signatures, handshakes) while the
// process ends: libcrypto's own clean-up must not pull its locks away from
// under them.
TEST_F(VoxemE2E, ProcessMayEndWhileEvaluationsAreStarting) {
  start_standin();
  std::string cfg = config(30);
  pid_t pid = fork();
  if (pid == 0) {
    std::atexit(KeepTheProcessEnding);
    bool made = true;
    for (int i = 0; i < 16; ++i) {
      struct voxem *h = voxem_new(cfg.c_str());
      made = made && h;
      char id[64];
      voxem_start(h, request("hello").c_str(), id, nullptr, nullptr);
    }
    exit(made ? 0 : 3);  // the signatures and the handshakes are still to come
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(VoxemE2E, AtMost253EnginesAlive) {
  std::vector<struct voxem *> engines;
  for (int i = 0; i < 253; i++) {
    engines.push_back(voxem_new("{\"appKey\":\"a\"}"));
    ASSERT_NE(engines.back(), nullptr) << i;
  }
  EXPECT_EQ(voxem_new("{\"appKey\":\"a\"}"), nullptr);
  EXPECT_EQ(voxem_delete(engines.back()), 0);
  engines.pop_back();
  struct voxem *again = voxem_new("{\"appKey\":\"a\"}");
  EXPECT_NE(again, nullptr);
  engines.push_back(again);
  for (auto *e : engines) voxem_delete(e);
}

}  // namespace
