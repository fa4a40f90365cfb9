#include "Student/soundwarning.h"

#include "Student/maskwnd.h"
#include "Student/pages.h"
#include "Student/recordwnd1.h"
#include "Student/socketclient.h"
#include "Student/soundcheck.h"
#include "Student/v8jshandler.h"

namespace {

// Over a page window: a mask, then the message box.
bool WarnOver(HWND window) {
  auto* wnd = window != 0 ? dynamic_cast<WindowImplBase*>(CWindowWnd::FromHandle(window)) : nullptr;
  if (wnd == nullptr) return false;
  ShowMaskedPop(wnd->m_pm, kSoundOffWarning);
  return true;
}

// The device test covers itself while the box shows and uncovers itself
// once it is closed.
bool WarnOverDeviceTest() {
  auto* test = g_hRecordWnd != 0 ? dynamic_cast<CRecordWnd1*>(CWindowWnd::FromHandle(g_hRecordWnd)) : nullptr;
  if (test == nullptr) return false;
  test->ShowWarning(kSoundOffWarning);
  test->HideWarningCover();
  return true;
}

}  // namespace

bool WarnSoundOffInFront(int32_t curPage) {
  if (g_hConsultWnd.load() != 0) return WarnOver(g_hConsultWnd.load());
  if (curPage == Pt_StartExam) return WarnOver(g_hExamWnd.load());
  if (curPage == Pt_DeviceTest) return WarnOverDeviceTest();
  return false;
}
