// CUploadOssRecordsWnd: the upload records of the open exam, one row per
// session (session number, students, packages uploaded out of recorded, a
// status), with "upload again" through the object-storage uploader and
// "export" of an upload kit that the separate uploader program can send
// later or from another machine.
//
// Threads: the records are read on a loading thread, uploads finish on pool
// threads and kits are written on an export thread; none of them touches a
// control or this object. They post their results to the window, so every
// row change happens on the UI thread, and a result for a window that is
// gone is dropped by the post (an upload that succeeded is then still
// recorded in the database). The window owns its loading and export
// threads: its end waits for them.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "base/threadsafety.h"
#include "platform/ui/ui.h"
#include "teacher/foundation/dbrecords.h"
#include "teacher/uploadwnds/uploadkit.h"

struct UpOssTask;

// Messages the window's own threads post to it.
constexpr UINT WM_UPLOADOSS_LOADED = WM_USER + 1100;    // a LoadedUploads record
constexpr UINT WM_UPLOADOSS_DONE = WM_USER + 1101;      // an UpOssTask record
constexpr UINT WM_UPLOADOSS_EXPORTED = WM_USER + 1102;  // an ExportOutcome record

// What the loading thread read.
struct LoadedUploads {
  std::vector<UploadRecord> stats;
  std::vector<UploadData> pending;
  bool readFailed = false;  // the database could not be read: nothing is known
};

// One kit written by the export thread: its folder and the records whose
// packages it holds (the ones its upload.ini lists).
struct WrittenKit {
  std::string folder;
  std::vector<UploadData> listed;
};

// What the export thread did.
struct ExportOutcome {
  bool all = false;
  bool ok = false;  // one session: the kit was written
  std::string chosenFolder;
  std::string examId;
  std::string examNo;
  int32_t sessionNum = 0;
  WrittenKit kit;  // one session
  // All sessions: the sessions to export and those whose kit was written.
  std::vector<int32_t> sessions;
  std::vector<int32_t> exported;
};

class CUploadOssRecordsWnd : public WindowImplBase {
 public:
  // uploadBtn: the exam-room window's upload-status label, may be null.
  CUploadOssRecordsWnd(std::string examId, std::string uploadPath, CControlUI* uploadBtn);
  ~CUploadOssRecordsWnd() override;

  LPCTSTR GetWindowClassName() const override { return "UploadOssRecordsWnd"; }
  void OnFinalMessage(HWND hWnd) override;
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

  // The folder whose upload/, upload_exe/ and history.ini the window uses:
  // the program's own folder unless set before the window is created.
  void SetProgramDir(std::string dir) { m_programDir = std::move(dir); }

  // Loading thread body: reads the records and posts them to hWnd; the
  // number of pending records.
  static int LoadRecords(HWND hWnd, std::string examId);
  // Adds one row; false when the list is missing or the row could not be
  // built.
  bool FillList(UploadRecord record);
  // Queues the uploads of one session; button is the row's "upload" button
  // (may be null).
  bool AddUploads(std::string examId, std::string examNo, int32_t sessionNum, CControlUI* button);
  // Applies the result of one upload started here.
  void OnUploadDone(const UpOssTask& task);
  // Starts an export on its own thread (exam number empty and session 0 for
  // all sessions).
  bool StartExport(std::string folder, std::string examId, std::string examNo, int32_t sessionNum, bool all);

  // The export thread's work, free of the window: kits are written from the
  // copies it is given and the outcome is posted to hWnd.
  struct ExportJobArgs {
    HWND hWnd = 0;
    std::string folder;
    std::string examId;
    std::string examNo;
    int32_t sessionNum = 0;
    bool all = false;
    std::string programDir;
    std::string examName;
    std::vector<UploadRecord> stats;
    std::vector<UploadData> pending;
  };
  static void ExportJob(ExportJobArgs args);
  // The kits of the export job; what is written goes into outcome.
  static void WriteKits(const ExportJobArgs& args, ExportOutcome* outcome);
  // Writes one kit in folder; on success folder names the new kit folder and
  // kit (when given) what it holds; on failure folder is unchanged and no kit
  // remains.
  static bool WriteUploadKit(std::string& folder, const std::string& examId, const std::string& examNo,
                             int32_t sessionNum, const std::vector<UploadData>& pending, const std::string& programDir,
                             const std::string& examName, WrittenKit* kit = nullptr);

  // A copy of the pending records (for tests and the export).
  std::vector<UploadData> PendingRecords();

 protected:
  CDuiString GetSkinFile() override { return "uploadoss_wnd.xml"; }
  LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
  LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

 private:
  void TakeUploaderReport();
  void OnLoaded(LoadedUploads loaded);
  void OnExported(const ExportOutcome& outcome);
  void OnCloseClicked();
  void OnAllReupload();
  void OnUploadClicked(CControlUI* sender);
  void OnExportClicked(CControlUI* sender, bool all);
  void OnBusyTimer();

  // Shows the tip window of a kind modally over this window, hides the mask
  // afterwards and answers the tip's result.
  // all: the outcome of an export of all sessions, for its tip.
  UINT ShowTip(int kind, int32_t sessionNum, const std::string& folder, const ExportOutcome* all = nullptr);
  void ShowMask(bool show);
  void ShowMaskMid(bool show);
  void StartBusyTimer();

  // The row of a session: its first child's tag is the session number and
  // the row's user data the exam number; null when none.
  CControlUI* FindRow(int32_t sessionNum, const std::string& examNo) const;
  void MarkRowDone(CControlUI* row);
  void MarkRowBusy(CControlUI* row);
  // When the exam's last package is up, or the open session's row just
  // finished: the exam-room window's status label shows 100% again.
  void RefreshExamRoomLabel(const std::string& examIdText, const std::string& examNo, int32_t sessionNum,
                            bool sessionFinished);
  void ApplyKitUploaded(const ExportOutcome& outcome);

  std::string m_examId;
  std::string m_uploadPath;
  CControlUI* m_pExamLabel = nullptr;
  CListUI* m_pUploadList = nullptr;
  Mutex m_mutex;
  std::vector<UploadData> unUploadVecs GUARDED_BY(m_mutex);
  std::vector<UploadRecord> m_statRecords;
  CControlUI* m_pCloseBtn = nullptr;
  CControlUI* m_pAllReupload = nullptr;
  CControlUI* m_pUploadBtn = nullptr;
  CContainerUI* m_pMaskWrap = nullptr;
  std::string m_programDir;
  // Last, so that they are joined first when the window goes.
  std::jthread m_loader;
  std::jthread m_exporter;
};
