// The debugger output of the reporter: one line on standard error per text.
#pragma once

#include <string>

namespace fallwick {

void DebugOutput(const std::string& text);
void DebugOutput(const std::u16string& text);

}  // namespace fallwick
