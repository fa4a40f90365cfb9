// The base layer of the object-storage client: counted strings, request
// status, the HTTP controller and the process-wide HTTP set-up. Everything a
// request needs is allocated in an APR pool that the caller owns, so one
// request's state goes away with one apr_pool_destroy.
#pragma once

#include <apr_pools.h>
#include <apr_tables.h>

#include <atomic>

// Results of aos_http_io_initialize.
constexpr int AOSE_OK = 0;
constexpr int AOSE_INIT_FAILED = -1;

// Status codes of requests that never got an HTTP answer.
constexpr int AOSE_OPEN_FILE_ERROR = -977;
constexpr int AOSE_INVALID_ARGUMENT = -988;
constexpr int AOSE_CONNECTION_FAILED = -996;
constexpr int AOSE_SERVICE_ERROR = -997;

// A string given by pointer and length; it does not own its bytes.
struct aos_string_t {
  int len = 0;
  char* data = nullptr;
};

void aos_str_set(aos_string_t* str, const char* text);
bool aos_string_is_empty(const aos_string_t* str);

// Outcome of one request: the HTTP status code (or a negative AOSE_ code),
// the storage's error code and message when it answered with an error, and
// its request id. All texts live in the request's pool and may be null.
struct aos_status_t {
  int code = 0;
  const char* error_code = nullptr;
  const char* error_msg = nullptr;
  const char* req_id = nullptr;
};

aos_status_t* aos_status_create(apr_pool_t* pool);
// True for a 2xx HTTP status.
bool aos_status_is_ok(const aos_status_t* status);

// How long a transfer may go without moving a byte, unless told otherwise.
constexpr long kDefaultStallTimeoutS = 60;

// Transfer settings of one controller.
struct aos_http_request_options_t {
  long connect_timeout_s = 10;
  // A transfer during which no byte moved either way for this many seconds
  // fails, so that a peer that took the request and went silent cannot hold
  // the caller for ever; 0 waits without bound.
  long stall_timeout_s = kDefaultStallTimeoutS;
  // CA bundle for TLS peer verification; null or empty: the system's bundle.
  // Peer and host name are always verified.
  const char* ca_file = nullptr;
  // When set: the transfer ends, failed, soon after this reads true.
  const std::atomic<bool>* cancel = nullptr;
};

struct aos_http_controller_t {
  apr_pool_t* pool = nullptr;
  int owner = 0;  // the controller destroys its pool with itself
  aos_http_request_options_t* options = nullptr;
};

// A controller whose options start from the defaults; owner says whether
// aos_http_controller_destroy frees the pool too.
aos_http_controller_t* aos_http_controller_create(apr_pool_t* pool, int owner);
void aos_http_controller_destroy(aos_http_controller_t* ctl);

// Process-wide set-up of APR and the HTTP library; reference-counted, so
// every successful call needs one aos_http_io_deinitialize. user_agent may be
// null; flags are reserved and must be 0. Returns AOSE_OK or AOSE_INIT_FAILED.
int aos_http_io_initialize(const char* user_agent, int flags);
void aos_http_io_deinitialize();
// The User-Agent text of requests ("" when none was given).
const char* aos_http_user_agent();
