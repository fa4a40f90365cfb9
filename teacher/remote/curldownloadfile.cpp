/*
 * Runs one download on the calling thread and turns its result into 0 or -1, logging the error
 * text on failure.
 */
#include "teacher/remote/curldownloadfile.h"

#include <glog/logging.h>

#include "base/httptransfer.h"

int CurlDownloadFile(const std::string& url, const std::string& path, long timeoutSeconds) {
  http::TransferOptions options;
  options.timeoutSeconds = timeoutSeconds;
  const http::TransferResult result = http::DownloadToFile(url, path, http::Landing::kWhenComplete, options);
  if (!result.ok()) {
    LOG(INFO) << "curl_easy_perform() failed:" << result.error;
    return -1;
  }
  return 0;
}
