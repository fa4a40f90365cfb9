// What the login window shares with its place picker and account list, and
// what it keeps for the exam-room window from history.ini. UI thread only
// (the control pointers) or atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "teacher/foundation/globalstate.h"

class CControlUI;

// Controls of the login window that the place picker and the account list
// change; null while the login window does not exist.
extern CControlUI* g_selectBtn;   // shows the chosen school, the picker hangs under it
extern CControlUI* g_selectLab;   // hint over selectBtn while nothing is chosen
extern CControlUI* g_selectBtn2;  // second opener of the picker
extern CControlUI* g_nameEdit;    // account name
extern CControlUI* g_errLab;      // error line under the form
extern CControlUI* g_nameBtn;     // opens the account list

// The place picker's choices (names); empty when not chosen.
extern SharedText g_placeProvinceStr;
extern SharedText g_placeCityStr;
extern SharedText g_placeBoroughStr;
extern SharedText g_placeSchoolStr;
// Tab whose height sizes the picker, and the height of each tab.
extern int g_placeTabIndex;
extern std::array<int, 4> g_placeTabHeights;

// history.ini [exam] exam_num and ans_num as read when the login window
// starts, and whether the database still holds an exam of the last run that
// was under way.
extern std::atomic<int32_t> g_lastExamNum;
extern std::atomic<int32_t> g_lastAnsNum;
extern std::atomic<bool> g_hasRunningExam;
