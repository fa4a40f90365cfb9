#include "teacher/remote/curldownload.h"

#include <curl/curl.h>
#include <glog/logging.h>

#include <cctype>
#include <cstdio>

#include "teacher/foundation/tool.h"

namespace {

// Where progress goes, and whether to give up; lives on the stack of execute.
struct ProgressTarget {
  HWND hWnd = 0;
  CURL* handle = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  std::stop_token stop;
};

void PostFailure(HWND hWnd, UINT msg, WPARAM wParam) { PostMessage(hWnd, msg, wParam, -1); }

size_t OnWrite(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

int OnProgress(void* target, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* to = static_cast<ProgressTarget*>(target);
  if (to->stop.stop_requested()) {
    return 1;  // ends the transfer
  }
  if (total <= 0 && now <= 0) {
    return 0;
  }
  if (total > 0) {
    const long long percent = static_cast<long long>(now) * 100 / static_cast<long long>(total);
    if (percent > 0) {
      PostMessage(to->hWnd, to->msg, to->wParam, static_cast<LPARAM>(percent));
    }
  }
  return 0;
}

}  // namespace

std::string CCurlDownload::Extension(const std::string& url) {
  std::string tail = GetLastPart(url, ".");
  if (tail.empty()) {
    return "";
  }
  size_t end = 1;
  while (end < tail.size() && std::isalnum(static_cast<unsigned char>(tail[end])) != 0) {
    ++end;
  }
  return end > 1 ? tail.substr(0, end) : std::string();
}

bool CCurlDownload::execute(HWND hWnd, const std::string& url, const std::string& fileName, UINT msg, WPARAM wParam,
                            const std::string& folder, std::stop_token stop) {
  const std::string folderPath = GetExeDir() + "/" + folder;
  if (!CreateDirs(folderPath)) {
    LOG(ERROR) << "CCurlDownload::execute 创建目录失败 " << folderPath;
    PostFailure(hWnd, msg, wParam);
    return false;
  }
  const std::string filePath = folderPath + "/" + fileName + Extension(url);
  const std::string partPath = filePath + ".part";
  FILE* file = std::fopen(partPath.c_str(), "wb+");
  if (file == nullptr) {
    LOG(ERROR) << "CCurlDownload::execute 创建文件失败 " << partPath;
    PostFailure(hWnd, msg, wParam);
    return false;
  }

  curl_global_init(CURL_GLOBAL_ALL);
  CURL* handle = curl_easy_init();
  CURLcode result = CURLE_FAILED_INIT;
  if (handle != nullptr) {
    ProgressTarget target{hWnd, handle, msg, wParam, stop};
    const std::string ca = SiteSetting("ca_file", "");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) {
      curl_easy_setopt(handle, CURLOPT_CAINFO, ca.c_str());
    }
    // An error page is not the file.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &target);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, 600L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    result = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
  }
  curl_global_cleanup();
  const bool closed = std::fclose(file) == 0;

  if (result == CURLE_OK && closed && std::rename(partPath.c_str(), filePath.c_str()) == 0) {
    LOG(INFO) << "CCurlDownload::execute 下载成功 url->" << url;
  } else {
    std::remove(partPath.c_str());
    LOG(ERROR) << "CCurlDownload::execute 下载失败 url->" << url << " " << curl_easy_strerror(result);
    PostFailure(hWnd, msg, wParam);
  }
  return true;
}
