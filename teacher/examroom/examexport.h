// The exports of the open exam to the desktop: the uploader kit of the
// packages not yet uploaded (type 0), a zip of all packages (1), a zip of the
// console's logs (2), the exam report (3) and the data-check report (4).
// RunExport works on its own thread from a snapshot taken when the export
// started; it never reads the exam-room window or the exam globals, so the
// UI thread may change them meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/win.h"
#include "teacher/foundation/dbrecords.h"

// What an export reads of the open exam, copied on the UI thread.
struct ExportSnapshot {
  int type = 0;
  std::string examId;  // empty: no exam is open
  std::string examName;
  std::string schoolName;
  int32_t examNum = 0;
  int32_t examStatus = 0;
  std::vector<StudentData> students;  // the session's students as the window holds them
  std::string programDir;             // upload_exe/, upload/, logs/ and history.ini
  std::string desktop;                // where the results go
};

// What the teacher must read instead of the plain success: packages an
// export left out, or that it had nothing to write. Posted with OutZipOkCb
// (a payload taken with TakePayload<ExportNotice>); without one the export
// wrote everything it was asked for.
struct ExportNotice {
  bool written = false;  // something was put on the desktop
  std::string text;
};

// How an export ended: the 2025 callback to post and its lParam.
struct ExportResult {
  int32_t cb = 0;      // OutZipOkCb, OutErrUploadZipOkCb or OutZipErrCb
  int32_t lParam = 0;  // for OutErrUploadZipOkCb: 1 when a package was copied
  std::string path;    // what was written on the desktop, on success
  std::string notice;  // with OutZipOkCb: what the teacher is told instead of the plain success
};

ExportResult RunExport(const ExportSnapshot& snapshot);

// The exports started by one window. Each runs on a thread of its own and
// posts its result to its target as message 2025 (WM_LISTWND_CB); the owner
// waits for every one still running when it goes, so that none outlives the
// window, the database or the console. Used on one thread only.
class ExportThreads {
 public:
  ExportThreads() = default;
  ~ExportThreads();
  ExportThreads(const ExportThreads&) = delete;
  ExportThreads& operator=(const ExportThreads&) = delete;

  void Start(HWND target, ExportSnapshot snapshot);
  // Exports started and not yet waited for.
  size_t Count() const { return running_.size(); }

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  // Joins the threads whose export has ended.
  void ForgetFinished();
  std::vector<Running> running_;
};

// The head rows of both reports.
struct ReportHead {
  std::string examId;
  std::string examName;
  std::string schoolName;
  int32_t sessions = 0;  // sessions held: the current one counts once it has ended
};
ReportHead MakeReportHead(const ExportSnapshot& snapshot);

// Writes folder/name.xlsx; false when the workbook could not be made or saved.
// students: in the order their rows come; those who did not submit are listed.
bool exportExamReport(const std::string& folder, const std::string& name, const ReportHead& head,
                      const std::vector<StudentData>& students);
// pending: the records not yet uploaded, one row each; students by uid give
// the first three cells (empty for a uid that is not among them).
bool exportDataCheckReport(const std::string& folder, const std::string& name, const ReportHead& head, int32_t uploaded,
                           int32_t total, const std::vector<UploadData>& pending,
                           const std::map<int32_t, StudentData>& students);
