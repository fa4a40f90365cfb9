// The console's web client running on its worker thread against a host.
#pragma once

#include <cstdlib>
#include <string>
#include <thread>

#include "teacher/curlmulti.h"

namespace nettest {

// The web client on its worker thread, pointed at host over plain HTTP.
class WebClient {
 public:
  explicit WebClient(const std::string& host) {
    setenv("SITE_WEB_SCHEME", "http", 1);
    setenv("SITE_WEB_HOST", host.c_str(), 1);
    CCurlMulti::Init();
    worker_ = std::thread([] { CCurlMulti::Run(); });
  }
  ~WebClient() {
    CCurlMulti::Destroy();
    worker_.join();
    unsetenv("SITE_WEB_SCHEME");
    unsetenv("SITE_WEB_HOST");
  }

 private:
  std::thread worker_;
};

}  // namespace nettest
