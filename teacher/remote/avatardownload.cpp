/*
 * Fetches a picture into a file, either on the calling thread or on a new one that runs the same
 * function and posts the outcome to a window.
 */
#include "teacher/remote/avatardownload.h"

#include <glog/logging.h>

#include <thread>
#include <utility>

#include "base/httptransfer.h"

bool DownloadAvatarFile(const std::string& url, const std::string& path, long timeoutSeconds, std::stop_token stop) {
  http::TransferOptions options;
  options.timeoutSeconds = timeoutSeconds;
  options.connectTimeoutSeconds = timeoutSeconds;
  options.stop = std::move(stop);
  const http::TransferResult result = http::DownloadToFile(url, path, http::Landing::kWhenComplete, options);
  if (!result.ok()) LOG(INFO) << "avatar download failed: " << result.error;
  return result.ok();
}

std::jthread StartAvatarDownload(HWND hwnd, UINT msg, const std::string& url, const std::string& path,
                                 long timeoutSeconds) {
  // The thread outlives this call, so it holds its own copies of url and path.
  return std::jthread([hwnd, msg, url, path, timeoutSeconds](std::stop_token stop) {
    const bool ok = DownloadAvatarFile(url, path, timeoutSeconds, stop);
    ::PostMessage(hwnd, msg, ok ? 1 : 0, 0);
  });
}
