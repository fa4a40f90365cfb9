// A received request as the stand-in's role handlers see it, free of the
// server library.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <strings.h>

namespace standin {

struct HttpIn {
  std::string method;
  std::string path;  // decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of name (letter case ignored), or empty.
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return "";
  }
  bool HasHeader(const std::string& name) const {
    for (const auto& h : headers) {
      if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    }
    return false;
  }
};

struct HttpOut {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// %XX and '+' decoding of a form or query value.
std::string FormDecode(const std::string& text);

}  // namespace standin
