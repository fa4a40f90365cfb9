// The file channel: a fresh TCP connection to the console's command port + 1
// for each file. The student asks for the exam package (8) or its own update
// package (3) and receives it, or sends an answer package (9).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "Student/filesocket.h"
#include "Student/uploadqueue.h"

// An exam-package download is under way or failed; set until a package
// passed its MD5 check.
extern std::atomic<bool> g_examDownloading;
extern std::atomic<bool> g_useLocalPackage;

// Bounds of the download checks (settings of this build).
struct FileChannelLimits {
  int md5Attempts = 5;    // downloads in a row that fail or whose MD5 does not match
  int md5PauseMs = 2000;  // pause before the next one
  int sizeChecks = 10;    // looks at the size on disk after a download
  int sizeCheckPauseMs = 500;
  // A transfer that receives nothing that long fails: longer than the
  // console's stall window, so that on a slow lossy link the sender judges.
  int recvTimeoutMs = 120000;
  // After an answer package went out: how long the console's word on it is
  // awaited at most, and how long after the console closed the transfer
  // (its word travels on the command channel and may come just after).
  int answerWordWaitMs = 30000;
  int answerWordGraceMs = 2000;
  // While bytes of the package are still unacknowledged: how long none may
  // move (be written or acknowledged) before the attempt is given up,
  // however much of the package is still to be written (longer than the
  // console's stall window, which judges the transfer first and says so).
  int answerStallMs = 120000;
};
FileChannelLimits& FileLimits();

// Connects a fresh file socket to the console (the old one is closed); a
// console that does not answer the connection for connectMs (-1: the
// transfer's receive bound) fails it.
bool ResetFileSocket(int connectMs = -1);
// Requests a file and stores it at path; the path, or "" on failure. The
// transfer goes to a temporary name beside path, removed when it fails.
std::string recvFile(const std::string& path, int32_t type, int32_t uid);
// Sends a local file under name; counter goes into the header. The send
// ends, as a failure, once the console closed the transfer or consoleDone
// (asked between writes and while they wait) says that the console is done
// with it.
bool sendFile(const std::string& path, const std::string& name, int32_t type, int32_t uid, int32_t counter,
              const std::function<bool()>& consoleDone = {});
// Sends one answer package and waits for the console's word on it; the
// package is marked sent only when the console said it stored it. Without a
// word it is kUnconfirmed only when every byte reached the console and the
// console did not reset the transfer; otherwise the attempt failed. When
// the word comes only after the wait, storedLate is called on the receive
// thread once the package is marked sent. The console's refusal, or its
// close of the transfer, ends the attempt at once (kRefused, kFailed); a
// transfer this side cut meanwhile is kCut.
PackageOutcome UploadAnswerPackage(const std::string& path, const std::string& name, int32_t uid, int32_t counter,
                                   std::function<void()> storedLate = {});

// Where the packages go, under the program folder.
std::string ExamPackagePath(const std::string& examId);
std::string UpdatePackagePath();

// Downloads and checks the exam package; reports Mt_FinishDownload with the
// path, or Mt_DownloadFailed when md5Attempts downloads in a row failed (a
// broken transfer or a wrong MD5). One download runs at a time: a start
// while another runs leaves it to that one. A stop ends it without a report.
void RunFileDownload(std::string examId, std::stop_token stop = {});
// Downloads the update package; reports Mt_FinishUpdate.
void RunFileUpdate();
