// The exam window's calls into the page, built so that no text from the
// console or the page can change their code: texts go in as escaped string
// literals, function names given by the page are looked up by name, and a
// relayed reply goes in only when it is JSON.
// The scoring result's call is in scorefinishcall.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A single-quoted JavaScript string literal of a UTF-8 text.
std::string JsStringLiteral(const std::string& text);

// What the console answers a relayed request it could not carry out; the
// page handles it as a failed request.
inline constexpr const char* kRelayFailedReply =
    "{\"status\":1,\"data\":{\"error_no\":2001,\"error_mess\":\"当前网络连接失败，请检查网络\"}}";

// Whether a relayed reply may go into the page as it came: JSON, and no
// deeper than the page's engine parses without running out of stack.
bool RelayReplyUsable(const std::string& reply);

// The page's callback of a relayed request, called with the console's reply;
// a reply that is not JSON (or nested deeper than a page call is built from)
// goes in as kRelayFailedReply.
std::string ProxyCallbackCall(const std::string& callbackName, const std::string& reply);

// The number of the next relayed request. One sequence for the whole
// program: a reply to a request of a window closed since (a page reload)
// names no request of the window open now. Never 0. Any thread.
int32_t NextProxySeq();
// The number the last relayed request took; 0 before the first.
int32_t LastProxySeq();

// The page's relayed requests still waiting for their reply. Each one is
// answered exactly once: by its reply, or by the failed-request reply once
// its time ran out; whatever comes for it after that, or for a number no
// request waits under, is dropped.
class ProxyRequests {
 public:
  using Clock = std::chrono::steady_clock;
  void Add(int32_t seq, const std::string& callbackName, Clock::time_point deadline);
  // The callback of the request waiting under seq, which no longer waits;
  // nothing when none does.
  std::optional<std::string> Take(int32_t seq);
  // The callbacks of the requests whose time ran out by now, in the order of
  // their deadlines; they no longer wait.
  std::vector<std::string> TakeExpired(Clock::time_point now);
  // When the next request's time runs out; nothing when none waits.
  std::optional<Clock::time_point> NextDeadline() const;
  size_t Waiting() const { return waiting_.size(); }

 private:
  struct Request {
    std::string callbackName;
    Clock::time_point deadline;
  };
  std::map<int32_t, Request> waiting_;
};

// The call into the page for one relayed reply: the callback of the request
// it names, with the reply; nothing for a number no request waits under.
std::optional<std::string> ProxyReplyCall(ProxyRequests& requests, int32_t seq, const std::string& reply);
// The failed-request calls for the requests whose time ran out by now.
std::vector<std::string> ExpiredProxyCalls(ProxyRequests& requests, ProxyRequests::Clock::time_point now);

// testRecordEndBack with the recording's name.
std::string TestRecordEndBackCall(const std::string& recordingName);
