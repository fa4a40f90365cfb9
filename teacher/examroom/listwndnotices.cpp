// The exam room's unasked warnings (RoomNotices): queued as they come and
// shown one box at a time, from a message of the window's own, once no box
// or dialog of the room runs its modal loop. A box opened inside another's
// loop would hold that box's caller until it was closed: the teacher's
// confirmed collect, end or exit would not happen meanwhile.
#include <glog/logging.h>

#include "teacher/dialogs/papersendwnd.h"
#include "teacher/examroom/listwnd.h"

void CListWnd::ShowNotice(const std::string& text) {
  LOG(INFO) << "notice queued: " << text;
  m_notices.Add(text);
  AskForNextNotice();
}

void CListWnd::TellLost(const std::vector<int32_t>& uids) {
  m_notices.AddLost(uids);
  AskForNextNotice();
}

// With no warning left, a summary that waited for them shows.
void CListWnd::AskForNextNotice() {
  if (!m_notices.Empty() && m_hWnd)
    ::PostMessage(m_hWnd, WM_ROOM_NOTICE, 0, 0);
  else
    openWaitingSummaries();
}

bool CListWnd::BoxOpen() const { return CWindowWnd::CountModalsOwnedBy(m_hWnd) > 0; }

void CListWnd::showNextNotice() {
  if (m_notices.Empty() || !::IsWindow(m_hWnd) || BoxOpen()) return;
  // A close of the window is on its way (an exit the teacher confirmed): a
  // box now would hold it.
  MSG closing;
  if (::PeekMessage(&closing, m_hWnd, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) return;
  std::vector<int32_t> lost;
  const std::optional<std::string> text = m_notices.TakeNext(StillLost(), &lost);
  if (!text) {
    AskForNextNotice();
    return;
  }
  // Over the open paper-assignment window the box belongs to that window;
  // otherwise it goes under the room window's mask, whose end asks for the
  // next one.
  if (m_paperSendWnd && m_paperSendWnd->IsOpen() && ::IsWindow(m_paperSendWnd->GetHWND())) {
    RunWarningBox(m_paperSendWnd->m_pm.GetRoot(), *text, lost);
    AskForNextNotice();
  } else {
    ShowMask(false);
    ++m_maskedBoxes;
    RunWarningBox(m_pm.GetRoot(), *text, lost);
    --m_maskedBoxes;
    HideMask();
  }
}

RoomNotices::LostName CListWnd::StillLost() const {
  return [this](int32_t uid) -> std::optional<std::string> {
    const StudentData* s = m_session.Find(uid);
    if (!s || s->connSt != 0) return std::nullopt;
    return s->realNameStr;
  };
}

// A lost-student box (lost not empty) is kept at hand while it runs, for
// RefreshLostBox.
void CListWnd::RunWarningBox(CControlUI* owner, const std::string& text, const std::vector<int32_t>& lost) {
  auto* box = new CPopWnd(owner);  // gone once its window is
  if (!lost.empty()) {
    m_lostBox = box;
    m_lostBoxUids = lost;
  }
  box->ShowWarning(text.c_str());
  if (m_lostBox == box) m_lostBox = nullptr;
  m_lostBoxUids.clear();
}

void CListWnd::RefreshLostBox() {
  if (!m_lostBox) return;
  std::vector<int32_t> named;
  const std::optional<std::string> text = RoomNotices::LostWarning(m_lostBoxUids, StillLost(), &named);
  if (named == m_lostBoxUids) return;
  if (!text) {
    LOG(INFO) << "lost students all back, their warning closes";
    CPopWnd* box = m_lostBox;
    m_lostBox = nullptr;
    box->Close(1);
    return;
  }
  m_lostBoxUids = named;
  m_lostBox->SetContent(text->c_str(), 1);
}
