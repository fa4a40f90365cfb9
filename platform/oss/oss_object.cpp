#include <apr_strings.h>
#include <curl/curl.h>

#include <strings.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "platform/oss/oss_api.h"
#include "platform/oss/oss_auth.h"
#include "platform/oss/oss_xml.h"

namespace {

std::string ToString(const aos_string_t* str) {
  return aos_string_is_empty(str) ? std::string() : std::string(str->data, static_cast<size_t>(str->len));
}

// Splits an endpoint into scheme and host[:port]; a trailing "/" is dropped.
void SplitEndpoint(const std::string& endpoint, std::string* scheme, std::string* host) {
  std::string rest = endpoint;
  *scheme = "https";
  for (const char* prefix : {"http://", "https://"}) {
    std::string p(prefix);
    if (rest.size() >= p.size() && strncasecmp(rest.c_str(), prefix, p.size()) == 0) {
      *scheme = p.substr(0, p.size() - 3);
      rest = rest.substr(p.size());
      break;
    }
  }
  while (!rest.empty() && rest.back() == '/') {
    rest.pop_back();
  }
  *host = rest;
}

bool IsAddressHost(const std::string& host_port) {
  std::string host = host_port;
  if (!host.empty() && host.front() == '[') {
    return true;  // IPv6 literal
  }
  size_t colon = host.rfind(':');
  if (colon != std::string::npos) {
    host = host.substr(0, colon);
  }
  if (host == "localhost") {
    return true;
  }
  for (char c : host) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') {
      return false;
    }
  }
  return !host.empty();
}

std::string EncodeKey(const std::string& key) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ObjectUrl(const oss_config_t* config, const std::string& bucket, const std::string& key) {
  std::string scheme;
  std::string host;
  SplitEndpoint(ToString(&config->endpoint), &scheme, &host);
  if (config->is_cname) {
    return scheme + "://" + host + "/" + EncodeKey(key);
  }
  if (IsAddressHost(host)) {
    return scheme + "://" + host + "/" + bucket + "/" + EncodeKey(key);
  }
  return scheme + "://" + bucket + "." + host + "/" + EncodeKey(key);
}

struct Reply {
  std::string body;
  apr_table_t* headers = nullptr;
};

// What the progress callback of a transfer watches: its cancel flag, and
// the time since a byte last moved either way.
struct Watch {
  const std::atomic<bool>* cancel = nullptr;
  long stall_s = 0;  // 0: silence is never cut short
  curl_off_t up = 0;
  curl_off_t down = 0;
  std::chrono::steady_clock::time_point moved = std::chrono::steady_clock::now();
  bool stalled = false;
};

// Ends the transfer once it is cancelled or has gone silent for too long.
// libcurl calls it about once a second even while nothing moves.
int CheckTransfer(void* target, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* watch = static_cast<Watch*>(target);
  if (watch->cancel != nullptr && watch->cancel->load()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (up != watch->up || down != watch->down) {
    watch->up = up;
    watch->down = down;
    watch->moved = now;
    return 0;
  }
  if (watch->stall_s > 0 && now - watch->moved >= std::chrono::seconds(watch->stall_s)) {
    watch->stalled = true;
    return 1;
  }
  return 0;
}

size_t OnBody(char* data, size_t size, size_t count, void* target) {
  static_cast<Reply*>(target)->body.append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* target) {
  auto* reply = static_cast<Reply*>(target);
  std::string line(data, size * count);
  size_t colon = line.find(':');
  if (colon != std::string::npos && reply->headers != nullptr) {
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    apr_table_add(reply->headers, name.c_str(), value.c_str());
  }
  return size * count;
}

int CollectHeader(void* target, const char* key, const char* value) {
  (*static_cast<std::map<std::string, std::string>*>(target))[key] = value;
  return 1;
}

aos_status_t* Fail(apr_pool_t* pool, int code, const char* error_code, const std::string& message) {
  aos_status_t* status = aos_status_create(pool);
  status->code = code;
  status->error_code = apr_pstrdup(pool, error_code);
  status->error_msg = apr_pstrdup(pool, message.c_str());
  return status;
}

void FillFromReply(apr_pool_t* pool, const Reply& reply, aos_status_t* status) {
  const char* req_id = reply.headers ? apr_table_get(reply.headers, "x-oss-request-id") : nullptr;
  if (req_id != nullptr) {
    status->req_id = apr_pstrdup(pool, req_id);
  }
  if (aos_status_is_ok(status)) {
    return;
  }
  oss_xml::ErrorReply error;
  if (oss_xml::ParseErrorReply(reply.body, &error)) {
    status->error_code = apr_pstrdup(pool, error.code.c_str());
    status->error_msg = apr_pstrdup(pool, error.message.c_str());
    if (!error.request_id.empty()) {
      status->req_id = apr_pstrdup(pool, error.request_id.c_str());
    }
  } else {
    status->error_code = apr_pstrdup(pool, "UnknownError");
  }
}

}  // namespace

oss_config_t* oss_config_create(apr_pool_t* pool) {
  auto* config = static_cast<oss_config_t*>(apr_pcalloc(pool, sizeof(oss_config_t)));
  *config = oss_config_t{};
  return config;
}

oss_request_options_t* oss_request_options_create(apr_pool_t* pool) {
  auto* options = static_cast<oss_request_options_t*>(apr_pcalloc(pool, sizeof(oss_request_options_t)));
  *options = oss_request_options_t{};
  options->pool = pool;
  return options;
}

aos_status_t* oss_put_object_from_file(const oss_request_options_t* options, const aos_string_t* bucket,
                                       const aos_string_t* object, const aos_string_t* filename, apr_table_t* headers,
                                       apr_table_t** resp_headers) {
  apr_pool_t* pool = options->pool;
  if (options->config == nullptr || aos_string_is_empty(&options->config->endpoint) || aos_string_is_empty(bucket) ||
      aos_string_is_empty(object)) {
    return Fail(pool, AOSE_INVALID_ARGUMENT, "InvalidArgument", "endpoint, bucket and object key are required");
  }
  std::string path = ToString(filename);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return Fail(pool, AOSE_OPEN_FILE_ERROR, "OpenFileFail", "cannot open " + path);
  }
  std::fseek(file, 0, SEEK_END);
  long long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);

  std::map<std::string, std::string> sent;
  if (headers != nullptr) {
    apr_table_do(CollectHeader, &sent, headers, nullptr);
  }
  bool has_type = false;
  for (const auto& [name, value] : sent) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) has_type = true;
  }
  if (!has_type) {
    sent["Content-Type"] = "application/octet-stream";
  }
  sent["Date"] = oss_auth::HttpDate(static_cast<long long>(std::time(nullptr)));
  std::string bucket_name = ToString(bucket);
  std::string key = ToString(object);
  std::string canonical = oss_auth::CanonicalText("PUT", sent, bucket_name, key);
  sent["Authorization"] = oss_auth::AuthorizationValue(ToString(&options->config->access_key_id),
                                                       ToString(&options->config->access_key_secret), canonical);

  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    std::fclose(file);
    return Fail(pool, AOSE_CONNECTION_FAILED, "HttpIoError", "no transfer handle");
  }
  curl_slist* list = nullptr;
  for (const auto& [name, value] : sent) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  list = curl_slist_append(list, "Expect:");

  Reply reply;
  reply.headers = apr_table_make(pool, 8);
  std::string url = ObjectUrl(options->config, bucket_name, key);
  const aos_http_request_options_t* http = options->ctl != nullptr ? options->ctl->options : nullptr;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READDATA, file);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, http != nullptr ? http->connect_timeout_s : 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (http != nullptr && http->ca_file != nullptr && http->ca_file[0] != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAINFO, http->ca_file);
  }
  const char* agent = aos_http_user_agent();
  if (agent != nullptr && agent[0] != '\0') {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent);
  }
  Watch watch;
  watch.cancel = http != nullptr ? http->cancel : nullptr;
  watch.stall_s = http != nullptr ? http->stall_timeout_s : kDefaultStallTimeoutS;
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckTransfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  char error_text[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

  CURLcode result = curl_easy_perform(curl);
  long http_code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http_code);
  curl_easy_cleanup(curl);
  curl_slist_free_all(list);
  std::fclose(file);

  if (result != CURLE_OK) {
    std::string message = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    if (watch.stalled) message = "no byte moved for " + std::to_string(watch.stall_s) + " s";
    return Fail(pool, AOSE_CONNECTION_FAILED, "HttpIoError", message);
  }
  aos_status_t* status = aos_status_create(pool);
  status->code = static_cast<int>(http_code);
  FillFromReply(pool, reply, status);
  if (resp_headers != nullptr) {
    *resp_headers = reply.headers;
  }
  return status;
}
