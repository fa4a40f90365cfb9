/*
 * Supplies the base of an HTTP client on APR and libcurl: strings that borrow their text, records
 * taken from APR pools, and counted process-wide set-up. Records last as long as their pool and
 * are not freed singly. Each successful initialize must be matched by one deinitialize.
 */
#include "platform/oss/aos.h"

#include <apr_general.h>
#include <apr_strings.h>
#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_io_lock;
int g_io_users = 0;
std::string g_user_agent;

}  // namespace

void aos_str_set(aos_string_t* str, const char* text) {
  // Only the pointer is kept: text must outlive str and must not be written through it.
  str->data = const_cast<char*>(text);
  str->len = text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

bool aos_string_is_empty(const aos_string_t* str) { return str == nullptr || str->data == nullptr || str->len <= 0; }

aos_status_t* aos_status_create(apr_pool_t* pool) {
  auto* status = static_cast<aos_status_t*>(apr_pcalloc(pool, sizeof(aos_status_t)));
  return status;
}

bool aos_status_is_ok(const aos_status_t* status) {
  // 204 / 100 is 2 and passes; a fresh status has code 0 and does not.
  return status != nullptr && status->code > 0 && status->code / 100 == 2;
}

aos_http_controller_t* aos_http_controller_create(apr_pool_t* pool, int owner) {
  auto* ctl = static_cast<aos_http_controller_t*>(apr_pcalloc(pool, sizeof(aos_http_controller_t)));
  ctl->pool = pool;
  ctl->owner = owner;
  ctl->options = static_cast<aos_http_request_options_t*>(apr_pcalloc(pool, sizeof(aos_http_request_options_t)));
  *ctl->options = aos_http_request_options_t{};
  return ctl;
}

void aos_http_controller_destroy(aos_http_controller_t* ctl) {
  // ctl lies in this pool itself, so it is gone after the call.
  if (ctl != nullptr && ctl->owner && ctl->pool != nullptr) {
    apr_pool_destroy(ctl->pool);
  }
}

int aos_http_io_initialize(const char* user_agent, int flags) {
  if (flags != 0) {
    return AOSE_INIT_FAILED;
  }
  std::lock_guard<std::mutex> guard(g_io_lock);
  if (apr_initialize() != APR_SUCCESS) {
    return AOSE_INIT_FAILED;
  }
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    apr_terminate();
    return AOSE_INIT_FAILED;
  }
  // Later users share the first one's text until the count is back at 0.
  if (g_io_users == 0) {
    g_user_agent = user_agent == nullptr ? "" : user_agent;
  }
  ++g_io_users;
  return AOSE_OK;
}

void aos_http_io_deinitialize() {
  std::lock_guard<std::mutex> guard(g_io_lock);
  if (g_io_users == 0) {
    return;
  }
  --g_io_users;
  curl_global_cleanup();
  apr_terminate();
}

const char* aos_http_user_agent() { return g_user_agent.c_str(); }
