#include "teacher/remote/avatardownload.h"

#include <curl/curl.h>
#include <glog/logging.h>

#include <cstdio>
#include <thread>

#include "platform/win/site.h"

namespace {

size_t WriteChunk(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// Ends the transfer once a stop was asked for.
int CheckStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

bool DownloadAvatarFile(const std::string& url, const std::string& path, long timeoutSeconds, std::stop_token stop) {
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return false;
  const std::string partPath = path + ".part";
  FILE* file = std::fopen(partPath.c_str(), "wb");
  if (file == nullptr) {
    curl_easy_cleanup(handle);
    return false;
  }
  const std::string ca = SiteSetting("ca_file", "");
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteChunk);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, CheckStop);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  const CURLcode result = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  const bool closed = std::fclose(file) == 0;
  if (result == CURLE_OK && closed && std::rename(partPath.c_str(), path.c_str()) == 0) return true;
  if (result != CURLE_OK) LOG(INFO) << "avatar download failed: " << curl_easy_strerror(result);
  std::remove(partPath.c_str());
  return false;
}

std::jthread StartAvatarDownload(HWND hwnd, UINT msg, const std::string& url, const std::string& path,
                                 long timeoutSeconds) {
  return std::jthread([hwnd, msg, url, path, timeoutSeconds](std::stop_token stop) {
    const bool ok = DownloadAvatarFile(url, path, timeoutSeconds, stop);
    ::PostMessage(hwnd, msg, ok ? 1 : 0, 0);
  });
}
