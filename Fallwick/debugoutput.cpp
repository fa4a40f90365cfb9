#include "Fallwick/debugoutput.h"

#include <cstdio>

#include "platform/win/codepage.h"

namespace fallwick {

void DebugOutput(const std::string& text) {
  // One write for the whole line, so that lines of several threads never mix.
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void DebugOutput(const std::u16string& text) { DebugOutput(Utf16ToUtf8(text)); }

}  // namespace fallwick
