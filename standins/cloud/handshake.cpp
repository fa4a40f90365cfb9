#include "standins/cloud/handshake.h"

#include <strings.h>

#include <cctype>

#include "standins/cloud/digest.h"

namespace cloud {
namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool containsTokenNoCase(std::string_view list, std::string_view token) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.size() == token.size() && strncasecmp(item.data(), token.data(), token.size()) == 0) return true;
    start = end + 1;
  }
  return false;
}

int digitAt(std::string_view s, size_t pos) {
  if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos]))) return 0;
  return s[pos] - '0';
}

}  // namespace

std::string acceptValueFor(std::string_view key) {
  std::string text(key);
  text += kGuid;
  Sha1Digest d = sha1(text);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

bool isUpgradeRequest(const HttpRequest& req) { return req.header("Upgrade") != nullptr; }

std::string checkUpgradeRequest(const HttpRequest& req) {
  if (req.method != "GET") return "upgrade request method is " + req.method;
  const std::string* upgrade = req.header("Upgrade");
  if (!upgrade || strcasecmp(upgrade->c_str(), "websocket") != 0) return "Upgrade is not websocket";
  const std::string* connection = req.header("Connection");
  if (!connection || !containsTokenNoCase(*connection, "upgrade")) return "Connection does not name Upgrade";
  const std::string* version = req.header("Sec-WebSocket-Version");
  if (!version || *version != "13") return "Sec-WebSocket-Version is not 13";
  const std::string* key = req.header("Sec-WebSocket-Key");
  if (!key) return "missing Sec-WebSocket-Key";
  auto raw = base64Decode(*key);
  if (!raw || raw->size() != 16) return "Sec-WebSocket-Key is not 16 bytes in Base64";
  if (!req.header("Host")) return "missing Host";
  return {};
}

int cipherModeOfPath(std::string_view path) {
  size_t at = path.find("?e=");
  if (at == std::string_view::npos) return 0;
  // The client reads the digit after "?e=" and the one four places further on
  // ("?e=2&t=1" gives 2 + 1).
  return digitAt(path, at + 3) + digitAt(path, at + 7);
}

std::string buildUpgradeReply(std::string_view accept) {
  std::string out =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  out += accept;
  out += "\r\n\r\n";
  return out;
}

std::string buildRefusal(int status, std::string_view reason) {
  std::string body(reason);
  body += "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace cloud
