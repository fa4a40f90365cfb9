#include "teacher/remote/curldownloadfile.h"

#include <curl/curl.h>
#include <glog/logging.h>

#include <cstdio>

#include "platform/win/site.h"

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

int CurlDownloadFile(const std::string& url, const std::string& path, long timeoutSeconds) {
  curl_global_init(CURL_GLOBAL_ALL);
  CURL* handle = curl_easy_init();
  if (handle == nullptr) {
    curl_global_cleanup();
    return -1;
  }
  const std::string partPath = path + ".part";
  FILE* file = std::fopen(partPath.c_str(), "wb");
  if (file == nullptr) {
    curl_easy_cleanup(handle);
    curl_global_cleanup();
    return -1;
  }
  const std::string ca = SiteSetting("ca_file", "");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
  }
  // An error page is not the file.
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (timeoutSeconds > 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeoutSeconds);
  const CURLcode result = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  curl_global_cleanup();
  const bool closed = std::fclose(file) == 0;

  if (result == CURLE_OK && closed && std::rename(partPath.c_str(), path.c_str()) == 0) {
    return 0;
  }
  if (result != CURLE_OK) {
    LOG(INFO) << "curl_easy_perform() failed:" << curl_easy_strerror(result);
  }
  std::remove(partPath.c_str());
  return -1;
}
