#include "standins/cloud/http_request.h"

#include <strings.h>

namespace cloud {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitLines(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    size_t end = head.find("\r\n");
    if (end == std::string_view::npos) {
      lines.push_back(head);
      break;
    }
    lines.push_back(head.substr(0, end));
    head.remove_prefix(end + 2);
  }
  return lines;
}

bool parseRequestLine(std::string_view line, HttpRequest& req) {
  size_t a = line.find(' ');
  if (a == std::string_view::npos) return false;
  size_t b = line.find(' ', a + 1);
  if (b == std::string_view::npos) return false;
  req.method = line.substr(0, a);
  req.target = line.substr(a + 1, b - a - 1);
  req.version = line.substr(b + 1);
  return !req.method.empty() && !req.target.empty() && req.version.rfind("HTTP/", 0) == 0;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
  return nullptr;
}

std::optional<HttpRequest> parseHttpRequest(std::string_view head, std::string& error) {
  std::vector<std::string_view> lines = splitLines(head);
  HttpRequest req;
  if (lines.empty() || !parseRequestLine(lines[0], req)) {
    error = "not an HTTP request line";
    return std::nullopt;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) break;
    size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos || colon == 0) {
      error = "malformed header line";
      return std::nullopt;
    }
    req.headers.emplace_back(std::string(trim(lines[i].substr(0, colon))),
                             std::string(trim(lines[i].substr(colon + 1))));
  }
  return req;
}

}  // namespace cloud
