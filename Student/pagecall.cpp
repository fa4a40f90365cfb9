#include "Student/pagecall.h"

#include <rapidjson/document.h>

#include <cstdio>

std::string JsStringLiteral(const std::string& text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\x3c"; break;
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

std::optional<std::string> ProxyCallbackCall(const std::string& callbackName, const std::string& reply) {
  rapidjson::Document doc;
  doc.Parse(reply.c_str(), reply.size());
  if (doc.HasParseError()) return std::nullopt;
  // A dotted name ("a.b.f") is looked up from window, step by step.
  return "(function(n,r){var f=window,o=window;n.split('.').forEach(function(k){o=f;f=f!=null?f[k]:undefined;});"
         "if(typeof f==='function')f.call(o,r);})(" +
         JsStringLiteral(callbackName) + "," + reply + ");";
}

std::string TestRecordEndBackCall(const std::string& recordingName) {
  return "testRecordEndBack(" + JsStringLiteral(recordingName) + ");";
}
