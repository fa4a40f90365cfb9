#include "teacher/examroomentry.h"

#include <glog/logging.h>

#include <atomic>

#include "platform/ui/native.h"

namespace {
std::atomic<int> g_runs{0};
}

UINT RunExamRoomWindow(HWND loginWnd) {
  const int run = ++g_runs;
  // The exam-room window is not part of this build yet: the call is logged
  // and the teacher comes back to the login window.
  LOG(INFO) << "RunExamRoomWindow run=" << run << " loginVisible=" << (::IsWindowVisible(loginWnd) ? 1 : 0);
  return 2;
}
