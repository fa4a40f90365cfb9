// Object-storage requests: the storage's settings, the options of one
// request and the whole-file PUT. All objects are made in the caller's APR
// pool and die with it; the strings given to them must outlive the request.
#pragma once

#include <apr_pools.h>
#include <apr_tables.h>

#include "platform/oss/aos.h"

// Where and as whom requests go.
//  endpoint: "host", "host:port", "http://host[:port]" or "https://host[:port]";
//            without a scheme HTTPS is used.
//  is_cname: the endpoint is the bucket's own domain (no bucket in the host).
// An endpoint that is an IP address (or "localhost") is addressed with the
// bucket as the first path segment, any other host as "<bucket>.<host>".
struct oss_config_t {
  aos_string_t endpoint;
  aos_string_t access_key_id;
  aos_string_t access_key_secret;
  int is_cname = 0;
};

struct oss_request_options_t {
  oss_config_t* config = nullptr;
  aos_http_controller_t* ctl = nullptr;
  apr_pool_t* pool = nullptr;
};

oss_config_t* oss_config_create(apr_pool_t* pool);
// Options with no config and no controller yet: the caller fills both.
oss_request_options_t* oss_request_options_create(apr_pool_t* pool);

// Puts the whole file as object `object` of `bucket`. headers (may be null)
// are sent as given; "Content-MD5" and "Content-Type" from them are signed.
// The storage's answer headers go to *resp_headers when that is not null.
// Never null: on failure the status carries a negative AOSE_ code or the
// HTTP status with the storage's error code and message.
aos_status_t* oss_put_object_from_file(const oss_request_options_t* options, const aos_string_t* bucket,
                                       const aos_string_t* object, const aos_string_t* filename, apr_table_t* headers,
                                       apr_table_t** resp_headers);
