// The console's web client running on its worker thread against a host.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "base/curlmulti.h"

namespace nettest {

// The web client on its worker thread, pointed at host over plain HTTP.
class WebClient {
 public:
  explicit WebClient(const std::string& host) : client_(Start(host)) {}
  ~WebClient() {
    client_.reset();
    unsetenv("SITE_WEB_SCHEME");
    unsetenv("SITE_WEB_HOST");
  }

 private:
  static std::unique_ptr<CCurlMulti> Start(const std::string& host) {
    setenv("SITE_WEB_SCHEME", "http", 1);
    setenv("SITE_WEB_HOST", host.c_str(), 1);
    return std::make_unique<CCurlMulti>();
  }

  std::unique_ptr<CCurlMulti> client_;
};

}  // namespace nettest
