// The exam-room commands whose features are not part of this console yet:
// the local reset of a session, the abnormal-student list, the seat,
// account and statistics windows and paper assignment; and
// the two that open the browser windows, publishing and the score review.
// Each other command of the window reaches its feature through one of these
// operations; until the feature is there the teacher is told so in the
// warning box, and nothing else changes.
#include <glog/logging.h>

#include "teacher/cefwnd.h"
#include "teacher/listwnd.h"
#include "teacher/localproxy.h"

namespace {

void LogPending(const char* operation) { LOG(INFO) << operation << ": not available in this console yet"; }

}  // namespace

void CListWnd::openExcpList(const std::vector<StudentData>& abnormal) {
  LOG(INFO) << "openExcpList: " << abnormal.size() << " students neither submitted nor handled";
  LogPending("openExcpList");
  showNotAvailable();
}

void CListWnd::resetSession() {
  // Beyond the point a local reset covers, the web service resets the
  // session; the local reset comes with its own work.
  const int status = g_examStatus.load();
  if (status >= (g_examMode.load() != 0 ? 4 : 3)) {
    requestExamStatus(6, 1);
    return;
  }
  LogPending("resetSession");
  showNotAvailable();
}

// The exam list is asked again only when the browser window closed with 1
// over a live exam room that shows the list; the list's reply removes the
// mask. In every other case the mask goes now.
void CListWnd::afterBrowserWnd(UINT result) {
  if (result == 1 && ::IsWindow(m_hWnd) && m_tab && m_tab->GetCurSel() == 0) {
    requestExamList();
  } else {
    HideMask();
  }
}

void CListWnd::openAddExam() {
  ShowMask(true);
  CCefWnd publish;
  UINT result = 0;
  if (publish.CreateWnd(m_hWnd) != 0) result = publish.ShowModal();
  afterBrowserWnd(result);
}

// The caller has set g_isConsultMode; the proxy is ended by the review
// itself when its window closes.
void CListWnd::startLocalProxy(int fromMenu) {
  LOG(INFO) << "startLocalProxy " << fromMenu;
  ShowMask(true);
  const UINT result = RunReviewWithProxy(m_hWnd, fromMenu != 0);
  afterBrowserWnd(result);
  if (fromMenu == 0 && g_examMode.load() == 1) g_isConsultMode = 0;
}

void CListWnd::openSeatNo() {
  LogPending("openSeatNo");
  showNotAvailable();
}

void CListWnd::openUnameSearch() {
  LogPending("openUnameSearch");
  showNotAvailable();
}

void CListWnd::openSumReport() {
  LogPending("openSumReport");
  showNotAvailable();
}

void CListWnd::openPaperSend() {
  LogPending("openPaperSend");
  showNotAvailable();
}

void CListWnd::setStudentFlag() {
  LogPending("setStudentFlag");
  showNotAvailable();
}

void CListWnd::logoutSelectedStudent() {
  LogPending("logoutSelectedStudent");
  showNotAvailable();
}

void CListWnd::showExamTargets(const std::string& examId, bool papers) {
  LOG(INFO) << "showExamTargets exam=" << examId << " papers=" << papers;
  LogPending("showExamTargets");
  showNotAvailable();
}
