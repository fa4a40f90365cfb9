// The exam room's two browser windows: publishing an exam and the score
// review with its local proxy.
#include <glog/logging.h>

#include "teacher/browser/cefwnd.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/browser/localproxy.h"

// Closed with 1 over a live exam room that shows the exam list: the teacher
// ended the review from the list.
bool CListWnd::closedOverExamList(UINT result) const {
  return result == 1 && ::IsWindow(m_hWnd) && m_tab && m_tab->GetCurSel() == 0;
}

// The exam list is asked again only when the browser window closed with 1
// over a live exam room that shows the list; the list's reply removes the
// mask. In every other case the mask goes now.
void CListWnd::afterBrowserWnd(UINT result) {
  if (closedOverExamList(result)) {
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

// The caller has set g_isConsultMode. The proxy ends with a review the
// teacher ended from the exam list; a review closed over the detail page (a
// training's summary) leaves it to the students still at work.
void CListWnd::startLocalProxy(int fromMenu) {
  LOG(INFO) << "startLocalProxy " << fromMenu;
  ShowMask(true);
  const UINT result =
      RunReviewWithProxy(m_hWnd, fromMenu != 0, [this](UINT closed) { return closedOverExamList(closed); });
  afterBrowserWnd(result);
  if (fromMenu == 0 && g_examMode.load() == 1) g_isConsultMode = 0;
}
