// The exam package of an entered exam: its download on a thread of its own,
// and the check of its MD5.
//
// The thread only posts to the exam-room window: percentages as message
// 2025 DownloadProCb (1..100 move the bar, -1 is a failure), and, once the
// transfer has ended, WM_PAPER_DOWNLOADED with wParam 1 when the file is in
// place (also for a server that sent no length, which gives no percentage)
// or 0 when it is not. A post to a window that has gone is dropped.
#pragma once

#include <stop_token>
#include <string>
#include <thread>

#include "platform/win/win.h"

constexpr UINT WM_PAPER_DOWNLOADED = WM_USER + 1201;

// <program folder>/download/<exam id>.zip
std::string ExamPackagePath(const std::string& examId);

enum class PackageCheck { kOk, kMissing, kMd5Mismatch };
// Compares the file's MD5 with the expected one (any file passes an empty
// one). The console never opens the package: the students' machines unpack
// it, and it is served to them byte for byte.
PackageCheck CheckExamPackage(const std::string& zip, const std::string& expectedMd5);

class PaperDownload {
 public:
  PaperDownload() = default;
  ~PaperDownload();  // stops a running transfer and waits for it
  PaperDownload(const PaperDownload&) = delete;
  PaperDownload& operator=(const PaperDownload&) = delete;

  // Starts the transfer of url into ExamPackagePath(examId), reporting to
  // target; a transfer still running is stopped first.
  void Start(HWND target, const std::string& url, const std::string& examId);
  void Stop();

 private:
  static void Run(std::stop_token stop, HWND target, std::string url, std::string examId);
  std::jthread thread_;
};
