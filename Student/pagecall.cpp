#include "Student/pagecall.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>

#include "base/jsondoc.h"

std::string JsStringLiteral(const std::string& text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '<':
        out += "\\x3c";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          // Line and paragraph separators end a line inside older engines.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "'";
}

bool RelayReplyUsable(const std::string& reply) {
  rapidjson::Document doc;
  return ParseJsonBounded(reply, doc);
}

std::string ProxyCallbackCall(const std::string& callbackName, const std::string& reply) {
  const std::string argument = RelayReplyUsable(reply) ? reply : std::string(kRelayFailedReply);
  // A dotted name ("a.b.f") is looked up from window, step by step.
  return "(function(n,r){var f=window,o=window;n.split('.').forEach(function(k){o=f;f=f!=null?f[k]:undefined;});"
         "if(typeof f==='function')f.call(o,r);})(" +
         JsStringLiteral(callbackName) + "," + argument + ");";
}

namespace {
std::atomic<int32_t> g_proxySeq{0};
}  // namespace

int32_t NextProxySeq() {
  int32_t seq = g_proxySeq.load();
  int32_t next;
  do {
    next = seq == std::numeric_limits<int32_t>::max() ? 1 : seq + 1;
  } while (!g_proxySeq.compare_exchange_weak(seq, next));
  return next;
}

int32_t LastProxySeq() { return g_proxySeq.load(); }

void ProxyRequests::Add(int32_t seq, const std::string& callbackName, Clock::time_point deadline) {
  waiting_[seq] = {callbackName, deadline};
}

std::optional<std::string> ProxyRequests::Take(int32_t seq) {
  auto found = waiting_.find(seq);
  if (found == waiting_.end()) return std::nullopt;
  std::string callbackName = std::move(found->second.callbackName);
  waiting_.erase(found);
  return callbackName;
}

std::vector<std::string> ProxyRequests::TakeExpired(Clock::time_point now) {
  std::vector<std::pair<Clock::time_point, int32_t>> expired;
  for (const auto& [seq, request] : waiting_) {
    if (request.deadline <= now) expired.emplace_back(request.deadline, seq);
  }
  std::sort(expired.begin(), expired.end());
  std::vector<std::string> callbacks;
  for (const auto& [deadline, seq] : expired) callbacks.push_back(*Take(seq));
  return callbacks;
}

std::optional<ProxyRequests::Clock::time_point> ProxyRequests::NextDeadline() const {
  std::optional<Clock::time_point> next;
  for (const auto& [seq, request] : waiting_) {
    if (!next || request.deadline < *next) next = request.deadline;
  }
  return next;
}

std::optional<std::string> ProxyReplyCall(ProxyRequests& requests, int32_t seq, const std::string& reply) {
  std::optional<std::string> callbackName = requests.Take(seq);
  if (!callbackName) return std::nullopt;
  return ProxyCallbackCall(*callbackName, reply);
}

std::vector<std::string> ExpiredProxyCalls(ProxyRequests& requests, ProxyRequests::Clock::time_point now) {
  std::vector<std::string> calls;
  for (const std::string& callbackName : requests.TakeExpired(now)) {
    calls.push_back(ProxyCallbackCall(callbackName, kRelayFailedReply));
  }
  return calls;
}

std::string TestRecordEndBackCall(const std::string& recordingName) {
  return "testRecordEndBack(" + JsStringLiteral(recordingName) + ");";
}
