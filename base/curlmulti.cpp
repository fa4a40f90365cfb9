#include "base/curlmulti.h"

#include <curl/curl.h>
#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/curlsetup.h"
#include "base/threadsafety.h"
#include "platform/win/site.h"

static_assert(curl_result::kOk == CURLE_OK && curl_result::kFailedInit == CURLE_FAILED_INIT &&
              curl_result::kUrlMalformat == CURLE_URL_MALFORMAT &&
              curl_result::kCouldntConnect == CURLE_COULDNT_CONNECT &&
              curl_result::kTimedOut == CURLE_OPERATION_TIMEDOUT);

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

  static Settings FromSite() {
    Settings s;
    s.webScheme = SiteSetting("web_scheme", "https");
    s.webHost = SiteSetting("web_host", "api.vudaze.example");
    s.caFile = SiteSetting("ca_file", "");
    s.analyticsScheme = SiteSetting("analytics_scheme", "https");
    s.analyticsHost = SiteSetting("analytics_host", "analytics.vudaze.example");
    s.analyticsKey = SiteSetting("analytics_app_key", "9f0c27d4e815b3a6c7e02f49d1b8a563");
    s.analyticsSecret = SiteSetting("analytics_app_secret", "5a7c08b2e9d4f61370c2b5a8e4d09f36");
    return s;
  }
};

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;
using Record = std::unique_ptr<CurlRequest>;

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
    static const unsigned int kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string Encode(const std::string& text, bool value) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '/' || c == '?' || c == ':' ||
                 c == '~' || (!value && (c == '=' || c == '&'));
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

bool IsNameBoundary(const std::string& text, size_t pos) {
  if (pos == 0) {
    return true;
  }
  char before = text[pos - 1];
  return before == '&' || before == '?' || before == '"' || before == '{' || before == ',' || before == ' ' ||
         before == '\n';
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Scheme names are case-insensitive: "HTTP://" begins an address as well.
bool StartsWithNoCase(const std::string& text, const std::string& head) {
  return text.size() >= head.size() && std::equal(head.begin(), head.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// A whole address names its scheme first; a call whose value holds an
// address ("...&next=http://...") is still a call.
bool IsWholeAddress(const std::string& url) {
  return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

std::string WebOrigin(const Settings& s) { return s.webScheme + "://" + s.webHost; }

std::string ApiBase(const Settings& s) { return WebOrigin(s) + kApiPath + "?_version=" + kApiVersion + "&_call="; }

HeaderList MakeHeaders(std::initializer_list<std::string> lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    list = curl_slist_append(list, line.c_str());
  }
  return HeaderList(list);
}

// The nine settings every transfer of the client shares. Certificates and
// host names are checked, against the site's CA file when one is set.
void ApplyCommonOptions(CURL* handle, const Settings& s, CURLSH* share) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
  curl_easy_setopt(handle, CURLOPT_AUTOREFERER, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 3L);
  CheckPeers(handle, s.caFile);
  SpeakWebOnly(handle);
  if (share != nullptr) {
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
  }
}

// TLS sessions shared by all transfers of a client: every call opens a
// connection of its own, and with a session kept from an earlier one its
// handshake is resumed instead of made in full (certificate checks and key
// exchange done again on both sides). Handles on any thread may use it at once.
class TlsSessionShare {
 public:
  TlsSessionShare() : share_(curl_share_init()) {
    if (share_ != nullptr) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, Lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, Unlock);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  ~TlsSessionShare() { curl_share_cleanup(share_); }
  TlsSessionShare(const TlsSessionShare&) = delete;
  TlsSessionShare& operator=(const TlsSessionShare&) = delete;

  CURLSH* get() const { return share_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<TlsSessionShare*>(self)->locks_[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<TlsSessionShare*>(self)->locks_[data].unlock();
  }

  CURLSH* share_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};

}  // namespace

// ---- text helpers ---------------------------------------------------------------

std::string AnsiToUtf8(const std::string& text) { return IsValidUtf8(text) ? text : std::string(); }

char ToHexDigit(unsigned char n) { return static_cast<char>(n < 10 ? '0' + n : 'A' + (n - 10)); }

std::string UrlEncode(const std::string& text) { return Encode(text, false); }

std::string EncodeQueryValue(const std::string& text) { return Encode(text, true); }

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
  return size * count;
}

std::string MaskSecrets(const std::string& input) {
  std::string text = input;
  for (const char* name : {"_token", "token", "password", "key_secret", "ak"}) {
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
        close += text[close] == '\\' ? 2 : 1;
      }
      text.replace(open + 1, std::min(close, text.size()) - open - 1, "***");
    }
  }
  for (size_t pos = text.find("Authorization:"); pos != std::string::npos; pos = text.find("Authorization:", pos + 1)) {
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
    text += "&" + EncodeQueryValue(AnsiToUtf8(key)) + "=" + EncodeQueryValue(AnsiToUtf8(value));
  }
  return text;
}

// ---- addresses ------------------------------------------------------------------

namespace {

// The address of the URL rule, converted but not yet encoded.
std::string ConvertedUrl(const Settings& s, const std::string& url) {
  std::string full;
  if (IsWholeAddress(url)) {
    full = url;
  } else if (!Contains(url, "dorozi/api")) {
    full = ApiBase(s) + url;
  } else {
    full = WebOrigin(s) + url;
  }
  return AnsiToUtf8(full);
}

std::string CallUrl(const Settings& s, const WebCall& call) {
  const std::string text = call.EncodedText();
  return text.empty() ? std::string() : UrlEncode(ApiBase(s)) + text;
}

std::string AnalyticsAddress(const Settings& s) { return s.analyticsScheme + "://" + s.analyticsHost + kAnalyticsPath; }

// A new record answered by posting msg to a window.
Record MessageRecord(HWND hWnd, UINT msg, WPARAM wParam, int tag) {
  auto record = std::make_unique<CurlRequest>();
  record->hWnd = hWnd;
  record->msg = msg;
  record->wParam = wParam;
  record->tag = tag;
  return record;
}

// A new record answered by calling cbFunc on the worker thread.
Record CallbackRecord(CurlCallback cbFunc, intptr_t cbData) {
  auto record = std::make_unique<CurlRequest>();
  record->cbFunc = std::move(cbFunc);
  record->cbData = cbData;
  return record;
}

}  // namespace

// ---- the client -------------------------------------------------------------------

class CCurlMulti::Client {
 public:
  Client(FaultNotice onFault, TypeNamer nameType);
  ~Client();

  const Settings& settings() const { return settings_; }
  size_t Pending() EXCLUDES(mapLock_);

  void Get(const std::string& url, Record record);
  void Call(const WebCall& call, Record record);
  void Post(const std::string& url, const std::string& body, Record record);
  void PostEvent(const std::string& json, UINT msg, WPARAM wParam);

 private:
  // A transfer in flight: its record and the header list it was given.
  struct Entry {
    Record record;
    HeaderList headers;
  };
  // Handed from callers to the worker: a transfer to add to the multi
  // handle, or a record to answer with an error.
  struct Queued {
    CURL* handle = nullptr;
    Record failed;
    CURLcode code = CURLE_OK;
  };

  void Run();
  int WaitForSockets();
  void DrainQueued();
  void ReadCompletions();
  void Deliver(Record record);
  void FreeAll();

  // The GET of an encoded address; an empty address fails the record.
  void StartEncodedGet(const std::string& encoded, Record record);
  // Registers a new transfer of the record with its headers and queues it
  // for the worker; the caller has set the handle's own options.
  void Start(EasyHandle handle, Record record, HeaderList headers);
  void Fail(Record record, CURLcode code);
  void Enqueue(Queued item) EXCLUDES(queueLock_);
  std::vector<Queued> TakeQueued() EXCLUDES(queueLock_);
  // The map entry of a handle, taken out of the map; empty when it has none.
  Entry TakeEntry(CURL* handle) EXCLUDES(mapLock_);

  const Settings settings_;
  const FaultNotice onFault_;
  const TypeNamer nameType_;
  // Touched by the worker only, apart from the wake-up under queueLock_.
  CURLM* multi_ = nullptr;
  // Made after curl's global set-up and freed after the multi handle.
  std::unique_ptr<TlsSessionShare> share_;
  Mutex mapLock_;
  std::map<CURL*, Entry> requests_ GUARDED_BY(mapLock_);
  // Guards the queue and the multi handle's life: callers wake the worker
  // under it, the worker frees the multi handle under it.
  Mutex queueLock_;
  std::vector<Queued> queued_ GUARDED_BY(queueLock_);
  bool wakeable_ GUARDED_BY(queueLock_) = false;
  std::atomic<bool> running_{true};
  std::thread worker_;
};

CCurlMulti::Client::Client(FaultNotice onFault, TypeNamer nameType)
    : settings_(Settings::FromSite()), onFault_(std::move(onFault)), nameType_(std::move(nameType)) {
  curl_global_init(CURL_GLOBAL_ALL);
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 10240L);
  share_ = std::make_unique<TlsSessionShare>();
  {
    MutexLock lock(queueLock_);
    wakeable_ = true;
  }
  worker_ = std::thread([this] { Run(); });
}

CCurlMulti::Client::~Client() {
  LOG(INFO) << "工作线程 CCurlMulti::Destroy";
  running_ = false;
  {
    MutexLock lock(queueLock_);
    if (wakeable_) {
      curl_multi_wakeup(multi_);
    }
  }
  worker_.join();
}

size_t CCurlMulti::Client::Pending() {
  MutexLock lock(mapLock_);
  return requests_.size();
}

void CCurlMulti::Client::Run() {
  while (running_) {
    DrainQueued();
    int still = 0;
    curl_multi_perform(multi_, &still);
    ReadCompletions();
    if (!running_) {
      break;
    }
    if (WaitForSockets() < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  FreeAll();
}

int CCurlMulti::Client::WaitForSockets() {
  // No time-out of our own: a new request and the client's end wake the wait
  // (curl_multi_wakeup), and libcurl shortens it to its transfers' timers.
  constexpr int kUntilWoken = std::numeric_limits<int>::max();
  int ready = 0;
  if (curl_multi_poll(multi_, nullptr, 0, kUntilWoken, &ready) != CURLM_OK) {
    return -1;
  }
  return ready;
}

void CCurlMulti::Client::DrainQueued() {
  for (Queued& item : TakeQueued()) {
    if (item.failed) {
      item.failed->result = item.code;
      Deliver(std::move(item.failed));
    } else if (curl_multi_add_handle(multi_, item.handle) != CURLM_OK) {
      LOG(ERROR) << "CCurlMulti::Run 添加请求失败";
      Entry entry = TakeEntry(item.handle);
      curl_easy_cleanup(item.handle);
      if (entry.record) {
        entry.record->result = CURLE_FAILED_INIT;
        Deliver(std::move(entry.record));
      }
    }
  }
}

void CCurlMulti::Client::ReadCompletions() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) {
      // Not a finished transfer: say so and go on serving the others.
      LOG(INFO) << "CCurlMulti::Run 请求处理失败 " << static_cast<int>(message->msg);
      if (onFault_) {
        onFault_();
      }
      continue;
    }
    CURL* handle = message->easy_handle;
    CURLcode code = message->data.result;
    Entry entry = TakeEntry(handle);
    curl_multi_remove_handle(multi_, handle);
    curl_easy_cleanup(handle);
    if (!entry.record) {
      continue;
    }
    entry.record->result = code;
    LOG(INFO) << "CCurlMulti::Run 请求完成 返回结果 json:" << MaskSecrets(entry.record->response);
    Deliver(std::move(entry.record));
  }
}

void CCurlMulti::Client::Deliver(Record record) {
  if (record->cbFunc) {
    CurlCallback callback = record->cbFunc;
    try {
      callback(std::move(record));  // the callback owns it from here
    } catch (const std::exception& e) {
      LOG(ERROR) << "CCurlMulti::Run 回调异常 " << e.what();
    } catch (...) {
      LOG(ERROR) << "CCurlMulti::Run 回调异常";
    }
    LOG(INFO) << "CCurlMulti::Run 请求完成 mCb->cbFunc((LPARAM)mCb)";
    return;
  }
  const WPARAM wParam = record->wParam;
  const auto type = static_cast<int32_t>(wParam);
  LOG(INFO) << "CCurlMulti::Run 请求完成 PostMessage->" << (nameType_ ? nameType_(type) : std::to_string(type));
  if (record->msg == 0) {
    return;  // message 0 has no reader; the record goes here
  }
  const HWND target = record->hWnd;
  const UINT msg = record->msg;
  PostPayload(target, msg, wParam, std::move(record));
}

void CCurlMulti::Client::FreeAll() {
  TakeQueued();  // failed records go with the list; handles are in the map
  std::map<CURL*, Entry> left;
  {
    MutexLock lock(mapLock_);
    left.swap(requests_);
  }
  for (auto& [handle, entry] : left) {
    curl_multi_remove_handle(multi_, handle);
    curl_easy_cleanup(handle);
  }
  left.clear();
  {
    MutexLock lock(queueLock_);
    wakeable_ = false;
  }
  // Nobody reaches the multi handle any more.
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  share_.reset();
  curl_global_cleanup();
}

void CCurlMulti::Client::Enqueue(Queued item) {
  MutexLock lock(queueLock_);
  queued_.push_back(std::move(item));
  // The worker takes the whole queue at once: a queue that held something
  // already has its wake-up on the way.
  if (wakeable_ && queued_.size() == 1) {
    curl_multi_wakeup(multi_);
  }
}

std::vector<CCurlMulti::Client::Queued> CCurlMulti::Client::TakeQueued() {
  std::vector<Queued> items;
  MutexLock lock(queueLock_);
  items.swap(queued_);
  return items;
}

CCurlMulti::Client::Entry CCurlMulti::Client::TakeEntry(CURL* handle) {
  Entry entry;
  MutexLock lock(mapLock_);
  auto it = requests_.find(handle);
  if (it != requests_.end()) {
    entry = std::move(it->second);
    requests_.erase(it);
  }
  return entry;
}

void CCurlMulti::Client::Fail(Record record, CURLcode code) { Enqueue(Queued{nullptr, std::move(record), code}); }

void CCurlMulti::Client::Start(EasyHandle handle, Record record, HeaderList headers) {
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, WriteToString);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &record->response);
  curl_easy_setopt(handle.get(), CURLOPT_HTTPHEADER, headers.get());
  ApplyCommonOptions(handle.get(), settings_, share_->get());
  CURL* raw = handle.release();  // the map's entry and the worker own it now
  {
    MutexLock lock(mapLock_);
    requests_[raw] = Entry{std::move(record), std::move(headers)};
  }
  Enqueue(Queued{raw, nullptr, CURLE_OK});
}

void CCurlMulti::Client::StartEncodedGet(const std::string& encoded, Record record) {
  if (encoded.empty()) {
    Fail(std::move(record), CURLE_URL_MALFORMAT);
    return;
  }
  EasyHandle handle(curl_easy_init());
  if (!handle) {
    Fail(std::move(record), CURLE_FAILED_INIT);
    return;
  }
  curl_easy_setopt(handle.get(), CURLOPT_URL, encoded.c_str());
  Start(std::move(handle), std::move(record),
        MakeHeaders({"Accept:application/json", "Content-Type:application/json", "charset:utf-8"}));
}

void CCurlMulti::Client::Get(const std::string& url, Record record) {
  if (url.empty()) {
    LOG(INFO) << "CCurlMulti::asyncGet 请求地址为空";
    Fail(std::move(record), CURLE_URL_MALFORMAT);
    return;
  }
  VLOG(1) << "asyncGet:url=" << MaskSecrets(url);
  const std::string converted = ConvertedUrl(settings_, url);
  std::string encoded = UrlEncode(converted);
  VLOG(1) << "asyncGet::oldUrl= " << MaskSecrets(converted) << ", encodeUrl= " << MaskSecrets(encoded);
  LOG(INFO) << "CCurlMulti::asyncGet 发起http请求 url:" << MaskSecrets(encoded);
  StartEncodedGet(encoded, std::move(record));
}

void CCurlMulti::Client::Call(const WebCall& call, Record record) {
  std::string encoded = CallUrl(settings_, call);
  LOG(INFO) << "CCurlMulti::asyncGet 发起http请求 url:" << MaskSecrets(encoded);
  StartEncodedGet(encoded, std::move(record));
}

void CCurlMulti::Client::Post(const std::string& url, const std::string& body, Record record) {
  const std::string converted = url.empty() ? std::string() : ConvertedUrl(settings_, url);
  std::string encoded = UrlEncode(converted);
  VLOG(1) << "asynPost::oldUrl= " << MaskSecrets(converted) << ", encodeUrl= " << MaskSecrets(encoded);
  LOG(INFO) << "url=" << MaskSecrets(encoded);
  LOG(INFO) << "postJson=" << MaskSecrets(body);
  if (encoded.empty()) {
    Fail(std::move(record), CURLE_URL_MALFORMAT);
    return;
  }
  EasyHandle handle(curl_easy_init());
  if (!handle) {
    Fail(std::move(record), CURLE_FAILED_INIT);
    return;
  }
  curl_easy_setopt(handle.get(), CURLOPT_URL, encoded.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(handle.get(), CURLOPT_COPYPOSTFIELDS, body.c_str());
  Start(std::move(handle), std::move(record),
        MakeHeaders({"charset:utf-8", "Accept-Encoding:gzip", "Connection:Keep-Alive"}));
}

void CCurlMulti::Client::PostEvent(const std::string& json, UINT msg, WPARAM wParam) {
  auto record = std::make_unique<CurlRequest>();
  record->msg = msg;
  record->wParam = wParam;
  EasyHandle handle(curl_easy_init());
  if (!handle) {
    Fail(std::move(record), CURLE_FAILED_INIT);
    return;
  }
  const std::string credentials = settings_.analyticsKey + ":" + settings_.analyticsSecret;
  const std::string auth = "Authorization: Basic " +
                           Base64Encode(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size());
  LOG(INFO) << "CCurlMulti::postZhuge 诸葛IO auth:" << MaskSecrets(auth);
  const std::string url = AnalyticsAddress(settings_);
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_POST, 1L);
  const std::string utf8 = AnsiToUtf8(json);
  LOG(INFO) << "CCurlMulti::postZhuge 诸葛IO data : " << MaskSecrets(utf8);
  const std::string body = "data=" + UrlEncode(utf8);
  curl_easy_setopt(handle.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(handle.get(), CURLOPT_COPYPOSTFIELDS, body.c_str());
  Start(std::move(handle), std::move(record),
        MakeHeaders({"charset:utf-8", auth, "Accept-Encoding:gzip", "Connection:Keep-Alive"}));
}

// ---- the process's client ---------------------------------------------------------

namespace {

// The client that takes the process's requests, if any. A request call runs
// with the lock held, so the client cannot go away under it; a client takes
// itself out of here before it stops its worker.
class CurrentClient {
 public:
  void Set(CCurlMulti::Client* client) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    client_ = client;
  }
  // Runs use with the client, or answers false when there is none.
  template <class Use>
  bool With(Use&& use) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (client_ == nullptr) {
      return false;
    }
    use(*client_);
    return true;
  }

 private:
  Mutex mutex_;
  CCurlMulti::Client* client_ GUARDED_BY(mutex_) = nullptr;
};

CurrentClient& Current() {
  static CurrentClient current;
  return current;
}

// A request for which no client runs: nobody would ever answer it.
void Refuse(const char* who) { LOG(INFO) << who << " HTTP 客户端未运行，请求丢弃"; }

}  // namespace

CCurlMulti::CCurlMulti(FaultNotice onFault, TypeNamer nameType)
    : client_(std::make_unique<Client>(std::move(onFault), std::move(nameType))) {
  Current().Set(client_.get());
}

CCurlMulti::~CCurlMulti() {
  Current().Set(nullptr);
  client_.reset();
}

bool CCurlMulti::IsRunning() {
  return Current().With([](Client&) {});
}

size_t CCurlMulti::PendingCount() {
  size_t pending = 0;
  Current().With([&](Client& client) { pending = client.Pending(); });
  return pending;
}

std::string CCurlMulti::BuildUrl(const std::string& url) {
  std::string built;
  if (!Current().With([&](Client& client) { built = UrlEncode(ConvertedUrl(client.settings(), url)); })) {
    built = UrlEncode(ConvertedUrl(Settings::FromSite(), url));
  }
  return built;
}

std::string CCurlMulti::BuildCallUrl(const WebCall& call) {
  std::string built;
  if (!Current().With([&](Client& client) { built = CallUrl(client.settings(), call); })) {
    built = CallUrl(Settings::FromSite(), call);
  }
  return built;
}

std::string CCurlMulti::AnalyticsUrl() {
  std::string built;
  if (!Current().With([&](Client& client) { built = AnalyticsAddress(client.settings()); })) {
    built = AnalyticsAddress(Settings::FromSite());
  }
  return built;
}

void CCurlMulti::asyncGet(const std::string& url, std::unique_ptr<CurlRequest> record) {
  if (!Current().With([&](Client& client) { client.Get(url, std::move(record)); })) {
    Refuse("CCurlMulti::asyncGet");
  }
}

void CCurlMulti::asynPost(const std::string& url, const std::string& body, std::unique_ptr<CurlRequest> record) {
  if (!Current().With([&](Client& client) { client.Post(url, body, std::move(record)); })) {
    Refuse("CCurlMulti::asynPost");
  }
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

void CCurlMulti::asyncCallMsg(const WebCall& call, HWND hWnd, UINT msg, WPARAM wParam, int tag) {
  Record record = MessageRecord(hWnd, msg, wParam, tag);
  if (!Current().With([&](Client& client) { client.Call(call, std::move(record)); })) {
    Refuse("CCurlMulti::asyncGet");
  }
}

void CCurlMulti::asyncCallCb(const WebCall& call, CurlCallback cbFunc, intptr_t cbData) {
  Record record = CallbackRecord(std::move(cbFunc), cbData);
  if (!Current().With([&](Client& client) { client.Call(call, std::move(record)); })) {
    Refuse("CCurlMulti::asyncGet");
  }
}

void CCurlMulti::postZhuge(const std::string& json, UINT msg, WPARAM wParam) {
  if (!Current().With([&](Client& client) { client.PostEvent(json, msg, wParam); })) {
    Refuse("CCurlMulti::postZhuge");
  }
}
