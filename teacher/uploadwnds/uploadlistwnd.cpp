#include "teacher/uploadwnds/uploadlistwnd.h"

#include <glog/logging.h>

#include <set>

#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/msgcb.h"

namespace {

CControlUI* Sub(CControlUI* row, const char* name) {
  auto* c = row ? static_cast<CContainerUI*>(row->GetInterface("Container")) : nullptr;
  return c ? c->FindSubControl(name) : nullptr;
}

void SetSubText(CControlUI* row, const char* name, const std::string& text) {
  if (CControlUI* c = Sub(row, name)) c->SetText(text);
}

void SetSubVisible(CControlUI* row, const char* name, bool visible) {
  if (CControlUI* c = Sub(row, name)) c->SetVisible(visible);
}

// The row's session number; -1 when its index label holds none.
int SessionOf(CControlUI* row) {
  CControlUI* index = Sub(row, "indexLab");
  if (!index) return -1;
  const std::string text = index->GetText();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) return -1;
  return std::stoi(text);
}

}  // namespace

std::map<int, std::pair<int, int>> CUploadListWnd::CountUploads(const std::vector<UploadData>& records) {
  std::map<int, std::pair<int, int>> counts;
  for (const UploadData& r : records) {
    auto& [uploaded, total] = counts[r.exam_num];
    ++total;
    if (r.status == 1) ++uploaded;
  }
  return counts;
}

void CUploadListWnd::SetRowState(CControlUI* row, const std::string& state) {
  const bool failed = state == "已失败";
  SetSubText(row, "statusLab", state);
  SetSubVisible(row, "noneBtn", !failed);
  SetSubVisible(row, "retryBtn", failed);
}

void CUploadListWnd::PostRetry(int session) {
  ::PostMessage(g_hListWnd.load(), WM_LISTWND_CB, UploadExamNumRetryCb, session);
}

void CUploadListWnd::InitWindow() {
  m_closeBtn = m_pm.FindControl("closeBtn");
  m_list = static_cast<CListUI*>(m_pm.FindControl("list"));
  m_emptyCtrl = m_pm.FindControl("emptyCtrl");
  m_allRetryBtn = m_pm.FindControl("allRetryBtn");
  m_allOutBtn = m_pm.FindControl("allOutBtn");
  FillList();
}

void CUploadListWnd::FillList() {
  if (!m_list) return;
  m_list->RemoveAll();
  const auto records =
      TryRead("upload list", [] { return CDatabase::GetInstance()->GetUploadRecords(g_examIdStr.Get(), false); });
  if (!records) {
    ShowWarning(kDatabaseRetryText);
    return;
  }
  auto counts = CountUploads(*records);
  // A session with upload rows the console still owes has no true count:
  // it says so rather than show the rows it happens to hold.
  const std::set<int32_t> owed = CDatabase::GetInstance()->OwedUploadSessions(g_examIdStr.Get());
  for (int32_t session : owed) counts.try_emplace(session, 0, 0);
  for (const auto& [session, count] : counts) {
    CDialogBuilder builder;
    CControlUI* row = builder.Create("upload_item_wnd.xml");
    if (!row) {
      LOG(ERROR) << "upload_item_wnd.xml: " << builder.GetLastError();
      break;
    }
    const auto [uploaded, total] = count;
    SetSubText(row, "indexLab", std::to_string(session));
    if (owed.count(session)) {
      SetSubText(row, "progressLab", "未知");
      SetRowState(row, "记录未写入");
    } else {
      SetSubText(row, "progressLab", std::to_string(uploaded) + "/" + std::to_string(total));
      SetRowState(row, uploaded == total ? "已上传" : "已失败");
    }
    row->SetName(std::to_string(session));
    m_list->Add(row);
  }
  const bool any = m_list->GetCount() > 0;
  m_list->SetVisible(any);
  if (m_emptyCtrl) m_emptyCtrl->SetVisible(!any);
}

void CUploadListWnd::RetryRow(CControlUI* row) {
  const int session = SessionOf(row);
  if (session < 0) return;
  SetRowState(row, "上传中");
  PostRetry(session);
}

void CUploadListWnd::Notify(TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  CControlUI* sender = msg.pSender;
  if (sender == m_closeBtn) {
    Close(1);
  } else if (sender == m_allRetryBtn) {
    if (!m_list) return;
    for (int i = 0; i < m_list->GetCount(); ++i) {
      CControlUI* row = m_list->GetItemAt(i);
      CControlUI* retry = Sub(row, "retryBtn");
      if (retry && retry->IsVisible()) RetryRow(row);
    }
  } else if (sender == m_allOutBtn) {
    ::PostMessage(g_hListWnd.load(), WM_LISTWND_CB, OutUnUploadZipCb, 0);
    Close(1);
  } else if (sender->GetName() == "retryBtn") {
    CControlUI* parent = sender->GetParent();
    RetryRow(parent ? parent->GetParent() : nullptr);
  }
}
