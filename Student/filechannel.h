// The file channel: a fresh TCP connection to the console's command port + 1
// for each file. The student asks for the exam package (8) or its own update
// package (3) and receives it, or sends an answer package (9).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Student/filesocket.h"

// An exam-package download is under way or failed; set until a package
// passed its MD5 check.
extern std::atomic<bool> g_examDownloading;
extern std::atomic<bool> g_useLocalPackage;

// Bounds of the download checks (settings of this build).
struct FileChannelLimits {
  int md5Attempts = 5;          // downloads in a row whose MD5 does not match
  int md5PauseMs = 2000;        // pause before the next one
  int sizeChecks = 10;          // looks at the size on disk after a download
  int sizeCheckPauseMs = 500;
};
FileChannelLimits& FileLimits();

// Connects a fresh file socket to the console (the old one is closed).
bool ResetFileSocket();
// Requests a file and stores it at path; the path, or "" on failure (a
// partial file stays).
std::string recvFile(const std::string& path, int32_t type, int32_t uid);
// Sends a local file under name; counter goes into the header.
bool sendFile(const std::string& path, const std::string& name, int32_t type, int32_t uid, int32_t counter);
bool UploadAnswerPackage(const std::string& path, const std::string& name, int32_t uid, int32_t counter);

// Where the packages go, under the program folder.
std::string ExamPackagePath(const std::string& examId);
std::string UpdatePackagePath();

// Downloads and checks the exam package; reports Mt_FinishDownload with the
// path, or Mt_DownloadFailed when its MD5 did not match md5Attempts times.
void RunFileDownload(std::string examId);
// Downloads the update package; reports Mt_FinishUpdate.
void RunFileUpdate();
