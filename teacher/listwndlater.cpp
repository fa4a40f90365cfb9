// The exam-room commands whose features are not part of this console yet:
// exam state control, the seat, account and statistics windows, paper
// assignment, waking and closing the student machines, import, exports and
// the score review. Each command of the window reaches its feature through
// one of these operations; until the feature is there the teacher is told
// so in the warning box, and nothing else changes.
#include <glog/logging.h>

#include "teacher/listwnd.h"

namespace {

void LogPending(const char* operation) { LOG(INFO) << operation << ": not available in this console yet"; }

}  // namespace

void CListWnd::requestExamStatus(int state, int send) {
  LOG(INFO) << "requestExamStatus state=" << state << " send=" << send;
  LogPending("requestExamStatus");
  showNotAvailable();
}

void CListWnd::resetSession() {
  LogPending("resetSession");
  showNotAvailable();
}

void CListWnd::openAddExam() {
  LogPending("openAddExam");
  showNotAvailable();
}

void CListWnd::startLocalProxy(int fromMenu) {
  LOG(INFO) << "startLocalProxy " << fromMenu;
  LogPending("startLocalProxy");
  showNotAvailable();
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

void CListWnd::runAllClients() {
  LogPending("runAllClients");
  showNotAvailable();
}

void CListWnd::exitAllClients() {
  LogPending("exitAllClients");
  showNotAvailable();
}

void CListWnd::onImportClick() {
  LogPending("onImportClick");
  showNotAvailable();
}

void CListWnd::startExamReport() {
  LogPending("startExamReport");
  showNotAvailable();
}

void CListWnd::OutPutZip(int type) {
  LOG(INFO) << "OutPutZip type=" << type;
  LogPending("OutPutZip");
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
