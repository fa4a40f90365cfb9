// CUploadListWnd: the open exam's uploads per session (packages uploaded out
// of recorded), with a retry per session or for all failed ones, and the
// export of the packages not uploaded. The exam-room window runs it modally;
// it asks that window for the work by posting message 2025
// (UploadExamNumRetryCb with a session, OutUnUploadZipCb). The rows are read
// once, when the window opens.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "teacher/windows/windowkind.h"
#include "teacher/foundation/dbrecords.h"

class CUploadListWnd : public CBaseWnd {
 public:
  CUploadListWnd() : CBaseWnd(kConsoleWindow) {}
  CDuiString GetSkinFile() override { return "upload_list_wnd.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

  // session -> (uploaded, total), sessions ascending.
  static std::map<int, std::pair<int, int>> CountUploads(const std::vector<UploadData>& records);
  // "已上传", "已失败" or "上传中", with the buttons that go with it.
  static void SetRowState(CControlUI* row, const std::string& state);
  static void PostRetry(int session);

 private:
  void FillList();
  void RetryRow(CControlUI* row);

  CControlUI* m_closeBtn = nullptr;
  CListUI* m_list = nullptr;
  CControlUI* m_emptyCtrl = nullptr;
  CControlUI* m_allRetryBtn = nullptr;
  CControlUI* m_allOutBtn = nullptr;
};
