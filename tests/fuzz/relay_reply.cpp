// The student client's reader of a relayed web reply: the call into the
// page that it builds, for a known request and for an unknown number.
#include <cstdint>
#include <string>

#include "Student/pagecall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const auto later = ProxyRequests::Clock::now() + std::chrono::minutes(1);
  ProxyRequests requests;
  requests.Add(1, "onProxy", later);
  requests.Add(2, "a.b.onProxy", later);
  ProxyReplyCall(requests, 1, reply);
  ProxyReplyCall(requests, 7, reply);
  ProxyReplyCall(requests, 2, reply);
  return 0;
}
