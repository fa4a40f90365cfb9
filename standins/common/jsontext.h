// Small helpers over rapidjson for the stand-ins.
#pragma once

#include <rapidjson/document.h>

#include <string>

namespace standin {

// Compact JSON text of a value.
std::string JsonText(const rapidjson::Value& value);
// True when data is valid UTF-8 without NUL bytes (recorded as text).
bool LooksLikeText(const std::string& data);

}  // namespace standin
