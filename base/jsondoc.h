// How the console parses JSON that comes from outside: the web service's
// replies, students' messages and the item files of answer packages.
#pragma once

#include <rapidjson/document.h>

#include <string>

// Parses text into doc; false on a parse error. The iterative parser keeps
// its state on the heap, so input nested however deep cannot exhaust the
// stack. (Documents keep their values in a memory pool, so freeing a deep
// one does not recurse either.)
inline bool ParseJson(const std::string& text, rapidjson::Document& doc) {
  doc.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  return !doc.HasParseError();
}
