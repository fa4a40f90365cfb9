/*
 * Lists the seats with their addresses and lets the teacher renumber or delete one. Buttons start
 * an edit or a deletion, and an edit is finished when its box loses the focus. The handlers run on
 * controls of the row concerned, so they do not rebuild the list themselves but post a message
 * that OnCustomMessage answers with FillList. m_warning and m_closing mark losses of focus that
 * must not store anything.
 */
#include "teacher/dialogs/seatnownd.h"

#include <glog/logging.h>

#include "teacher/database/database.h"
#include "teacher/dialogs/seatlabel.h"

namespace {

CControlUI* Sub(CControlUI* row, const char* name) {
  auto* c = row ? static_cast<CContainerUI*>(row->GetInterface("Container")) : nullptr;
  return c ? c->FindSubControl(name) : nullptr;
}

}  // namespace

CSeatNoWnd::CSeatNoWnd(SeatLink link) : CBaseWnd(kConsoleWindow), m_link(std::move(link)) {}

void CSeatNoWnd::InitWindow() {
  m_pList = static_cast<CListUI*>(m_pm.FindControl("list"));
  m_pEmpty = m_pm.FindControl("emptyCtrl");
  m_db = CDatabase::GetInstance();
  FillList();
}

void CSeatNoWnd::FillList() {
  if (!m_pList) return;
  m_pList->RemoveAll();
  const auto seats = TryRead("seat window seats", [&] { return m_db->GetSeatRecordsOrdered(); });
  if (!seats) {
    ShowWarning(kDatabaseRetryText);
    return;
  }
  for (const SeatData& seat : *seats) {
    CDialogBuilder builder;
    CControlUI* row = builder.Create("seat_item_wnd.xml");
    if (!row) {
      LOG(ERROR) << "seat_item_wnd.xml: " << builder.GetLastError();
      break;
    }
    if (CControlUI* c = Sub(row, "seatNo")) c->SetText(SeatLabel(seat.seat_no));
    if (CControlUI* c = Sub(row, "ipAddr")) c->SetText(seat.ip_addr);
    if (CControlUI* c = Sub(row, "macAddr")) c->SetText(seat.mac_addr);
    m_pList->Add(row);
  }
  const bool any = m_pList->GetCount() > 0;
  m_pList->SetVisible(any);
  if (m_pEmpty) m_pEmpty->SetVisible(!any);
}

void CSeatNoWnd::Notify(TNotifyUI& msg) {
  const std::string name = msg.pSender ? msg.pSender->GetName() : std::string();
  // Null for senders outside the list, so the row actions below are skipped for them.
  CControlUI* row = RowOf(msg.pSender);

  if (msg.sType == DUI_MSGTYPE_CLICK) {
    if (name == "closeBtn")
      Close(1);
    else if (name == "updateBtn" && row)
      StartEdit(row);
    else if (name == "deleteBtn" && row)
      DeleteRow(row);
  } else if (msg.sType == DUI_MSGTYPE_KILLFOCUS && name == "seatEdit" && row) {
    FinishEdit(row);
  }
}

bool CSeatNoWnd::OnCustomMessage(UINT uMsg, WPARAM wParam, LPARAM) {
  if (uMsg == WM_SEATNO_REFILL) {
    FillList();
    return true;
  }
  if (uMsg == WM_SEATNO_FOCUS) {
    // The list may have been rebuilt since the message was posted, so the index is checked again,
    // and a hidden edit box gets no focus.
    CControlUI* edit = m_pList && static_cast<int>(wParam) < m_pList->GetCount()
                           ? Sub(m_pList->GetItemAt(static_cast<int>(wParam)), "seatEdit")
                           : nullptr;
    if (edit && edit->IsVisible()) edit->SetFocus();
    return true;
  }
  return false;
}

LRESULT CSeatNoWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Set before the base class acts on the message, because FinishEdit must already see it when
  // closing takes the focus from an open edit.
  if (uMsg == WM_CLOSE) m_closing = true;
  return CBaseWnd::HandleMessage(uMsg, wParam, lParam);
}

// Rebuilding removes every row, including the one whose event is being handled, so it waits until
// the handler has returned.
void CSeatNoWnd::RefillLater() { ::PostMessage(m_hWnd, WM_SEATNO_REFILL, 0, 0); }

CControlUI* CSeatNoWnd::RowOf(CControlUI* c) const {
  // Climbs from the control through its parents until one of them is a row of the list.
  for (; c; c = c->GetParent())
    for (int i = 0; m_pList && i < m_pList->GetCount(); ++i)
      if (m_pList->GetItemAt(i) == c) return c;
  return nullptr;
}

void CSeatNoWnd::EndEdits() {
  for (int i = 0; m_pList && i < m_pList->GetCount(); ++i) {
    CControlUI* row = m_pList->GetItemAt(i);
    if (CControlUI* c = Sub(row, "seatNo")) c->SetVisible(true);
    if (CControlUI* c = Sub(row, "seatEdit")) c->SetVisible(false);
  }
}

void CSeatNoWnd::StartEdit(CControlUI* row) {
  // Closes an edit open in another row, so that at most one box is visible.
  EndEdits();
  CControlUI* edit = Sub(row, "seatEdit");
  if (!edit) return;
  if (CControlUI* c = Sub(row, "seatNo")) c->SetVisible(false);
  // The box starts empty, and FinishEdit takes an empty box as keeping the old number.
  edit->SetText("");
  edit->SetVisible(true);
  // The focus is requested by message, so it is set after the click has been dealt with. The
  // message carries an index, not a pointer that a rebuild could leave stale.
  for (int i = 0; i < m_pList->GetCount(); ++i)
    if (m_pList->GetItemAt(i) == row) ::PostMessage(m_hWnd, WM_SEATNO_FOCUS, static_cast<WPARAM>(i), 0);
}

void CSeatNoWnd::DeleteRow(CControlUI* row) {
  const std::string label = Sub(row, "seatNo") ? Sub(row, "seatNo")->GetText() : std::string();
  if (ShowConfirm("是否确定删除考试机号：" + label) != 1) return;
  const int32_t seatNo = SeatNoOfText(label);
  if (m_link.inUse && m_link.inUse(seatNo)) {
    ShowWarning("该考试号考试机正在使用，不能删除");
    return;
  }
  if (!m_db->DeleteSeat(seatNo)) LOG(ERROR) << "seat " << seatNo << " could not be deleted";
  RefillLater();
}

void CSeatNoWnd::FinishEdit(CControlUI* row) {
  CControlUI* edit = Sub(row, "seatEdit");
  CControlUI* label = Sub(row, "seatNo");
  CControlUI* mac = Sub(row, "macAddr");
  // The warning box takes the focus from the edit box again; that loss is not
  // the teacher leaving the edit.
  // Closing the window takes the focus as well: nothing is stored then.
  if (!edit || !label || !mac || !edit->IsVisible() || m_warning || m_closing) return;
  const int32_t oldNo = SeatNoOfText(label->GetText());
  const std::string typed = edit->GetText();
  const int32_t newNo = SeatNoOfText(typed);
  // Typing "7" for seat "007" compares equal as numbers, so the edit ends without a write.
  if (typed.empty() || newNo == oldNo) {
    EndEdits();
    return;
  }
  // Text such as "abc" or "0" reads as 0, which is not accepted as a seat number.
  if (newNo == 0) {
    WarnAndRefocus("考试机号格式不正确", edit);
    return;
  }
  const std::string macText = mac->GetText();
  // The seat is identified by its MAC address, as the number is the very thing that changes. On
  // refusal the edit stays open for another try.
  if (!m_db->RenumberSeat(macText, newNo)) {
    WarnAndRefocus("考试机号已存在，请重新设置", edit);
    return;
  }
  // Announced only after the database has accepted the number, with the old one alongside.
  if (m_link.sendNewSeat) m_link.sendNewSeat(macText, oldNo, newNo);
  RefillLater();
}

void CSeatNoWnd::WarnAndRefocus(const std::string& text, CControlUI* edit) {
  m_warning = true;
  ShowWarning(text);
  // Cleared before the focus returns, so the next time the teacher leaves the box it is handled as
  // usual.
  m_warning = false;
  edit->SetFocus();
}
