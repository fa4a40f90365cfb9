#include "platform/oss/storage.h"

#include "platform/oss/aos.h"
#include "platform/oss/oss_api.h"

namespace oss {

bool AcquireIo() { return aos_http_io_initialize(nullptr, 0) == AOSE_OK; }

void ReleaseIo() { aos_http_io_deinitialize(); }

Status PutObjectFromFile(const RequestOptions& options, const std::string& bucket, const std::string& object,
                         const std::string& file, const std::vector<std::pair<std::string, std::string>>& headers) {
  // One pool of its own per request, with its own allocator: requests on
  // other threads share nothing with it.
  apr_pool_t* pool = nullptr;
  if (apr_pool_create_unmanaged_ex(&pool, nullptr, nullptr) != APR_SUCCESS) {
    return Status{AOSE_SERVICE_ERROR, "NoMemory", "no memory pool"};
  }
  oss_request_options_t* request = oss_request_options_create(pool);
  request->config = oss_config_create(pool);
  aos_str_set(&request->config->endpoint, options.endpoint.c_str());
  aos_str_set(&request->config->access_key_id, options.accessKeyId.c_str());
  aos_str_set(&request->config->access_key_secret, options.accessKeySecret.c_str());
  request->config->is_cname = options.isCname ? 1 : 0;
  request->ctl = aos_http_controller_create(pool, 0);
  request->ctl->options->connect_timeout_s = options.connectTimeoutS;
  request->ctl->options->stall_timeout_s = options.stallTimeoutS;
  request->ctl->options->ca_file = options.caFile.c_str();
  request->ctl->options->cancel = options.cancel;
  apr_table_t* sent = apr_table_make(pool, static_cast<int>(headers.size()));
  for (const auto& [name, value] : headers) {
    apr_table_set(sent, name.c_str(), value.c_str());
  }
  aos_string_t bucketText;
  aos_string_t objectText;
  aos_string_t fileText;
  aos_str_set(&bucketText, bucket.c_str());
  aos_str_set(&objectText, object.c_str());
  aos_str_set(&fileText, file.c_str());
  apr_table_t* replyHeaders = nullptr;
  const aos_status_t* answer =
      oss_put_object_from_file(request, &bucketText, &objectText, &fileText, sent, &replyHeaders);
  Status status;
  status.code = answer->code;
  status.errorCode = answer->error_code != nullptr ? answer->error_code : "";
  status.errorMessage = answer->error_msg != nullptr ? answer->error_msg : "";
  apr_pool_destroy(pool);
  return status;
}

}  // namespace oss
