// HTTP helpers of the stand-in tests.
#pragma once

#include <httplib.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/standins/web/standin_process.h"
#include "tests/support/wait.h"

namespace standin_test {

struct Reply {
  bool ok = false;  // a reply arrived
  int status = 0;
  std::string body;
  httplib::Headers headers;
};

// A client for base ("https://127.0.0.1:N" checked against the test CA, or
// "http://...").
std::unique_ptr<httplib::Client> ClientFor(const std::string& base);
Reply Get(const std::string& base, const std::string& target);
Reply Post(const std::string& base, const std::string& target, const std::string& body,
           const std::string& content_type);
// GET of the web call text ("name&key=value...") as the console sends it.
Reply Call(const std::string& base, const std::string& call_text);
// The calls (a path where there is none) of the requests the stand-in holds
// now, by a "hold" rule.
std::vector<std::string> HeldRequests(const std::string& base);
// Waits until the stand-in holds a request of that call (or path).
bool WaitHeld(const std::string& base, const std::string& call, int timeoutMs = testsupport::kPatienceMs);
// Lets the replies held under that match ("*": all) go on: how many, -1 when
// the stand-in refused or did not answer.
int Release(const std::string& base, const std::string& match);
// The parsed reply body; an object with kNullType when it does not parse.
rapidjson::Document Parse(const std::string& text);

// Teacher 5001's token from the seed.
inline const char kTeacherToken[] = "tk5001teacher0000001";
// MD5 of the seeded password "123456".
inline const char kPasswordMd5[] = "e10adc3949ba59abbe56e057f20f883e";

}  // namespace standin_test
