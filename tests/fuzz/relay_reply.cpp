// The student client's reader of a relayed web reply: the call into the
// page that it builds, for a known request and for an unknown number.
#include <cstdint>
#include <string>

#include "Student/pagecall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  ProxyRequests requests;
  requests.Add(1, "onProxy");
  requests.Add(2, "a.b.onProxy");
  ProxyReplyCalls(requests, 1, reply);
  ProxyReplyCalls(requests, 7, reply);
  return 0;
}
