// The exam-room commands whose features are not part of this console yet:
// import and the exports. Each other command of the window reaches its
// feature through one of these operations; until the feature is there the
// teacher is told so in the warning box, and nothing else changes.
#include <glog/logging.h>

#include "teacher/listwnd.h"

namespace {

void LogPending(const char* operation) { LOG(INFO) << operation << ": not available in this console yet"; }

}  // namespace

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
