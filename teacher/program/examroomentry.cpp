#include "teacher/program/examroomentry.h"

#include <glog/logging.h>

#include <atomic>

#include "platform/ui/native.h"
#include "teacher/examroom/listwnd.h"

UINT RunExamRoomWindow(HWND loginWnd) {
  static std::atomic<int> runs{0};
  const int run = ++runs;
  LOG(INFO) << "RunExamRoomWindow run=" << run << " loginVisible=" << (::IsWindowVisible(loginWnd) ? 1 : 0);
  const UINT result = RunListWnd(loginWnd);
  LOG(INFO) << "RunExamRoomWindow result=" << result;
  return result;
}
