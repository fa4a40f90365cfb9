// The stand-in served in-process and spoken to by the tests' own client:
// whole evaluations, the scripted behaviours, bad input and the record file.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "standins/cloud/server.h"
#include "tests/standins/cloud/audio_fixture.h"
#include "tests/standins/cloud/test_client.h"

namespace {

using namespace cloudtest;
namespace fs = std::filesystem;

const std::string kPath = "/en.sent.eval?e=2&t=1";
const std::string kTs = "1700000000";

class CloudStandinServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cloud_standin_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    options_.recordPath = (dir_ / "record.jsonl").string();
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  uint16_t startServer() {
    server_ = std::make_unique<cloud::Server>(options_);
    uint16_t port = server_->start();
    EXPECT_NE(port, 0) << server_->error();
    return port;
  }

  // An evaluation answered by silence: the client waits until it closes.
  void SilenceThenClose(bool interlude);

  // Handshake and connect message on a new client.
  std::unique_ptr<TestClient> open(uint16_t port, const std::string& path = kPath) {
    auto c = std::make_unique<TestClient>(port);
    EXPECT_TRUE(c->connected());
    EXPECT_TRUE(c->handshake(path));
    EXPECT_TRUE(c->sendText(connectMessage(kAppKey, kTs, kSecret)));
    return c;
  }

  // Start, audio in frames of about 300 bytes as the library batches pages, stop.
  static void evaluate(TestClient& c, const std::string& refText, const std::string& audio,
                       const std::string& type = "ogg", const std::string& tokenId = "tok-1") {
    ASSERT_TRUE(c.sendText(startMessage(kAppKey, kTs, kSecret, refText, type, 16000, tokenId)));
    for (size_t i = 0; i < audio.size(); i += 300) ASSERT_TRUE(c.sendAudio(audio.substr(i, 300)));
    ASSERT_TRUE(c.sendStop());
  }

  static rapidjson::Document parse(const std::optional<std::string>& text) {
    rapidjson::Document d;
    EXPECT_TRUE(text.has_value());
    if (text) d.Parse(text->c_str());
    EXPECT_FALSE(d.HasParseError()) << (text ? *text : "");
    EXPECT_TRUE(d.IsObject());
    return d;
  }

  static int overallOf(const rapidjson::Document& d) {
    if (!d.IsObject() || !d.HasMember("result")) return -1;
    return d["result"]["overall"].GetInt();
  }

  // The record's complete lines once it holds atLeast of them: the server
  // writes an evaluation's line after it has sent the answer.
  std::vector<rapidjson::Document> records(size_t atLeast = 0) {
    std::vector<std::string> lines;
    testsupport::WaitUntil([&] {
      lines.clear();
      std::ifstream in(options_.recordPath, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
        lines.push_back(text.substr(from, end - from));
      }
      return lines.size() >= atLeast;
    });
    std::vector<rapidjson::Document> out;
    for (const std::string& line : lines) {
      rapidjson::Document d;
      d.Parse(line.c_str());
      EXPECT_FALSE(d.HasParseError()) << line;
      out.push_back(std::move(d));
    }
    return out;
  }

  static std::string oggTone(double seconds) { return joinPages(encodeOggSpeex(16000, tone(16000, seconds))); }

  fs::path dir_;
  cloud::Options options_;
  std::unique_ptr<cloud::Server> server_;
};

TEST_F(CloudStandinServer, EnciphersBothWaysAndScoresTheDecodedAudio) {
  const uint16_t port = startServer();
  auto c = open(port);
  evaluate(*c, "I like to read books.", oggTone(1.0), "ogg", "token-abc");
  rapidjson::Document r = parse(c->readText());
  ASSERT_TRUE(r.HasMember("eof"));
  EXPECT_EQ(r["eof"].GetInt(), 1);
  EXPECT_STREQ(r["tokenId"].GetString(), "token-abc");
  EXPECT_STREQ(r["applicationId"].GetString(), kAppKey);
  EXPECT_STREQ(r["params"]["coreType"].GetString(), "en.sent.eval");
  EXPECT_FALSE(r.HasMember("errId"));
  EXPECT_STREQ(r["result"]["duration"].GetString(), "1.000");
  EXPECT_EQ(r["result"]["integrity"].GetInt(), 50);
  EXPECT_EQ(r["result"]["words"].Size(), 5u);
  EXPECT_GT(overallOf(r), 0);

  auto rec = records(1);
  ASSERT_EQ(rec.size(), 1u);
  const auto& e = rec[0];
  EXPECT_STREQ(e["kind"].GetString(), "evaluation");
  EXPECT_EQ(e["cipher_mode"].GetInt(), 3);
  EXPECT_TRUE(e["connect"]["ok"].GetBool());
  EXPECT_TRUE(e["connect"]["sig_ok"].GetBool());
  EXPECT_EQ(e["connect"]["sdk"]["version"].GetInt(), 16779264);
  EXPECT_TRUE(e["start_ok"].GetBool());
  EXPECT_STREQ(e["start"]["app"]["userId"].GetString(), "examClient");
  EXPECT_STREQ(e["audio"]["type"].GetString(), "ogg");
  EXPECT_EQ(e["audio"]["packets"].GetUint64(), 52u);
  EXPECT_EQ(e["audio"]["speex_rate"].GetInt(), 16000);
  EXPECT_TRUE(e["audio"]["eos"].GetBool());
  EXPECT_EQ(e["audio"]["duration_ms"].GetInt64(), 1000);
  EXPECT_STREQ(e["answer"].GetString(), "result");
  EXPECT_EQ(e["sent"]["result"]["overall"].GetInt(), overallOf(r));
}

TEST_F(CloudStandinServer, ScoreMovesWithTheAudioOverOneReusedConnection) {
  const uint16_t port = startServer();
  auto c = open(port, "/en.sent.eval?e=1&t=1");  // replies in plain text
  const std::string text = "I like to read books.";
  evaluate(*c, text, joinPages(encodeOggSpeex(16000, silence(16000, 1.0))));
  const int quiet = overallOf(parse(c->readText()));
  evaluate(*c, text, oggTone(0.5));
  const int shortTone = overallOf(parse(c->readText()));
  evaluate(*c, text, oggTone(2.0));
  const int longTone = overallOf(parse(c->readText()));
  EXPECT_EQ(quiet, 0);
  EXPECT_GT(shortTone, quiet);
  EXPECT_GT(longTone, shortTone);

  auto rec = records(3);
  ASSERT_EQ(rec.size(), 3u);
  EXPECT_TRUE(rec[0]["new_connection"].GetBool());
  EXPECT_FALSE(rec[1]["new_connection"].GetBool());
  EXPECT_EQ(rec[2]["seq"].GetInt(), 3);
  EXPECT_EQ(rec[2]["conn"].GetInt(), rec[0]["conn"].GetInt());
}

TEST_F(CloudStandinServer, RawPcmWithoutCipher) {
  const uint16_t port = startServer();
  auto c = open(port, "/en.word.eval");
  evaluate(*c, "apple", wavFile(16000, tone(16000, 0.4)), "wav");
  rapidjson::Document r = parse(c->readText());
  EXPECT_EQ(overallOf(r), 100);
  auto rec = records(1);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["cipher_mode"].GetInt(), 0);
  EXPECT_TRUE(rec[0]["audio"]["riff_header"].GetBool());
  EXPECT_EQ(rec[0]["audio"]["samples"].GetUint64(), 6400u);
}

TEST_F(CloudStandinServer, ScriptedAnswers) {
  struct Case {
    const char* script;
    const char* refText;
    const char* expectMode;
  } cases[] = {
      {"mode=partial\npartial_every_ms=300", "one two three", "partial"},
      {"mode=error\nerror_id=40092\nerror_text=engine busy", "one two three", "error"},
      {"mode=pong\npong_gap_ms=50", "one two three", "pong"},
      {"mode=slow\ndelay_ms=200", "one two three", "slow"},
      {"", "one two standin:mode=error standin:error_id=40001 three", "error"},
      {"eof=true", "one two three", "final"},
      {"eof=1.0\ninterlude=ping", "one two three", "final"},
      {"interlude=binary", "one two three", "final"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    options_.script = cloud::Behaviour{};
    ASSERT_EQ(cloud::parseScript(c.script, options_.script), "");
    fs::remove(options_.recordPath);
    const uint16_t port = startServer();
    auto client = open(port);
    evaluate(*client, c.refText, oggTone(1.0));
    int partials = 0;
    rapidjson::Document last;
    while (true) {
      rapidjson::Document d = parse(client->readText());
      if (!d.IsObject()) break;
      const rapidjson::Value& eof = d["eof"];
      if (eof.IsTrue() || (eof.IsNumber() && eof.GetDouble() != 0)) {
        // the shape the script asked for
        const std::string script = c.script;
        if (script.find("eof=true") != std::string::npos) {
          EXPECT_TRUE(eof.IsBool());
        }
        if (script.find("eof=1.0") != std::string::npos) {
          EXPECT_TRUE(eof.IsDouble());
        }
        if (script.find("eof=") == std::string::npos) {
          EXPECT_TRUE(eof.IsInt());
        }
        last = std::move(d);
        break;
      }
      ++partials;
      EXPECT_LE(d["result"]["overall"].GetInt(), 100);
    }
    ASSERT_TRUE(last.IsObject());
    const std::string mode = c.expectMode;
    if (mode == "error") {
      ASSERT_TRUE(last.HasMember("errId"));
      EXPECT_EQ(last["errId"].GetInt(), std::string(c.script).empty() ? 40001 : 40092);
      EXPECT_STREQ(last["tokenId"].GetString(), "tok-1");
    } else {
      EXPECT_GT(overallOf(last), 0);
      // The stand-in's own words are not scored.
      EXPECT_EQ(last["result"]["words"].Size(), 3u);
    }
    EXPECT_EQ(partials, mode == "partial" ? 3 : 0);
    EXPECT_EQ(client->pongsSeen(), mode == "pong" ? 1 : 0);
    const std::string script = c.script;
    EXPECT_EQ(client->pingsSeen(), script.find("interlude=ping") != std::string::npos ? 1 : 0);
    EXPECT_EQ(client->binariesSeen(), script.find("interlude=binary") != std::string::npos ? 1 : 0);
    // Enciphered like every other payload of the service: deciphered, each
    // is what it carries.
    std::vector<std::string> interludes;
    if (script.find("interlude=ping") != std::string::npos) interludes.push_back("standin");
    if (script.find("interlude=binary") != std::string::npos) interludes.emplace_back("\0\1binary\377\376", 10);
    EXPECT_EQ(client->interludes(), interludes);
    auto rec = records(1);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_STREQ(rec[0]["mode"].GetString(), c.expectMode);
    EXPECT_EQ(rec[0]["partials"].GetInt(), partials);
    client.reset();
    server_.reset();
  }
}

// Silence, and a sign of life followed by silence: no answer comes.
TEST_F(CloudStandinServer, SilenceLeavesTheClientWaitingUntilItCloses) {
  for (const char* script : {"mode=silence", "mode=silence\ninterlude=ping", "mode=silence\ninterlude=binary"}) {
    SCOPED_TRACE(script);
    options_.script = cloud::Behaviour{};
    ASSERT_EQ(cloud::parseScript(script, options_.script), "");
    fs::remove(options_.recordPath);
    SilenceThenClose(std::string(script).find("interlude") != std::string::npos);
    server_.reset();
  }
}

void CloudStandinServer::SilenceThenClose(bool interlude) {
  const uint16_t port = startServer();
  auto c = open(port);
  evaluate(*c, "one", oggTone(0.3));
  EXPECT_FALSE(c->readText(300).has_value());
  EXPECT_EQ(c->interludes().size(), interlude ? 1u : 0u);
  if (interlude) EXPECT_FALSE(c->interludes()[0].empty());
  EXPECT_FALSE(c->waitClosed(50));
  ASSERT_TRUE(c->sendFrame(0x88, ""));
  EXPECT_FALSE(c->readText().has_value());
  EXPECT_TRUE(c->closeFrameSeen());
  auto rec = records(1);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_STREQ(rec[0]["answer"].GetString(), "none");
  EXPECT_TRUE(rec[0]["stopped"].GetBool());
  EXPECT_STREQ(rec[0]["closed_by"].GetString(), "client");
}

TEST_F(CloudStandinServer, ScriptedAbruptCloseAtEachStep) {
  struct Case {
    const char* at;
    bool handshakeOk;
  } cases[] = {{"handshake", true}, {"connect", true}, {"start", true}, {"audio", true}, {"stop", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.at);
    options_.script = cloud::Behaviour{};
    ASSERT_EQ(cloud::parseScript(std::string("mode=close\nclose_at=") + k.at, options_.script), "");
    fs::remove(options_.recordPath);
    const uint16_t port = startServer();
    TestClient c(port);
    ASSERT_TRUE(c.handshake(kPath));
    c.sendText(connectMessage(kAppKey, kTs, kSecret));
    c.sendText(startMessage(kAppKey, kTs, kSecret, "one"));
    c.sendAudio(oggTone(0.2));
    c.sendStop();
    EXPECT_TRUE(c.waitClosed());
    EXPECT_FALSE(c.closeFrameSeen());
    auto rec = records(1);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0]["closed_by"].GetString(), "abrupt:" + std::string(k.at));
    server_.reset();
  }
}

TEST_F(CloudStandinServer, BadInputGetsAnErrorOrACloseAndTheServerCarriesOn) {
  const uint16_t port = startServer();
  {  // A handshake without a key.
    TestClient c(port);
    c.sendRaw(
        "GET /en.sent.eval?e=2&t=1 HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Host: x\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_EQ(c.readUntilClosed().rfind("HTTP/1.1 400 ", 0), 0u);
  }
  {  // A connect message enciphered with the wrong key.
    TestClient c(port);
    ASSERT_TRUE(c.handshake(kPath));
    cloud::CipherKey wrong{{1, 2, 3, 4}};
    c.sendFrame(0x81, cloud::encipherText(connectMessage(kAppKey, kTs, kSecret), wrong, cloud::kDefaultCipherDelta));
    rapidjson::Document d = parse(c.readText());
    EXPECT_EQ(d["errId"].GetInt(), 41001);
    EXPECT_TRUE(c.waitClosed());
    EXPECT_TRUE(c.closeFrameSeen());
  }
  {  // A start message still enciphered with the handshake's key.
    TestClient c(port);
    c.keepHandshakeKey();
    ASSERT_TRUE(c.handshake(kPath));
    c.sendText(connectMessage(kAppKey, kTs, kSecret));
    c.sendText(startMessage(kAppKey, kTs, kSecret, "one"));
    EXPECT_EQ(parse(c.readText())["errId"].GetInt(), 41003);
    EXPECT_TRUE(c.waitClosed());
  }
  {  // A connect message signed with another secret.
    TestClient c(port);
    ASSERT_TRUE(c.handshake(kPath));
    c.sendText(connectMessage(kAppKey, kTs, "not-the-secret"));
    EXPECT_EQ(parse(c.readText())["errId"].GetInt(), 41002);
    EXPECT_TRUE(c.waitClosed());
  }
  {  // Garbage where the Ogg stream should be: an error for this evaluation,
     // and the connection still serves the next one.
    auto c = open(port);
    evaluate(*c, "one", std::string(1000, '\x42'), "ogg", "tok-garbage");
    rapidjson::Document d = parse(c->readText());
    EXPECT_EQ(d["errId"].GetInt(), 41004);
    EXPECT_STREQ(d["tokenId"].GetString(), "tok-garbage");
    evaluate(*c, "one", oggTone(0.4));
    EXPECT_EQ(overallOf(parse(c->readText())), 100);
  }
  {  // An unmasked client frame breaks the protocol.
    auto c = open(port);
    c->sendRaw(std::string("\x81\x02hi", 4));
    EXPECT_TRUE(c->waitClosed());
    EXPECT_TRUE(c->closeFrameSeen());
  }
  {  // A ping gets its pong; audio before any start is ignored.
    auto c = open(port);
    c->sendFrame(0x89, "p1");
    c->sendAudio("stray");
    auto f = c->readFrame();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->first, 0x8a);
    EXPECT_EQ(f->payload, "p1");
  }
  auto rec = records(6);
  int refused = 0;
  for (const auto& r : rec)
    if (std::string(r["kind"].GetString()) == "connection" && r["problem"].GetStringLength() > 0) ++refused;
  EXPECT_GE(refused, 4);
  bool wrongKeyRecorded = false;
  for (const auto& r : rec)
    if (std::string(r["problem"].GetString()) == "bad cipher: cannot decipher the start message")
      wrongKeyRecorded = true;
  EXPECT_TRUE(wrongKeyRecorded);
}

TEST_F(CloudStandinServer, ServerListNamesExtraServersThenItself) {
  options_.extraServers = {"127.0.0.1:1", "localhost:2"};
  const uint16_t port = startServer();
  TestClient c(port);
  c.sendRaw("GET /serverlist.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::string reply = c.readUntilClosed();
  ASSERT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  rapidjson::Document d;
  d.Parse(reply.substr(reply.find("\r\n\r\n") + 4).c_str());
  ASSERT_FALSE(d.HasParseError());
  EXPECT_EQ(d["timeout"].GetInt(), 5000);
  ASSERT_EQ(d["serverList"].Size(), 3u);
  EXPECT_STREQ(d["serverList"][0].GetString(), "ws://127.0.0.1:1");
  EXPECT_STREQ(d["serverList"][1].GetString(), "ws://localhost:2");
  EXPECT_EQ(d["serverList"][2].GetString(), "ws://127.0.0.1:" + std::to_string(port));
  auto rec = records(1);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_STREQ(rec[0]["path"].GetString(), "/serverlist.txt");
}

TEST_F(CloudStandinServer, StopEndsOpenConnections) {
  const uint16_t port = startServer();
  auto c = open(port);
  ASSERT_TRUE(c->sendText(startMessage(kAppKey, kTs, kSecret, "one")));
  server_->stop();
  EXPECT_TRUE(c->waitClosed());
  auto rec = records(1);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_FALSE(rec[0]["stopped"].GetBool());
}

}  // namespace
