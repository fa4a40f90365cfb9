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
  const std::optional<std::string> text = m_notices.TakeNext([this](int32_t uid) -> std::optional<std::string> {
    const StudentData* s = m_session.Find(uid);
    if (!s || s->connSt != 0) return std::nullopt;
    return s->realNameStr;
  });
  if (!text) {
    AskForNextNotice();
    return;
  }
  // Over the open paper-assignment window the box belongs to that window;
  // otherwise it goes under the room window's mask, whose end asks for the
  // next one.
  if (m_paperSendWnd && m_paperSendWnd->IsOpen() && ::IsWindow(m_paperSendWnd->GetHWND())) {
    m_paperSendWnd->CBaseWnd::ShowWarning(*text);
    AskForNextNotice();
  } else {
    ShowWarning(*text);
  }
}
