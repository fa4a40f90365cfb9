/*
 * Runs the console's HTTP requests on one worker thread over a libcurl multi handle. Callers on
 * any thread build an easy handle, register it with its record in the request map and queue it;
 * the worker adds it to the multi handle, drives the transfers and hands each finished record to a
 * callback or posts it to a window. Requests that fail before they start take the same queue, so
 * their answer also comes from the worker. Init must come before Run, and Destroy only asks the
 * worker to stop: Run itself frees everything on its way out.
 */
#include "teacher/curlmulti.h"

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "teacher/globalstate.h"
#include "teacher/msgcb.h"

namespace {

constexpr const char* kApiPath = "/dorozi/api/common";
constexpr const char* kApiVersion = "1.4";
constexpr const char* kAnalyticsPath = "/open/v2/event_statis_srv/upload_event";

struct Settings {
  std::string webScheme = "https";
  std::string webHost;
  std::string caFile;
  std::string analyticsScheme = "https";
  std::string analyticsHost;
  std::string analyticsKey;
  std::string analyticsSecret;
};

// A transfer in flight: its record and the header list it was given.
struct Entry {
  CurlRequest* record = nullptr;
  curl_slist* headers = nullptr;
};

// Handed from callers to the worker: a transfer to add to the multi handle,
// or a record to answer with an error.
struct Queued {
  CURL* handle = nullptr;
  // When set, handle is null and the worker answers this record with code instead of starting a
  // transfer.
  CurlRequest* failed = nullptr;
  CURLcode code = CURLE_OK;
};

// mapLock guards requests and queueLock guards queued and the life of multi. The settings have no
// lock: Init fills them before running lets requests in.
struct ClientState {
  CURLM* multi = nullptr;
  // TLS sessions shared by all transfers: every call opens a connection of
  // its own, and with a session kept from an earlier one its handshake is
  // resumed instead of made in full (certificate checks and key exchange
  // done again on both sides).
  CURLSH* share = nullptr;
  // One mutex for each kind of data libcurl can share, indexed by its curl_lock_data value.
  std::mutex shareLocks[CURL_LOCK_DATA_LAST];
  std::mutex mapLock;
  // Holds what must be released with a handle: its record until that is delivered, and its header
  // list until the handle is cleaned up.
  std::map<CURL*, Entry> requests;
  // Guards the queue and the multi handle's life: callers wake the worker
  // under it, the worker frees the multi handle under it.
  std::mutex queueLock;
  std::vector<Queued> queued;
  // running asks for work to go on and is cleared by Destroy; alive stays true until the worker
  // has freed everything.
  std::atomic<bool> running{false};
  std::atomic<bool> alive{false};
  Settings settings;
};

ClientState& State() {
  static ClientState* state = new ClientState();  // outlives every thread
  return *state;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool StartsWith(const std::string& text, const char* head) {
  return text.rfind(head, 0) == 0;
}

std::string WebOrigin() {
  const Settings& s = State().settings;
  return s.webScheme + "://" + s.webHost;
}

// Ends in "_call=", so a relative address begins with the call's name and goes on with its
// parameters: "getExam&id=5" becomes "...&_call=getExam&id=5".
std::string ApiBase() {
  return WebOrigin() + kApiPath + "?_version=" + kApiVersion + "&_call=";
}

curl_slist* MakeHeaders(std::initializer_list<std::string> lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    // libcurl copies each line into the list, so the temporary strings may go once this returns.
    // The list itself must be freed by whoever ends the handle.
    list = curl_slist_append(list, line.c_str());
  }
  return list;
}

// The nine settings every transfer of the client shares. Certificates and
// host names are checked, against the site's CA file when one is set.
void ApplyCommonOptions(CURL* handle) {
  // Keeps libcurl from using signals for timeouts, which a program with several threads needs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  // The 10 seconds cover the whole transfer, including up to 5 seconds for connecting, so a slow
  // but steady download is ended as well.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(handle, CURLOPT_AUTOREFERER, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string& ca = State().settings.caFile;
  if (!ca.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
  }
  if (State().share != nullptr) {
    curl_easy_setopt(handle, CURLOPT_SHARE, State().share);
  }
}

// Handles on any thread may use the share at once.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) {
  // Shared and single access both take the mutex exclusively, so the access argument is not
  // needed.
  State().shareLocks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void*) {
  State().shareLocks[data].unlock();
}

CURLSH* MakeShare() {
  CURLSH* share = curl_share_init();
  if (share != nullptr) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, LockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
    // Only TLS sessions are shared, and the lock functions are in place before any handle can use
    // them.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  return share;
}

void SetHeaders(CURL* handle, curl_slist* headers) {
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  // libcurl does not free the list, so the map remembers it for the worker. The handle must
  // already be registered through AddRequest; otherwise the list would have no owner.
  std::lock_guard<std::mutex> guard(State().mapLock);
  auto it = State().requests.find(handle);
  if (it != State().requests.end()) {
    it->second.headers = headers;
  }
}

void Enqueue(Queued item) {
  ClientState& s = State();
  std::lock_guard<std::mutex> guard(s.queueLock);
  s.queued.push_back(item);
  // The worker takes the whole queue at once: a queue that held something
  // already has its wake-up on the way.
  if (s.multi != nullptr && s.queued.size() == 1) {
    curl_multi_wakeup(s.multi);
  }
}

// The map entry of a handle, taken out of the map; empty when it has none.
Entry TakeEntry(CURL* handle) {
  ClientState& s = State();
  Entry entry;
  std::lock_guard<std::mutex> guard(s.mapLock);
  // Looked up and erased under one lock, so a record and its header list pass to a single caller,
  // which must then deliver or free them.
  auto it = s.requests.find(handle);
  if (it != s.requests.end()) {
    entry = it->second;
    s.requests.erase(it);
  }
  return entry;
}

// Everything queued so far, leaving the queue empty.
std::vector<Queued> TakeQueued() {
  ClientState& s = State();
  std::vector<Queued> items;
  std::lock_guard<std::mutex> guard(s.queueLock);
  items.swap(s.queued);
  return items;
}

// A new record for a request, or null (and a log line) when the client is
// not running: nobody would ever answer it.
bool Accepting(CurlRequest* record, const char* who) {
  if (record == nullptr) {
    return false;
  }
  if (!State().running) {
    LOG(INFO) << who << " HTTP 客户端未运行，请求丢弃";
    delete record;
    return false;
  }
  return true;
}

// Accepts only well-formed UTF-8: complete sequences, no overlong forms, no surrogates and nothing
// above U+10FFFF. Empty text counts as valid.
bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    unsigned int cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a lone 0xC3 at the end (0 + 1 >= 1)
    // is refused before the loop below could read past the text.
    if (i + extra >= n) {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    // The smallest code point each length may carry. The bytes C0 80 decode to 0, which is below
    // 0x80, so this overlong form is refused.
    static const unsigned int kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

// With value set, '=' and '&' are escaped too: "a=b c" gives "a%3Db+c", and without it "a=b+c". A
// '%' is escaped in both modes, so text that is already encoded must not pass through here again.
std::string Encode(const std::string& text, bool value) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '/' || c == '?' || c == ':' ||
                 c == '~' || (!value && (c == '=' || c == '&'));
    // isalnum depends on the locale and may accept high bytes; they must be escaped whatever it
    // says.
    if (c >= 0x80) {
      plain = false;
    }
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += ToHexDigit(c >> 4);
      out += ToHexDigit(c & 0x0F);
    }
  }
  return out;
}

// Replaces what follows `from` up to the first character of `stops` (or the
// end) with "***".
void MaskFrom(std::string& text, size_t from, const char* stops) {
  size_t end = text.find_first_of(stops, from);
  if (end == std::string::npos) {
    end = text.size();
  }
  text.replace(from, end - from, "***");
}

// Accepts a name only where a parameter can start. In "a=1&_token=x" the search for "token=" also
// hits inside "_token=", but the '_' before it rules that hit out; the name "_token" has its own
// pass.
bool IsNameBoundary(const std::string& text, size_t pos) {
  if (pos == 0) {
    return true;
  }
  char before = text[pos - 1];
  return before == '&' || before == '?' || before == '"' || before == '{' || before == ',' || before == ' ' ||
         before == '\n';
}

}  // namespace

// ---- text helpers ---------------------------------------------------------------

std::string AnsiToUtf8(const std::string& text) {
  // Converts nothing: valid UTF-8 comes back unchanged and other text comes back empty, which
  // callers take as a failed conversion.
  return IsValidUtf8(text) ? text : std::string();
}

char ToHexDigit(unsigned char n) {
  // n must be 0 to 15. Digits above 9 come out in upper case, so 0x3D is written as "3D".
  return static_cast<char>(n < 10 ? '0' + n : 'A' + (n - 10));
}

std::string UrlEncode(const std::string& text) {
  return Encode(text, false);
}

std::string EncodeQueryValue(const std::string& text) {
  return Encode(text, true);
}

std::string Base64Encode(const unsigned char* bytes, size_t length) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < length; i += 3) {
    unsigned int v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes left over are filled with zero bits and the output is padded to four
  // characters: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (length - i == 1) {
    unsigned int v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (length - i == 2) {
    unsigned int v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

size_t WriteToString(char* data, size_t size, size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  // Reports every byte as taken; with any other number libcurl would end the transfer with a write
  // error.
  return size * count;
}

// Returns a copy for the log with secret values replaced: "a=1&token=xyz&b=2" becomes
// "a=1&token=***&b=2". The request itself is not changed.
std::string MaskSecrets(const std::string& input) {
  std::string text = input;
  for (const char* name : {"_token", "token", "password", "key_secret"}) {
    const std::string key(name);
    // query and form parameters: name=value
    for (size_t pos = text.find(key + "="); pos != std::string::npos; pos = text.find(key + "=", pos + 1)) {
      if (IsNameBoundary(text, pos)) {
        MaskFrom(text, pos + key.size() + 1, "& \"\r\n");
      }
    }
    // JSON members: "name":"value" or "name": "value"
    const std::string quoted = "\"" + key + "\"";
    for (size_t pos = text.find(quoted); pos != std::string::npos; pos = text.find(quoted, pos + 1)) {
      size_t colon = text.find_first_not_of(" \t", pos + quoted.size());
      if (colon == std::string::npos || text[colon] != ':') {
        continue;
      }
      size_t open = text.find_first_not_of(" \t", colon + 1);
      if (open == std::string::npos || text[open] != '"') {
        continue;
      }
      size_t close = open + 1;
      while (close < text.size() && text[close] != '"') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value. The step of 2 can pass the end of cut-off text, hence the min below.
        close += text[close] == '\\' ? 2 : 1;
      }
      text.replace(open + 1, std::min(close, text.size()) - open - 1, "***");
    }
  }
  for (size_t pos = text.find("Authorization:"); pos != std::string::npos;
       pos = text.find("Authorization:", pos + 1)) {
    // 14 is the length of "Authorization:"; everything after it on that line is masked.
    MaskFrom(text, pos + 14, "\r\n");
  }
  return text;
}

std::string WebCall::EncodedText() const {
  // A text that cannot be converted fails the whole call, as it does a whole
  // address: a value is never sent blank in its place.
  if (name.empty() || !IsValidUtf8(name)) {
    return "";
  }
  std::string text = UrlEncode(AnsiToUtf8(name));
  for (const auto& [key, value] : params) {
    if (!IsValidUtf8(key) || !IsValidUtf8(value)) {
      return "";
    }
    // Keys and values escape '=' and '&', so a value cannot start a parameter of its own: the pair
    // name and "a&b" adds "&name=a%26b".
    text += "&" + EncodeQueryValue(AnsiToUtf8(key)) + "=" + EncodeQueryValue(AnsiToUtf8(value));
  }
  return text;
}

// ---- addresses ------------------------------------------------------------------

namespace {

// The address of the URL rule, converted but not yet encoded.
std::string ConvertedUrl(const std::string& url) {
  std::string full;
  // The order of the tests matters: a full address is kept even if it contains "dorozi/api". Of
  // the rest, one with that path gets only scheme and host in front, and any other is taken as a
  // call name with parameters.
  if (Contains(url, "http://") || StartsWith(url, "https://")) {
    full = url;
  } else if (!Contains(url, "dorozi/api")) {
    full = ApiBase() + url;
  } else {
    full = WebOrigin() + url;
  }
  return AnsiToUtf8(full);
}

}  // namespace

std::string CCurlMulti::BuildUrl(const std::string& url) {
  return UrlEncode(ConvertedUrl(url));
}

std::string CCurlMulti::BuildCallUrl(const WebCall& call) {
  const std::string text = call.EncodedText();
  // The base and the call text are encoded separately, because the call text is already escaped; a
  // second pass would turn "%26" into "%2526". An empty result tells StartEncodedGet to fail the
  // request.
  return text.empty() ? std::string() : UrlEncode(ApiBase()) + text;
}

std::string CCurlMulti::AnalyticsUrl() {
  const Settings& s = State().settings;
  return s.analyticsScheme + "://" + s.analyticsHost + kAnalyticsPath;
}

// ---- life cycle -----------------------------------------------------------------

void CCurlMulti::Init() {
  ClientState& s = State();
  s.settings.webScheme = SiteSetting("web_scheme", "https");
  s.settings.webHost = SiteSetting("web_host", "api.vudaze.example");
  s.settings.caFile = SiteSetting("ca_file", "");
  s.settings.analyticsScheme = SiteSetting("analytics_scheme", "https");
  s.settings.analyticsHost = SiteSetting("analytics_host", "analytics.vudaze.example");
  s.settings.analyticsKey = SiteSetting("analytics_app_key", "9fac1e61460a73e52f256a0836305645");
  s.settings.analyticsSecret = SiteSetting("analytics_app_secret", "5a64d4b0f402c0a7812dc2808a7191c0");
  ClearRequests();
  curl_global_init(CURL_GLOBAL_ALL);
  {
    std::lock_guard<std::mutex> guard(s.queueLock);
    s.queued.clear();
    s.multi = curl_multi_init();
    curl_multi_setopt(s.multi, CURLMOPT_MAXCONNECTS, 10240L);
    s.share = MakeShare();
  }
  s.alive = true;
  // Set last: once it is true, Accepting lets requests in from any thread, and they need the
  // settings, the multi handle and the share.
  s.running = true;
}

void CCurlMulti::Destroy() {
  LOG(INFO) << "工作线程 CCurlMulti::Destroy";
  ClientState& s = State();
  s.running = false;
  // The worker frees the multi handle under this lock, so it cannot vanish between the test and
  // the wake-up. The wake-up spares the worker the rest of a poll of up to one second.
  std::lock_guard<std::mutex> guard(s.queueLock);
  if (s.multi != nullptr) {
    curl_multi_wakeup(s.multi);
  }
}

bool CCurlMulti::IsRunning() {
  // Stays true after Destroy until FreeAll has finished, so it tells when the worker is done with
  // its resources.
  return State().alive;
}

// The worker thread's body. Each round takes in queued requests, moves the transfers on, delivers
// what has finished and then sleeps until a socket, a wake-up or the timeout.
int CCurlMulti::Run() {
  ClientState& s = State();
  while (s.running) {
    DrainQueued();
    int still = 0;
    curl_multi_perform(s.multi, &still);
    ReadCompletions();
    // A callback run during delivery, or another thread, may have stopped the client; checking
    // here avoids one more wait.
    if (!s.running) {
      break;
    }
    if (WaitForSockets() < 0) {
      // A failing poll returns at once, and without this pause the loop would spin at full load.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  FreeAll();
  return 0;
}

int CCurlMulti::WaitForSockets() {
  int ready = 0;
  if (curl_multi_poll(State().multi, nullptr, 0, 1000, &ready) != CURLM_OK) {
    return -1;
  }
  return ready;
}

void CCurlMulti::DrainQueued() {
  ClientState& s = State();
  std::vector<Queued> items = TakeQueued();
  for (const Queued& item : items) {
    if (item.failed != nullptr) {
      item.failed->result = item.code;
      Deliver(item.failed);
    } else if (curl_multi_add_handle(s.multi, item.handle) != CURLM_OK) {
      // libcurl did not take the handle, so it would never report an end for it. It is released
      // here and its record is answered with an error, so the caller still hears back.
      LOG(ERROR) << "CCurlMulti::Run 添加请求失败";
      Entry entry = TakeEntry(item.handle);
      curl_easy_cleanup(item.handle);
      curl_slist_free_all(entry.headers);
      if (entry.record != nullptr) {
        entry.record->result = CURLE_FAILED_INIT;
        Deliver(entry.record);
      }
    }
  }
}

void CCurlMulti::ReadCompletions() {
  ClientState& s = State();
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(s.multi, &left)) {
    if (message->msg != CURLMSG_DONE) {
      // Not a finished transfer: say so to the login window and go on
      // serving the others.
      LOG(INFO) << "CCurlMulti::Run 请求处理失败 " << static_cast<int>(message->msg);
      PostMessage(g_hMainWnd.load(), WM_MAINWND_CB, HttpErr, 2);
      continue;
    }
    CURL* handle = message->easy_handle;
    // Copied out first: message belongs to the multi handle and is no longer valid once the easy
    // handle is removed.
    CURLcode code = message->data.result;
    Entry entry = TakeEntry(handle);
    curl_multi_remove_handle(s.multi, handle);
    curl_easy_cleanup(handle);
    // Freed only after the handle that refers to the list is gone.
    curl_slist_free_all(entry.headers);
    if (entry.record == nullptr) {
      continue;
    }
    entry.record->result = code;
    LOG(INFO) << "CCurlMulti::Run 请求完成 返回结果 json:" << MaskSecrets(entry.record->response);
    Deliver(entry.record);
  }
}

void CCurlMulti::Deliver(CurlRequest* record) {
  if (record->cbFunc) {
    // A copy, because the callback may delete the record, and with it the function object being
    // run. Nothing here touches the record after the call, so the callback has to free it.
    CurlCallback callback = record->cbFunc;
    try {
      callback(record);
    } catch (const std::exception& e) {
      LOG(ERROR) << "CCurlMulti::Run 回调异常 " << e.what();
    } catch (...) {
      LOG(ERROR) << "CCurlMulti::Run 回调异常";
    }
    LOG(INFO) << "CCurlMulti::Run 请求完成 mCb->cbFunc((LPARAM)mCb)";
    return;
  }
  const WPARAM wParam = record->wParam;
  LOG(INFO) << "CCurlMulti::Run 请求完成 PostMessage->" << GetMsgCbName(static_cast<int32_t>(wParam));
  if (record->msg == 0) {
    delete record;  // message 0 has no reader
    return;
  }
  PostPayload(record->hWnd, record->msg, wParam, std::unique_ptr<CurlRequest>(record));
}

// Runs on the worker after its loop has ended. Requests still open are deleted without an answer:
// no callback runs and no message is posted. The order is handles, multi handle, share, then
// libcurl itself, since each is used by the ones before it.
void CCurlMulti::FreeAll() {
  ClientState& s = State();
  std::vector<Queued> items = TakeQueued();
  for (const Queued& item : items) {
    delete item.failed;  // handles are still in the map and go below
  }
  for (CURL* handle : GetAllHandles()) {
    Entry entry;
    {
      std::lock_guard<std::mutex> guard(s.mapLock);
      entry = s.requests[handle];
    }
    curl_multi_remove_handle(s.multi, handle);
    curl_easy_cleanup(handle);
    curl_slist_free_all(entry.headers);
    delete entry.record;
  }
  ClearRequests();
  {
    std::lock_guard<std::mutex> guard(s.queueLock);
    curl_multi_cleanup(s.multi);
    s.multi = nullptr;
    curl_share_cleanup(s.share);
    s.share = nullptr;
  }
  curl_global_cleanup();
  // Last, so that IsRunning turns false only when nothing is left to free.
  s.alive = false;
}

// ---- request map ------------------------------------------------------------------

void CCurlMulti::AddRequest(CURL* handle, CurlRequest* record) {
  std::lock_guard<std::mutex> guard(State().mapLock);
  // libcurl may hand out the address of a freed handle again, so a leftover entry is replaced. The
  // header list stays null until SetHeaders fills it in.
  State().requests.erase(handle);
  State().requests[handle] = Entry{record, nullptr};
}

CurlRequest* CCurlMulti::FindRequest(CURL* handle) {
  std::lock_guard<std::mutex> guard(State().mapLock);
  auto it = State().requests.find(handle);
  return it == State().requests.end() ? nullptr : it->second.record;
}

void CCurlMulti::RemoveRequest(CURL* handle) {
  std::lock_guard<std::mutex> guard(State().mapLock);
  State().requests.erase(handle);
}

std::vector<CURL*> CCurlMulti::GetAllHandles() {
  std::lock_guard<std::mutex> guard(State().mapLock);
  // A copy of the keys, so that FreeAll can walk the handles without holding mapLock.
  std::vector<CURL*> handles;
  handles.reserve(State().requests.size());
  for (const auto& [handle, entry] : State().requests) {
    handles.push_back(handle);
  }
  return handles;
}

void CCurlMulti::ClearRequests() {
  std::lock_guard<std::mutex> guard(State().mapLock);
  // Drops the entries without freeing handles, header lists or records; FreeAll releases them
  // before it calls this.
  State().requests.clear();
}

size_t CCurlMulti::PendingCount() {
  std::lock_guard<std::mutex> guard(State().mapLock);
  // Counts transfers from their registration on, including those still queued, but not records
  // queued only to be answered with an error.
  return State().requests.size();
}

// ---- requests -------------------------------------------------------------------

namespace {

// A new record answered by posting msg to a window.
CurlRequest* MessageRecord(HWND hWnd, UINT msg, WPARAM wParam, int tag) {
  auto* record = new CurlRequest();
  record->hWnd = hWnd;
  record->msg = msg;
  record->wParam = wParam;
  record->tag = tag;
  return record;
}

// A new record answered by calling cbFunc on the worker thread.
CurlRequest* CallbackRecord(CurlCallback cbFunc, intptr_t cbData) {
  auto* record = new CurlRequest();
  record->cbFunc = std::move(cbFunc);
  record->cbData = cbData;
  return record;
}

}  // namespace

void CCurlMulti::FailRequest(CurlRequest* record, CURLcode code) {
  // Queued instead of delivered at once, so a callback runs on the worker even for an early
  // failure, never inside the caller's own request call.
  Enqueue(Queued{nullptr, record, code});
}

void CCurlMulti::asyncGetMsg(const std::string& url, HWND hWnd, UINT msg, WPARAM wParam, int tag) {
  asyncGet(url, MessageRecord(hWnd, msg, wParam, tag));
}

void CCurlMulti::asyncGetCb(const std::string& url, CurlCallback cbFunc, intptr_t cbData) {
  asyncGet(url, CallbackRecord(std::move(cbFunc), cbData));
}

void CCurlMulti::asynPostCb(const std::string& url, const std::string& body, CurlCallback cbFunc, intptr_t cbData) {
  asynPost(url, body, CallbackRecord(std::move(cbFunc), cbData));
}

namespace {

// The GET of an encoded address for a record: registered, configured, queued.
void StartGet(const std::string& encoded, CurlRequest* record, CURL* handle) {
  // Registered before it is queued, because the worker may finish the transfer at once and looks
  // up the record by its handle.
  CCurlMulti::AddRequest(handle, record);
  curl_easy_setopt(handle, CURLOPT_URL, encoded.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteToString);
  // libcurl writes into the record during the transfer, so the record must live until the handle
  // has been cleaned up.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &record->response);
  SetHeaders(handle, MakeHeaders({"Accept:application/json", "Content-Type:application/json", "charset:utf-8"}));
  ApplyCommonOptions(handle);
  // From here on the handle and its record belong to the worker; the caller must not touch either
  // again.
  Enqueue(Queued{handle, nullptr, CURLE_OK});
}

}  // namespace

void CCurlMulti::StartEncodedGet(const std::string& encoded, CurlRequest* record) {
  // An empty address means the text was not valid UTF-8 or the call had no name; the record still
  // gets its answer.
  if (encoded.empty()) {
    FailRequest(record, CURLE_URL_MALFORMAT);
    return;
  }
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    FailRequest(record, CURLE_FAILED_INIT);
    return;
  }
  StartGet(encoded, record, handle);
}

void CCurlMulti::asyncGet(const std::string& url, CurlRequest* record) {
  // On false the record is already deleted or was null, so there is nothing left to answer or
  // free.
  if (!Accepting(record, "CCurlMulti::asyncGet")) {
    return;
  }
  if (url.empty()) {
    LOG(INFO) << "CCurlMulti::asyncGet 请求地址为空";
    FailRequest(record, CURLE_URL_MALFORMAT);
    return;
  }
  VLOG(1) << "asyncGet:url=" << MaskSecrets(url);
  const std::string converted = ConvertedUrl(url);
  std::string encoded = UrlEncode(converted);
  VLOG(1) << "asyncGet::oldUrl= " << MaskSecrets(converted) << ", encodeUrl= " << MaskSecrets(encoded);
  LOG(INFO) << "CCurlMulti::asyncGet 发起http请求 url:" << MaskSecrets(encoded);
  StartEncodedGet(encoded, record);
}

void CCurlMulti::asyncCall(const WebCall& call, CurlRequest* record) {
  if (!Accepting(record, "CCurlMulti::asyncGet")) {
    return;
  }
  std::string encoded = BuildCallUrl(call);
  LOG(INFO) << "CCurlMulti::asyncGet 发起http请求 url:" << MaskSecrets(encoded);
  StartEncodedGet(encoded, record);
}

void CCurlMulti::asyncCallMsg(const WebCall& call, HWND hWnd, UINT msg, WPARAM wParam, int tag) {
  asyncCall(call, MessageRecord(hWnd, msg, wParam, tag));
}

void CCurlMulti::asyncCallCb(const WebCall& call, CurlCallback cbFunc, intptr_t cbData) {
  asyncCall(call, CallbackRecord(std::move(cbFunc), cbData));
}

void CCurlMulti::asynPost(const std::string& url, const std::string& body, CurlRequest* record) {
  if (!Accepting(record, "CCurlMulti::asynPost")) {
    return;
  }
  // An empty url is kept empty, because ConvertedUrl would turn it into the bare API base and the
  // post would go out instead of failing.
  const std::string converted = url.empty() ? std::string() : ConvertedUrl(url);
  std::string encoded = UrlEncode(converted);
  VLOG(1) << "asynPost::oldUrl= " << MaskSecrets(converted) << ", encodeUrl= " << MaskSecrets(encoded);
  LOG(INFO) << "url=" << MaskSecrets(encoded);
  LOG(INFO) << "postJson=" << MaskSecrets(body);
  if (encoded.empty()) {
    FailRequest(record, CURLE_URL_MALFORMAT);
    return;
  }
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    FailRequest(record, CURLE_FAILED_INIT);
    return;
  }
  AddRequest(handle, record);
  curl_easy_setopt(handle, CURLOPT_URL, encoded.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // The size must be set before COPYPOSTFIELDS, which copies that many bytes; without it the copy
  // would stop at the first zero byte. The copy is needed because body may be gone before the
  // worker sends it.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteToString);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &record->response);
  SetHeaders(handle, MakeHeaders({"charset:utf-8", "Accept-Encoding:gzip", "Connection:Keep-Alive"}));
  ApplyCommonOptions(handle);
  Enqueue(Queued{handle, nullptr, CURLE_OK});
}

void CCurlMulti::postZhuge(const std::string& json, UINT msg, WPARAM wParam) {
  auto* record = new CurlRequest();
  record->msg = msg;
  record->wParam = wParam;
  // The record is made before this check, which deletes it when the client is not running.
  if (!Accepting(record, "CCurlMulti::postZhuge")) {
    return;
  }
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    FailRequest(record, CURLE_FAILED_INIT);
    return;
  }
  AddRequest(handle, record);
  const Settings& s = State().settings;
  // HTTP Basic authentication takes key and secret joined by a colon and written in Base64.
  const std::string credentials = s.analyticsKey + ":" + s.analyticsSecret;
  const std::string auth =
      "Authorization: Basic " +
      Base64Encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size());
  LOG(INFO) << "CCurlMulti::postZhuge 诸葛IO auth:" << MaskSecrets(auth);
  SetHeaders(handle, MakeHeaders({"charset:utf-8", auth, "Accept-Encoding:gzip", "Connection:Keep-Alive"}));
  const std::string url = AnalyticsUrl();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  const std::string utf8 = AnsiToUtf8(json);
  LOG(INFO) << "CCurlMulti::postZhuge 诸葛IO data : " << utf8;
  const std::string body = "data=" + UrlEncode(utf8);
  // As in asynPost, the size comes before the copying option; body is a local string and ends with
  // this function.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteToString);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &record->response);
  ApplyCommonOptions(handle);
  Enqueue(Queued{handle, nullptr, CURLE_OK});
}
