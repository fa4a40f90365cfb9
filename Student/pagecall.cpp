#include "Student/pagecall.h"

#include <rapidjson/document.h>

#include <cstdio>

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

void ProxyRequests::Add(int32_t seq, const std::string& callbackName) {
  callbacks[seq] = callbackName;
  answered.erase(seq);
}

std::vector<std::string> ProxyReplyCalls(ProxyRequests& requests, int32_t seq, const std::string& reply) {
  std::vector<std::string> calls;
  auto found = requests.callbacks.find(seq);
  if (found != requests.callbacks.end()) {
    calls.push_back(ProxyCallbackCall(found->second, reply));
    requests.answered.insert(seq);
    return calls;
  }
  for (const auto& [pending, callbackName] : requests.callbacks) {
    if (requests.answered.insert(pending).second) calls.push_back(ProxyCallbackCall(callbackName, kRelayFailedReply));
  }
  return calls;
}

std::string TestRecordEndBackCall(const std::string& recordingName) {
  return "testRecordEndBack(" + JsStringLiteral(recordingName) + ");";
}
