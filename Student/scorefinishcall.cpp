#include "Student/scorefinishcall.h"

#include <cstdio>

#include "platform/win/codepage.h"

namespace {

// One character as it goes between single quotes in a script.
std::u16string Escaped(char16_t c) {
  switch (c) {
    case u'\\':
      return u"\\\\";
    case u'\'':
      return u"\\'";
    case u'"':
      return u"\\\"";
    case u'\n':
      return u"\\n";
    case u'\r':
      return u"\\r";
    case u'<':
      return u"\\x3c";  // never closes a script element
    default:
      break;
  }
  if (c < 0x20 || c == 0x2028 || c == 0x2029) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
    return Utf8ToUtf16(buffer);
  }
  return std::u16string(1, c);
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::string ScoreFinishCall(bool success, const std::string& scoreText) {
  if (success) return "scoreFinish(0);";
  if (scoreText.empty()) return kScoreFailedCall;
  const std::u16string text = Utf8ToUtf16(scoreText);
  std::u16string literal;
  for (size_t i = 0; i < text.size(); ++i) {
    // A surrogate pair is kept or cut as a whole.
    std::u16string piece = Escaped(text[i]);
    if (IsHighSurrogate(text[i]) && i + 1 < text.size()) piece += text[++i];
    if (literal.size() + piece.size() > kScoreTextMaxUnits) break;
    literal += piece;
  }
  return "scoreFinish({status:1, errMsg:'" + Utf16ToUtf8(literal) + "'});";
}
