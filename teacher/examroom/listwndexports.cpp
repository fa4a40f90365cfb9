// The exports of the open exam to the desktop. Each runs on a thread of its
// own over a snapshot taken here on the UI thread, and ends with exactly one
// result message: the mask shown when it started goes with that result.
#include <glog/logging.h>

#include "platform/win/payload.h"
#include "teacher/examroom/examexport.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/foundation/msgcb.h"
#include "teacher/foundation/tool.h"

ExportSnapshot CListWnd::TakeExportSnapshot(int type) const {
  ExportSnapshot s;
  s.type = type;
  s.examId = g_examIdStr.Get();
  s.examName = g_examNameStr.Get();
  s.schoolName = g_schoolNameStr.Get();
  s.examNum = g_examNum.load();
  s.examStatus = WireValue(m_session.State());
  for (const auto& [uid, record] : m_session.Students()) s.students.push_back(record);
  s.programDir = GetExeDir();
  s.desktop = GetDesktopDir();
  return s;
}

void CListWnd::startExamReport() { OutPutZip(3); }

void CListWnd::OutPutZip(int type) {
  LOG(INFO) << "OutPutZip type=" << type;
  ShowMask(true);
  m_exportThreads.Start(m_hWnd, TakeExportSnapshot(type));
}

void CListWnd::onExportEnded(int32_t cb, LPARAM lParam) {
  if (cb == OutZipErrCb) {
    m_exportFlags = 0;
    ShowErrCode(2008);
    return;
  }
  if (cb == OutZipOkCb) {
    // An export that left packages out, or had nothing to write, says so.
    std::unique_ptr<ExportNotice> notice = TakePayload<ExportNotice>(lParam);
    if (!notice || notice->written) m_exportFlags |= 1;
    if (notice) {
      ShowWarning(notice->text);
    } else {
      ShowSuccess("已导出到桌面");
    }
    return;
  }
  m_exportFlags |= 1;
  LOG(INFO) << "OutErrUploadZipOk copied=" << lParam;
  onExportErrPacksOk();
}

// A leave held back for the kit export goes on: the command comes back and
// now passes, as the upload counters were reset when it was held.
void CListWnd::onExportErrPacksOk() {
  ShowSuccess("已导出到桌面");
  const int code = m_leaveCode;
  m_leaveCode = 0;
  switch (code) {
    case 2006:
      postMenuItem("menu_gotoExamList");
      break;
    case 2004:
      postMenuItem("menu_reLogin");
      break;
    case 2005:
      postMenuItem("menu_exit");
      break;
    case 2007:
      if (m_setAllEndBtn) m_pm.SendNotify(m_setAllEndBtn, DUI_MSGTYPE_CLICK, 0, 0, true);
      break;
    default:
      break;
  }
}
