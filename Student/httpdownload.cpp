#include "Student/httpdownload.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

#include "Student/daylog.h"
#include "Student/proxysettings.h"
#include "platform/win/site.h"

namespace {

// libcurl's global state is set up once for the whole process: its set-up
// and clean-up are not safe while other threads use it.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

}  // namespace

int HttpDownloadFile(const std::string& url, const std::string& path) {
  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return -1;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) {
    curl_easy_cleanup(curl);
    return -1;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string ca = SiteSetting("ca_file", "");
  if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  const std::string proxy = CurrentProxy();
  if (!g_serverReachable && !proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, CURLPROXY_HTTP);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "dorozi-curl/1.0");
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  std::fclose(out);
  if (rc != CURLE_OK) {
    LogError(std::string("curl_easy_perform() failed:") + curl_easy_strerror(rc));
    return -1;
  }
  return 0;
}
