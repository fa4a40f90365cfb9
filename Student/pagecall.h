// The exam window's calls into the page, built so that no text from the
// console or the page can change their code: texts go in as escaped string
// literals, function names given by the page are looked up by name, and a
// relayed reply goes in only when it is JSON.
// The scoring result's call is in scorefinishcall.h.
#pragma once

#include <cstdint>
#include <map>
#include <set>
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

// The page's relayed requests: each one's callback by its sequence number
// (a new request under a number replaces the old one), and which of them
// have had an answer.
struct ProxyRequests {
  std::map<int32_t, std::string> callbacks;
  std::set<int32_t> answered;
  void Add(int32_t seq, const std::string& callbackName);
};

// The calls into the page for one relayed reply. A reply to a known request
// goes to its callback (again, when a second answer comes). A reply with an
// unknown sequence number cannot be told from a garbled answer to any
// request still waiting, so each of those gets the failed-request reply
// rather than waiting for good.
std::vector<std::string> ProxyReplyCalls(ProxyRequests& requests, int32_t seq, const std::string& reply);

// testRecordEndBack with the recording's name.
std::string TestRecordEndBackCall(const std::string& recordingName);
