// Checks of the connect and start messages: signatures, blocks and audio.
#include <gtest/gtest.h>

#include "standins/cloud/messages.h"
#include "tests/standins/cloud/test_client.h"

namespace {

using cloudtest::connectMessage;
using cloudtest::startMessage;

const cloud::Credentials kCreds{"", "standin-secret"};

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(CloudStandinMessages, SignatureIsSha1OfKeyTimestampAndSecret) {
  // SHA-1 of "abc" again, split over the three parts.
  EXPECT_EQ(cloud::signatureFor("a", "b", "c"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CloudStandinMessages, ConnectMessageChecks) {
  const std::string good = connectMessage("app1", "1700000000", "standin-secret");
  struct Case {
    const char* what;
    std::string text;
    cloud::Credentials creds;
    int errId;  // 0: accepted
  } cases[] = {
      {"good", good, kCreds, 0},
      {"named app", good, {"app1", "standin-secret"}, 0},
      {"other app", good, {"app2", "standin-secret"}, 41002},
      {"wrong secret", connectMessage("app1", "1700000000", "guess"), kCreds, 41002},
      {"not json", "{\"cmd\":", kCreds, 41001},
      {"start first", replaced(good, "\"connect\"", "\"start\""), kCreds, 41001},
      {"sdk version as text", replaced(good, "16779264", "\"16779264\""), kCreds, 41001},
      {"timestamp not decimal", connectMessage("app1", "17e8", "standin-secret"), kCreds, 41001},
      {"no sig", replaced(good, "\"sig\"", "\"signature\""), kCreds, 41001},
      {"empty app", connectMessage("", "1700000000", "standin-secret"), kCreds, 41001},
  };
  for (const Case& c : cases) {
    cloud::ConnectInfo info = cloud::checkConnectMessage(c.text, c.creds);
    EXPECT_EQ(info.ok, c.errId == 0) << c.what << ": " << info.problem;
    if (c.errId) {
      EXPECT_EQ(info.errId, c.errId) << c.what;
      EXPECT_FALSE(info.problem.empty()) << c.what;
    }
  }
  cloud::ConnectInfo info = cloud::checkConnectMessage(good, kCreds);
  EXPECT_EQ(info.applicationId, "app1");
  EXPECT_EQ(info.timestamp, "1700000000");
  EXPECT_TRUE(info.sigOk);
  EXPECT_NE(info.sdkJson.find("\"version\":16779264"), std::string::npos);
}

TEST(CloudStandinMessages, StartMessageChecks) {
  cloud::ConnectInfo connect =
      cloud::checkConnectMessage(connectMessage("app1", "1700000000", "standin-secret"), kCreds);
  ASSERT_TRUE(connect.ok);
  const std::string good = startMessage("app1", "1700000005", "standin-secret", "hello there");
  struct Case {
    const char* what;
    std::string text;
    int errId;
  } cases[] = {
      {"good", good, 0},
      {"raw pcm at 8 kHz", startMessage("app1", "1", "standin-secret", "x", "wav", 8000), 0},
      {"other app", startMessage("app2", "1", "standin-secret", "x"), 41002},
      {"bad sig", startMessage("app1", "1", "wrong", "x"), 41002},
      {"mp3", startMessage("app1", "1", "standin-secret", "x", "mp3"), 41005},
      {"44.1 kHz", startMessage("app1", "1", "standin-secret", "x", "wav", 44100), 41003},
      {"stereo", replaced(good, "\"channel\":1", "\"channel\":2"), 41003},
      {"no coreType", replaced(good, "\"coreType\"", "\"kind\""), 41003},
      {"no tokenId", replaced(good, "\"tokenId\"", "\"token\""), 41003},
      {"connect again", connectMessage("app1", "1", "standin-secret"), 41003},
      {"not json", "start please", 41003},
  };
  for (const Case& c : cases) {
    cloud::StartInfo info = cloud::checkStartMessage(c.text, connect, kCreds);
    EXPECT_EQ(info.ok, c.errId == 0) << c.what << ": " << info.problem;
    if (c.errId) {
      EXPECT_EQ(info.errId, c.errId) << c.what << ": " << info.problem;
    }
  }
  cloud::StartInfo info = cloud::checkStartMessage(good, connect, kCreds);
  EXPECT_EQ(info.coreType, "en.sent.eval");
  EXPECT_EQ(info.tokenId, "tok-1");
  EXPECT_EQ(info.refText, "hello there");
  EXPECT_EQ(info.audioType, "ogg");
  EXPECT_EQ(info.sampleRate, 16000);
}

}  // namespace
