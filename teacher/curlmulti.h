// The console's one client for the web service. Callers on any thread hand
// it a request and return at once; one worker thread (CCurlMulti::Run) drives
// every transfer on a single libcurl multi handle and hands each finished
// reply either to a window, as a posted message carrying the CurlRequest
// (receivers take it with TakePayload<CurlRequest>(lParam) and own it), or to
// the request's callback, which runs on the worker thread and owns the record.
//
// Every request is answered exactly once while the client runs: a transfer
// that cannot be made (empty address, no transfer handle) is delivered like a
// failed one, with a non-zero result and an empty reply.
//
// Site settings read by Init: web_scheme, web_host, ca_file, analytics_scheme,
// analytics_host, analytics_app_key, analytics_app_secret.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/win.h"

struct CurlRequest;

// Receives the finished request and owns it from then on (delete it).
using CurlCallback = std::function<void(CurlRequest*)>;

struct CurlRequest {
  int result = 0;           // libcurl result of the transfer; 0 when it completed
  std::string response;     // the reply body as received
  HWND hWnd = 0;            // window the reply is posted to
  UINT msg = 0;             // message number of that post; 0: nobody reads it
  WPARAM wParam = 0;        // the MSG_CB callback type
  CurlCallback cbFunc;      // receives the record instead of a post
  intptr_t cbData = 0;      // caller's value for the callback (a student uid)
  int tag = 0;              // caller's value carried back with a posted reply
};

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

class CCurlMulti {
 public:
  // ---- life cycle ----
  // Sets the running flag, empties the request map, initialises libcurl and
  // creates the multi handle; reads the site settings.
  static void Init();
  // The worker thread's procedure; returns 0 once Destroy was called and
  // every pending record was freed.
  static int Run();
  // Clears the running flag and wakes the worker; does not wait for it.
  static void Destroy();
  // True between Init and the end of Run's clean-up.
  static bool IsRunning();

  // ---- requests (any thread; none blocks on the network) ----
  static void asyncGetMsg(const std::string& url, HWND hWnd, UINT msg, WPARAM wParam, int tag);
  static void asyncGetCb(const std::string& url, CurlCallback cbFunc, intptr_t cbData);
  static void asynPostCb(const std::string& url, const std::string& body, CurlCallback cbFunc, intptr_t cbData);
  // url: a full address (holding "http://" or "https://"), a path that holds
  // "dorozi/api", or else the call text after "&_call=". The whole address is
  // converted and encoded as one text. Takes ownership of record.
  static void asyncGet(const std::string& url, CurlRequest* record);
  static void asynPost(const std::string& url, const std::string& body, CurlRequest* record);
  // A catalogue call on the web service's common path, values encoded one by one.
  static void asyncCallMsg(const WebCall& call, HWND hWnd, UINT msg, WPARAM wParam, int tag);
  static void asyncCallCb(const WebCall& call, CurlCallback cbFunc, intptr_t cbData);
  // Posts one analytics event; nobody reads the reply.
  static void postZhuge(const std::string& json, UINT msg, WPARAM wParam);

  // ---- addresses ----
  // The address a GET or POST of url goes to (the URL rule, then encoding).
  static std::string BuildUrl(const std::string& url);
  static std::string BuildCallUrl(const WebCall& call);
  static std::string AnalyticsUrl();

  // ---- request map (each under the map lock) ----
  static void AddRequest(CURL* handle, CurlRequest* record);
  static CurlRequest* FindRequest(CURL* handle);
  static void RemoveRequest(CURL* handle);
  static std::vector<CURL*> GetAllHandles();
  static void ClearRequests();
  static size_t PendingCount();

 private:
  static int WaitForSockets();
  static void FailRequest(CurlRequest* record, CURLcode code);
  // The GET of an encoded address; an empty address fails the record.
  static void StartEncodedGet(const std::string& encoded, CurlRequest* record);
  static void asyncCall(const WebCall& call, CurlRequest* record);
  static void DrainQueued();
  static void ReadCompletions();
  static void Deliver(CurlRequest* record);
  static void FreeAll();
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
