#pragma once
// The one HTTP request a connection starts with: either the server-list GET
// or the websocket upgrade.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cloud {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;

  // Header names compare without case; nullptr when absent.
  const std::string* header(std::string_view name) const;
};

// `head` is everything up to and including the blank line. nullopt with
// `error` set when it is not an HTTP request.
std::optional<HttpRequest> parseHttpRequest(std::string_view head, std::string& error);

}  // namespace cloud
