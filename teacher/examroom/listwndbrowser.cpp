// The exam room's two browser windows: publishing an exam and the score
// review with its local proxy.
#include <glog/logging.h>

#include "teacher/browser/cefwnd.h"
#include "teacher/examroom/listwnd.h"
#include "teacher/browser/localproxy.h"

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
