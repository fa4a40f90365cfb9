/*
 * Downloads one URL into a folder beside the program and tells a window how it goes through posted
 * messages. execute first builds and checks the target path, then makes the folder, then runs the
 * transfer on the calling thread; PostProgress reports from inside the transfer and PostFailure
 * after a step that fails.
 */
#include "teacher/remote/curldownload.h"

#include <glog/logging.h>

#include <cctype>
#include <cstdint>

#include "base/httptransfer.h"
#include "teacher/foundation/tool.h"

namespace {

constexpr long kTimeoutSeconds = 600;

void PostFailure(HWND hWnd, UINT msg, WPARAM wParam) { PostMessage(hWnd, msg, wParam, -1); }

// Posts the percentage done, once the length is known and a percent arrived.
void PostProgress(HWND hWnd, UINT msg, WPARAM wParam, int64_t received, int64_t total) {
  if (total <= 0) {
    return;
  }
  // Integer division rounds down: 5 of 1000 bytes give 0 and post nothing, 10 of 1000 give 1.
  const int64_t percent = received * 100 / total;
  if (percent > 0) {
    PostMessage(hWnd, msg, wParam, static_cast<LPARAM>(percent));
  }
}

}  // namespace

std::string CCurlDownload::Extension(const std::string& url) {
  std::string tail = GetLastPart(url, ".");
  if (tail.empty()) {
    return "";
  }
  // Starts past the dot, which isalnum would reject. The tail ".zip?x=1" stops at index 4 and
  // gives ".zip"; the tail "./a" stops at once and gives "".
  size_t end = 1;
  while (end < tail.size() && std::isalnum(static_cast<unsigned char>(tail[end])) != 0) {
    ++end;
  }
  return end > 1 ? tail.substr(0, end) : std::string();
}

std::string CCurlDownload::FilePath(const std::string& folder, const std::string& fileName, const std::string& url) {
  const std::string name = fileName + Extension(url);
  // The check covers the extension too, as the joined name is what lands on disk.
  return IsPlainFileName(name) ? GetExeDir() + "/" + folder + "/" + name : std::string();
}

bool CCurlDownload::execute(HWND hWnd, const std::string& url, const std::string& fileName, UINT msg, WPARAM wParam,
                            const std::string& folder, std::stop_token stop) {
  const std::string filePath = FilePath(folder, fileName, url);
  if (filePath.empty()) {
    LOG(ERROR) << "CCurlDownload::execute 文件名不合法，已拒绝 fileName->" << fileName << " url->" << url;
    PostFailure(hWnd, msg, wParam);
    return false;
  }
  const std::string folderPath = GetExeDir() + "/" + folder;
  if (!CreateDirs(folderPath)) {
    LOG(ERROR) << "CCurlDownload::execute 创建目录失败 " << folderPath;
    PostFailure(hWnd, msg, wParam);
    return false;
  }
  http::TransferOptions options;
  options.timeoutSeconds = kTimeoutSeconds;
  options.stop = stop;
  // Capturing by reference works because execute blocks in DownloadToFile while the transfer runs.
  options.progress = [&](int64_t received, int64_t total) { PostProgress(hWnd, msg, wParam, received, total); };
  const http::TransferResult result = http::DownloadToFile(url, filePath, http::Landing::kWhenComplete, options);
  if (!result.fileMade) {
    LOG(ERROR) << "CCurlDownload::execute 创建文件失败 " << result.error;
    PostFailure(hWnd, msg, wParam);
    return false;
  }
  if (result.ok()) {
    LOG(INFO) << "CCurlDownload::execute 下载成功 url->" << url;
  } else {
    LOG(ERROR) << "CCurlDownload::execute 下载失败 url->" << url << " " << result.error;
    PostFailure(hWnd, msg, wParam);
  }
  return true;
}
