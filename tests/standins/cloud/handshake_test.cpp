// The upgrade request the service accepts and the cipher mode of its path.
#include <gtest/gtest.h>

#include "standins/cloud/handshake.h"
#include "standins/cloud/http_request.h"

namespace {

TEST(CloudStandinHandshake, CipherModeIsTheSumOfTheTwoPathDigits) {
  struct Case {
    const char* path;
    int mode;
  } cases[] = {
      {"/en.sent.eval?e=1&t=1", 2},
      {"/en.word.eval/res?e=2&t=1", 3},
      {"/en.sent.eval", 0},
      {"/x?e=0&t=0", 0},
      {"/x?e=2", 2},
      {"/x?e=a&t=1", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(cloud::cipherModeOfPath(c.path), c.mode) << c.path;
}

const char* kGood =
    "GET /en.sent.eval?e=2&t=1 HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Host: 127.0.0.1:8080\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

std::string replaceLine(std::string head, const std::string& from, const std::string& to) {
  size_t at = head.find(from);
  if (at != std::string::npos) head.replace(at, from.size(), to);
  return head;
}

TEST(CloudStandinHandshake, UpgradeRequestChecks) {
  struct Case {
    const char* what;
    std::string from, to;
    bool ok;
  } cases[] = {
      {"as the client sends it", "", "", true},
      {"header names in other case", "Sec-WebSocket-Key:", "sec-websocket-key:", true},
      {"connection list", "Connection: Upgrade", "Connection: keep-alive, Upgrade", true},
      {"POST", "GET ", "POST ", false},
      {"no key", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "", false},
      {"short key", "dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZQ==", false},
      {"key not base64", "dGhlIHNhbXBsZSBub25jZQ==", "dGhlIHNhbXBsZSBub25j!Q==", false},
      {"version 8", "Version: 13", "Version: 8", false},
      {"no upgrade token", "Connection: Upgrade", "Connection: close", false},
      {"upgrade to h2c", "Upgrade: websocket", "Upgrade: h2c", false},
      {"no host", "Host: 127.0.0.1:8080\r\n", "", false},
  };
  for (const Case& c : cases) {
    std::string error;
    std::string head = c.from.empty() ? kGood : replaceLine(kGood, c.from, c.to);
    auto req = cloud::parseHttpRequest(head, error);
    ASSERT_TRUE(req) << c.what << ": " << error;
    EXPECT_EQ(cloud::checkUpgradeRequest(*req).empty(), c.ok) << c.what;
  }
}

TEST(CloudStandinHandshake, ReplyCarriesTheHeadersTheClientComparesExactly) {
  const std::string reply = cloud::buildUpgradeReply("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(reply,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(CloudStandinHandshake, GarbageIsNotARequest) {
  for (const char* bad : {"\r\n\r\n", "HELLO\r\n\r\n", "GET /\r\n\r\n", "GET / HTTP/1.1\r\nNoColon\r\n\r\n"}) {
    std::string error;
    EXPECT_FALSE(cloud::parseHttpRequest(bad, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
