#include "Student/httpdownload.h"

#include "Student/daylog.h"
#include "Student/proxysettings.h"
#include "base/httptransfer.h"

int HttpDownloadFile(const std::string& url, const std::string& path) {
  http::TransferOptions options;
  const std::string proxy = CurrentProxy();
  if (!g_serverReachable && !proxy.empty()) {
    options.proxy = proxy;
    options.userAgent = "dorozi-curl/1.0";
  }
  const http::TransferResult result = http::DownloadToFile(url, path, http::Landing::kInPlace, options);
  if (!result.ok()) {
    LogError("curl_easy_perform() failed:" + result.error);
    return -1;
  }
  return 0;
}
