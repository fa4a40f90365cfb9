#include "tests/platform/ui/gallery_wnd.h"

namespace {
struct Student {
  const char* seat;
  const char* name;
  const char* state;
  int progress;
};
const Student kStudents[CGalleryWnd::kRows] = {
    {"01", "张三", "正在答卷", 45},    {"02", "李四", "答卷完毕", 100}, {"03", "王五", "声音测试完毕", 10},
    {"04", "赵六", "未登录", 0},       {"05", "孙七", "正在答卷", 70},  {"06", "周八", "正在答卷", 55},
    {"07", "吴九", "答卷完毕", 100},   {"08", "郑十", "登录", 5},       {"09", "陈一", "正在答卷", 80},
    {"10", "林二", "声音测试开始", 8}, {"11", "黄三", "正在答卷", 35},  {"12", "何四", "答卷完毕", 100},
};
}  // namespace

void CGalleryWnd::InitWindow() {
  auto* list = static_cast<CListUI*>(m_pm.FindControl("detailList"));
  for (const Student& s : kStudents) {
    CDialogBuilder builder;
    CControlUI* row = builder.Create("gallery_row.xml", nullptr, nullptr, &m_pm);
    if (!row) continue;
    row->SetName(std::string("stu_") + s.seat);
    list->Add(row);
    m_pm.FindSubControlByName(row, "std_num")->SetText(s.seat);
    m_pm.FindSubControlByName(row, "std_name")->SetText(s.name);
    m_pm.FindSubControlByName(row, "std_state")->SetText(s.state);
    static_cast<CProgressUI*>(m_pm.FindSubControlByName(row, "std_progress"))->SetValue(s.progress);
  }
  list->SelectItem(1, false, false);
}

void CGalleryWnd::SetStatus(const std::string& text) {
  if (CControlUI* status = m_pm.FindControl("statusLab")) status->SetText(text);
}

void CGalleryWnd::Notify(TNotifyUI& msg) {
  std::string sender = msg.pSender ? std::string(msg.pSender->GetName()) : std::string();
  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (sender == "loginBtn") {
      SetStatus("欢迎，" + std::string(m_pm.FindControl("nameEdit")->GetText()) + "！");
    } else if (sender == "confirmBtn") {
      auto* pop = new CGalleryPop;
      if (pop->Create(m_hWnd, "确认", UI_WNDSTYLE_DIALOG, 0)) {
        pop->CenterWindow();
        m_lastConfirm = pop->ShowModal();
        SetStatus(m_lastConfirm == IDOK ? "已确认" : "已取消");
      }
    } else if (sender == "closeBtn") {
      Close(IDOK);
    } else if (sender == "minBtn") {
      SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
    } else if (sender == "maxBtn") {
      SendMessage(WM_SYSCOMMAND, ::IsZoomed(m_hWnd) ? SC_RESTORE : SC_MAXIMIZE);
    }
  } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
    auto* tab = static_cast<CTabLayoutUI*>(m_pm.FindControl("tab"));
    if (sender == "tabListBtn")
      tab->SelectItem(0);
    else if (sender == "tabSeatBtn")
      tab->SelectItem(1);
  } else if (msg.sType == DUI_MSGTYPE_VALUECHANGED && sender == "volumeSdr") {
    m_pm.FindControl("volumeLab")->SetText(std::to_string(msg.wParam));
  } else if (msg.sType == DUI_MSGTYPE_TEXTCHANGED && sender == "nameEdit") {
    SetStatus("正在输入：" + std::string(msg.pSender->GetText()));
  }
  WindowImplBase::Notify(msg);
}

LRESULT CGalleryWnd::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
  ::PostQuitMessage(0);
  return WindowImplBase::OnDestroy(uMsg, wParam, lParam, bHandled);
}

void CGalleryPop::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
    if (msg.pSender->GetName() == "confirmBtn")
      Close(IDOK);
    else if (msg.pSender->GetName() == "cancelBtn")
      Close(IDCANCEL);
  }
  WindowImplBase::Notify(msg);
}

void CGalleryPop::OnFinalMessage(HWND hWnd) {
  WindowImplBase::OnFinalMessage(hWnd);
  delete this;
}
