// The console's one client for the web service. Callers on any thread hand
// it a request and return at once; the client's worker thread drives every
// transfer on a single libcurl multi handle and hands each finished reply
// either to a window, as a posted message carrying the CurlRequest
// (receivers take it with TakePayload<CurlRequest>(lParam) and own it), or to
// the request's callback, which runs on the worker thread and owns the record.
// From the call to the delivery the record is held by exactly one owner.
//
// Every request is answered exactly once while the client runs: a transfer
// that cannot be made (empty address, no transfer handle) is delivered like a
// failed one, with a non-zero result and an empty reply (libcurl's result
// codes; CURLE_OK is 0).
//
// Site settings read when the client is made: web_scheme, web_host, ca_file,
// analytics_scheme, analytics_host, analytics_app_key, analytics_app_secret.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/win/win.h"

struct CurlRequest;

// The results of a transfer that receivers tell apart (libcurl's codes; the
// client checks that they are).
namespace curl_result {
constexpr int kOk = 0;
constexpr int kFailedInit = 2;
constexpr int kUrlMalformat = 3;
constexpr int kCouldntConnect = 7;
constexpr int kTimedOut = 28;
}  // namespace curl_result

// Receives the finished request, which it owns from then on. Made from a
// callable that takes std::unique_ptr<CurlRequest>, or from one in the older
// form that takes CurlRequest* and deletes the record itself.
class CurlCallback {
 public:
  CurlCallback() = default;
  CurlCallback(std::nullptr_t) {}  // NOLINT: no callback
  template <class F, std::enable_if_t<std::is_invocable_v<F&, std::unique_ptr<CurlRequest>>, int> = 0>
  CurlCallback(F f) : call_(std::move(f)) {}  // NOLINT: made from any such callable
  template <class F, std::enable_if_t<!std::is_invocable_v<F&, std::unique_ptr<CurlRequest>> &&
                                          std::is_invocable_v<F&, CurlRequest*>,
                                      int> = 0>
  CurlCallback(F f)  // NOLINT: made from any such callable
      : call_([f = std::move(f)](std::unique_ptr<CurlRequest> record) mutable { f(record.release()); }) {}

  explicit operator bool() const { return static_cast<bool>(call_); }
  void operator()(std::unique_ptr<CurlRequest> record) const;

 private:
  std::function<void(std::unique_ptr<CurlRequest>)> call_;
};

struct CurlRequest {
  int result = 0;        // libcurl result of the transfer; 0 when it completed
  std::string response;  // the reply body as received
  HWND hWnd = 0;         // window the reply is posted to
  UINT msg = 0;          // message number of that post; 0: nobody reads it
  WPARAM wParam = 0;     // the MSG_CB callback type
  CurlCallback cbFunc;   // receives the record instead of a post
  intptr_t cbData = 0;   // caller's value for the callback (a student uid)
  int tag = 0;           // caller's value carried back with a posted reply
};

inline void CurlCallback::operator()(std::unique_ptr<CurlRequest> record) const { call_(std::move(record)); }

// One call of the web-service catalogue: its name and its parameters in
// order. Each value is percent-encoded on its own, so "&" or "=" inside a
// value cannot make a parameter of its own.
struct WebCall {
  std::string name;
  std::vector<std::pair<std::string, std::string>> params;

  WebCall& Add(std::string key, std::string value) {
    params.emplace_back(std::move(key), std::move(value));
    return *this;
  }
  // The query after "&_call=", as sent; "" when the name or a key or value
  // is not console text (UTF-8), and then the call is not sent.
  std::string EncodedText() const;
};

// The client. The console makes one at start-up and destroys it at
// shutdown; while it exists the request calls below reach it from any
// thread. Without a client a request is refused at once (logged and freed).
class CCurlMulti {
 public:
  // Told about a completion message that is not a finished transfer (the
  // client goes on serving the others); runs on the worker thread.
  using FaultNotice = std::function<void()>;
  // The name of a posted reply's type (its wParam) for the log; without one
  // the number itself is logged.
  using TypeNamer = std::function<std::string(int32_t)>;

  // Reads the site settings, sets up libcurl and the multi handle, starts
  // the worker thread and takes the process's requests from now on.
  explicit CCurlMulti(FaultNotice onFault = {}, TypeNamer nameType = {});
  // Takes no more requests, stops the worker and waits for it; records
  // still pending are freed without being delivered.
  ~CCurlMulti();
  CCurlMulti(const CCurlMulti&) = delete;
  CCurlMulti& operator=(const CCurlMulti&) = delete;

  // True while a client exists.
  static bool IsRunning();

  // ---- requests (any thread; none blocks on the network) ----
  static void asyncGetMsg(const std::string& url, HWND hWnd, UINT msg, WPARAM wParam, int tag);
  static void asyncGetCb(const std::string& url, CurlCallback cbFunc, intptr_t cbData);
  static void asynPostCb(const std::string& url, const std::string& body, CurlCallback cbFunc, intptr_t cbData);
  // url: a full address (starting with "http://" or "https://", in any case;
  // one that only holds them further on is not one), a path that holds
  // "dorozi/api", or else the call text after "&_call=". The whole address is
  // converted and encoded as one text.
  static void asyncGet(const std::string& url, std::unique_ptr<CurlRequest> record);
  static void asynPost(const std::string& url, const std::string& body, std::unique_ptr<CurlRequest> record);
  // A catalogue call on the web service's common path, values encoded one by one.
  static void asyncCallMsg(const WebCall& call, HWND hWnd, UINT msg, WPARAM wParam, int tag);
  static void asyncCallCb(const WebCall& call, CurlCallback cbFunc, intptr_t cbData);
  // Posts one analytics event; nobody reads the reply.
  static void postZhuge(const std::string& json, UINT msg, WPARAM wParam);

  // ---- addresses (the running client's settings, else the site's) ----
  // The address a GET or POST of url goes to (the URL rule, then encoding).
  static std::string BuildUrl(const std::string& url);
  static std::string BuildCallUrl(const WebCall& call);
  static std::string AnalyticsUrl();

  // Transfers registered and not yet finished.
  static size_t PendingCount();

  class Client;  // the multi handle, the request map and the worker

 private:
  std::unique_ptr<Client> client_;
};

// ---- text helpers (also used by the object-storage upload) ----
// Console text to UTF-8. Console texts are UTF-8 already; a text that is not
// valid UTF-8 gives "".
std::string AnsiToUtf8(const std::string& text);
// Letters, digits and - _ . / ? : = & ~ stay; a blank becomes "+"; every
// other byte becomes "%" and two upper-case hexadecimal digits.
std::string UrlEncode(const std::string& text);
// As UrlEncode, but "&" and "=" are encoded too: one query value.
std::string EncodeQueryValue(const std::string& text);
char ToHexDigit(unsigned char n);
std::string Base64Encode(const unsigned char* bytes, size_t length);
// libcurl write callback: appends the bytes to the std::string at text.
size_t WriteToString(char* data, size_t size, size_t count, void* text);
// The text with the values of secret parameters and JSON members (_token,
// token, password, key_secret, Authorization) replaced by "***", for logs.
std::string MaskSecrets(const std::string& text);
