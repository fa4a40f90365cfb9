/*
 * Fetches an exam package on a worker thread that reports to a window by posted messages, and
 * compares a package's MD5 on request. Start ends the previous transfer before it launches Run, so
 * one object has at most one transfer under way.
 */
#include "teacher/examroom/paperdownload.h"

#include <glog/logging.h>

#include <cstdio>

#include "teacher/remote/curldownload.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"

std::string ExamPackagePath(const std::string& examId) { return GetExeDir() + "/download/" + examId + ".zip"; }

PackageCheck CheckExamPackage(const std::string& zip, const std::string& expectedMd5) {
  if (!FileExists(zip)) return PackageCheck::kMissing;
  const std::string md5 = GetFileMD5(zip, 32);
  if (!expectedMd5.empty() && md5 != expectedMd5) {
    LOG(ERROR) << "exam package MD5 " << md5 << " differs from the expected " << expectedMd5;
    return PackageCheck::kMd5Mismatch;
  }
  return PackageCheck::kOk;
}

PaperDownload::~PaperDownload() { Stop(); }

void PaperDownload::Stop() {
  // A thread never started or already joined is not joinable, so repeated calls do nothing.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void PaperDownload::Start(HWND target, const std::string& url, const std::string& examId) {
  Stop();
  LOG(INFO) << "begin download thread";
  // std::jthread passes its own stop token as Run's first argument and copies the strings, which
  // may go before the thread ends.
  thread_ = std::jthread(&PaperDownload::Run, target, url, examId);
}

void PaperDownload::Run(std::stop_token stop, HWND target, std::string url, std::string examId) {
  LOG(INFO) << "RequestDownlaod " << url;
  // Only a file this transfer completed may be checked: an older package
  // under the same name goes first.
  const std::string path = CCurlDownload::FilePath("download", examId, url);
  if (!path.empty()) std::remove(path.c_str());  // "": a name execute refuses
  CCurlDownload::execute(target, url, examId, WM_LISTWND_CB, DownloadProCb, "download", stop);
  // A transfer seen as stopped here posts no result.
  if (stop.stop_requested()) return;
  PostMessage(target, WM_PAPER_DOWNLOADED, !path.empty() && FileExists(path) ? 1 : 0, 0);
}
