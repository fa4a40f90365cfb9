#include "teacher/globalstate.h"

SharedText g_examIdStr;
SharedText g_examNameStr;
SharedText g_examNoStr;
SharedText g_modeType;
SharedText g_paperNameStr;
SharedText g_schoolNameStr;
std::atomic<int32_t> g_examNum{1};
std::atomic<int32_t> g_examStatus{0};
std::atomic<int32_t> g_examType{2};
std::atomic<int32_t> g_examMode{0};
std::atomic<bool> g_examTypeFlag{true};
std::atomic<int32_t> g_contentId{0};
SharedText g_evaluateRequestIdStr;
SharedText g_examResMd5Str;
SharedValue<ExamData> g_examRecord;

SharedText g_tokenStr;
SharedText g_uidStr;
SharedText g_realNameStr;
SharedText g_avatarFileStr;
SharedText g_schoolIdStr;
SharedText g_passwordStr;
SharedText g_pcInfoStr;
SharedValue<PlaceInfo> g_placeInfo;

SharedText g_lastExamIdStr;
SharedText g_teacherIdStr;
SharedText g_teacherNameStr;

std::atomic<HWND> g_hMainWnd{0};
std::atomic<HWND> g_hListWnd{0};
std::atomic<HWND> g_hCefWnd{0};
std::atomic<HWND> g_hConsultWnd{0};
std::atomic<HWND> g_hLoginSituationWnd{0};
std::atomic<HWND> g_hPlaceWnd{0};
std::atomic<HWND> g_hLoadingWnd{0};

namespace {

void ResetExamState() {
  g_examIdStr = "";
  g_examNameStr = "";
  g_examNoStr = "";
  g_modeType = "";
  g_paperNameStr = "";
  g_schoolNameStr = "";
  g_examNum = 1;
  g_examStatus = 0;
  g_examType = 2;
  g_examMode = 0;
  g_examTypeFlag = true;
  g_contentId = 0;
  g_evaluateRequestIdStr = "";
}

void ResetTeacherState() {
  g_tokenStr = "";
  g_uidStr = "";
  g_realNameStr = "";
  g_avatarFileStr = "";
  g_schoolIdStr = "";
  g_passwordStr = "";
  g_pcInfoStr = "";
  g_placeInfo = PlaceInfo{};
}

void ResetWindowHandles() {
  g_hMainWnd = 0;
  g_hListWnd = 0;
  g_hCefWnd = 0;
  g_hConsultWnd = 0;
  g_hLoginSituationWnd = 0;
  g_hPlaceWnd = 0;
  g_hLoadingWnd = 0;
}

}  // namespace

void ResetGlobalState() {
  ResetExamState();
  ResetTeacherState();
  ResetWindowHandles();
}

void FreeGlobalState() { ResetGlobalState(); }
