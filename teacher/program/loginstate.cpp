#include "teacher/program/loginstate.h"

CControlUI* g_selectBtn = nullptr;
CControlUI* g_selectLab = nullptr;
CControlUI* g_selectBtn2 = nullptr;
CControlUI* g_nameEdit = nullptr;
CControlUI* g_errLab = nullptr;
CControlUI* g_nameBtn = nullptr;

SharedText g_placeProvinceStr;
SharedText g_placeCityStr;
SharedText g_placeBoroughStr;
SharedText g_placeSchoolStr;
int g_placeTabIndex = 0;
std::array<int, 4> g_placeTabHeights{106, 106, 106, 106};

std::atomic<int32_t> g_lastExamNum{0};
std::atomic<int32_t> g_lastAnsNum{0};
std::atomic<bool> g_hasRunningExam{false};
