#include "standins/uploader/report.h"

namespace standin {

bool ReportToConsole(HWND hwnd, bool success) {
  return PostMessage(hwnd, kUploadDoneMessage, success ? 1 : 0, 0) != FALSE;
}

}  // namespace standin
