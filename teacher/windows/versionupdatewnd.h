// CVersionUpdateWnd: the new-version notice of the login window's update
// check. Results: 6 for either update button; the close button gives 1 when
// the update is forced (the console ends) and 2 otherwise, like "postpone".
#pragma once

#include <string>

#include "teacher/windows/windowkind.h"

// What the notice shows of the update check's reply.
struct VersionNotice {
  bool force_update = false;
  std::string teacher_version;
  std::string description;  // release notes, lines separated by "\n"
};

class CVersionUpdateWnd : public CBaseWnd {
 public:
  explicit CVersionUpdateWnd(VersionNotice notice) : CBaseWnd(kConsoleWindow), m_notice(std::move(notice)) {}
  LPCTSTR GetWindowClassName() const override { return "CUpdateWnd"; }
  CDuiString GetSkinFile() override { return "version_update_wnd.xml"; }
  void InitWindow() override;
  void Notify(TNotifyUI& msg) override;

 private:
  void FillNotes();

  VersionNotice m_notice;
};
