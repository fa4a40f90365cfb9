// Small helpers over rapidjson for the stand-ins.
#pragma once

#include <rapidjson/document.h>

#include <string>

namespace standin {

// Compact JSON text of a value.
std::string JsonText(const rapidjson::Value& value);
// True when data is valid UTF-8 without NUL bytes (recorded as text).
bool LooksLikeText(const std::string& data);
// Adds name: value to an object as a JSON string.
void AddText(rapidjson::Document& doc, const char* name, const std::string& value);
// An object whose first member "t" is the time now in milliseconds since the
// epoch: the start of one line of a stand-in program's record.
rapidjson::Document TimedRecord();
// Appends the value's JSON text and a line break to the file at path; nothing
// when the file cannot be opened.
void AppendJsonLine(const std::string& path, const rapidjson::Value& value);

}  // namespace standin
