/*
 * Fills the notice's labels and buttons from the stored reply, then turns a click into the code
 * the window closes with.
 */
#include "teacher/windows/versionupdatewnd.h"

#include "teacher/foundation/tool.h"

void CVersionUpdateWnd::InitWindow() {
  CControlUI* versionLab = m_pm.FindControl("versionLab");
  CControlUI* forceBtn = m_pm.FindControl("forceUpdateBtn");
  CControlUI* postponeBtn = m_pm.FindControl("postponeBtn");
  CControlUI* updateBtn = m_pm.FindControl("updateBtn");
  bool force = m_notice.force_update;
  if (postponeBtn) postponeBtn->SetVisible(!force);
  if (updateBtn) updateBtn->SetVisible(!force);
  if (forceBtn) forceBtn->SetVisible(force);
  if (versionLab) versionLab->SetText("V" + m_notice.teacher_version);
  FillNotes();
}

// One label per non-empty line; lines beyond the skin's labels are not shown.
void CVersionUpdateWnd::FillNotes() {
  std::vector<std::string> lines = SplitString(m_notice.description, "\n");
  // Line i goes to the label numbered i from 0: "a\nb" fills contentLab_0 and contentLab_1, and a
  // label without a line keeps its skin text.
  for (size_t i = 0; i < lines.size(); ++i)
    if (CControlUI* lab = m_pm.FindControl("contentLab_" + std::to_string(i))) lab->SetText(lines[i]);
}

void CVersionUpdateWnd::Notify(TNotifyUI& msg) {
  // Events other than clicks end here; nothing is passed on to the base class.
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  std::string name = msg.pSender->GetName();
  if (name == "closeBtn")
    Close(m_notice.force_update ? 1 : 2);
  else if (name == "postponeBtn")
    Close(2);
  else if (name == "updateBtn" || name == "forceUpdateBtn")
    Close(6);
}
