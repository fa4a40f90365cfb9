#include "teacher/browser/audiodownload.h"

#include <glog/logging.h>

#include <algorithm>
#include <cctype>

#include "platform/win/payload.h"
#include "teacher/remote/curldownloadfile.h"

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The text after a scheme "http://" or "https://"; npos when neither.
size_t AfterScheme(const std::string& lower) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::string s(scheme);
    if (lower.compare(0, s.size(), s) == 0) return s.size();
  }
  return std::string::npos;
}

std::string WithoutPort(const std::string& authority) {
  if (!authority.empty() && authority[0] == '[') {  // [v6]:port
    size_t close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace

std::string HostOfSite(const std::string& site) {
  std::string lower = Lower(site);
  size_t start = AfterScheme(lower);
  if (start == std::string::npos) start = 0;
  size_t end = lower.find_first_of("/?#", start);
  return WithoutPort(lower.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

bool IsAllowedAudioUrl(const std::string& url, const std::string& host) {
  const std::string lower = Lower(url);
  const size_t start = AfterScheme(lower);
  if (start == std::string::npos || host.empty()) return false;
  const size_t end = lower.find_first_of("/?#", start);
  const std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) return false;
  if (WithoutPort(authority) != Lower(host)) return false;
  const std::string path = end == std::string::npos ? "" : lower.substr(end);
  for (const char* climb : {"..", "%2e", "\\", "%5c", "%2f"}) {
    if (path.find(climb) != std::string::npos) return false;
  }
  return url.find_first_of(" \t\r\n") == std::string::npos;
}

std::string AudioFileName(const std::string& localName) {
  std::string name = localName.substr(0, localName.find_first_of("?#"));
  std::string kept;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-') kept += c;
  }
  if (kept.find_first_not_of('.') == std::string::npos) return "";
  return kept;
}

AudioDownloader::~AudioDownloader() {
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> guard(lock_);
    running.swap(threads_);
  }
  for (std::thread& t : running) t.join();
}

void AudioDownloader::Start(const std::string& url, const std::string& path, HWND hwnd, UINT msg, WPARAM wParam,
                            long timeoutSeconds) {
  std::lock_guard<std::mutex> guard(lock_);
  threads_.emplace_back([url, path, hwnd, msg, wParam, timeoutSeconds] {
    auto result = std::make_unique<AudioDownloadResult>();
    result->url = url;
    result->path = path;
    result->ok = CurlDownloadFile(url, path, timeoutSeconds) == 0;
    // A window that is gone frees the result.
    PostPayload(hwnd, msg, wParam, std::move(result));
  });
}
