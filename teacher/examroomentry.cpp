#include "teacher/examroomentry.h"

#include <glog/logging.h>

#include <atomic>

#include "platform/ui/native.h"

UINT RunExamRoomWindow(HWND loginWnd) {
  static std::atomic<int> runs{0};
  const int run = ++runs;
  // The exam-room window is not part of this build yet: the call is logged
  // and the teacher comes back to the login window.
  LOG(INFO) << "RunExamRoomWindow run=" << run << " loginVisible=" << (::IsWindowVisible(loginWnd) ? 1 : 0);
  return 2;
}
