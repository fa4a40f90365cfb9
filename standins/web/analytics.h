// The analytics sink: takes event uploads that carry the right credentials.
#pragma once

#include <string>

#include "standins/web/httpin.h"

namespace standin {

class AnalyticsSink {
 public:
  AnalyticsSink(std::string key, std::string secret) : key_(std::move(key)), secret_(std::move(secret)) {}

  static constexpr const char* kPath = "/open/v2/event_statis_srv/upload_event";

  // Checks the credentials and the body "data=<event>"; *event gets the
  // decoded event text when the body holds one.
  HttpOut Handle(const HttpIn& in, std::string* event) const;

 private:
  std::string key_;
  std::string secret_;
};

}  // namespace standin
