// State of the signed-in teacher and of the open exam session, read by every
// console subsystem, and the handles of the windows that worker threads post
// to. The UI thread writes most of it while socket, HTTP and pool threads
// read it, so every item is either atomic or a text behind its own lock:
// a reader always gets a whole value, never a half-written one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win/win.h"
#include "teacher/dbrecords.h"

// A value that one thread may replace while others copy it.
template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  explicit SharedValue(T value) : value_(std::move(value)) {}
  SharedValue(const SharedValue&) = delete;
  SharedValue& operator=(const SharedValue&) = delete;

  T Get() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return value_;
  }
  void Set(T value) {
    std::lock_guard<std::mutex> guard(mutex_);
    value_ = std::move(value);
  }
  operator T() const { return Get(); }
  SharedValue& operator=(T value) {
    Set(std::move(value));
    return *this;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

using SharedText = SharedValue<std::string>;

// The signed-in teacher's place, from the login reply.
struct PlaceInfo {
  int32_t type = 0;
  int32_t section_id = 0;
  int32_t province_id = 0;
  int32_t city_id = 0;
  int32_t borough_id = 0;
  std::string section_name;
  std::string province_name;
  std::string city_name;
  std::string borough_name;
};

// Exam session.
extern SharedText g_examIdStr;
extern SharedText g_examNameStr;
extern SharedText g_examNoStr;
extern SharedText g_modeType;
extern SharedText g_paperNameStr;
extern SharedText g_schoolNameStr;
extern std::atomic<int32_t> g_examNum;     // session number of the open exam
extern std::atomic<int32_t> g_examStatus;  // 0 none, 1 ready, 2 login allowed, 3 started, 4 training ended,
                                           // 5 ended, 6 cancelled, 7 submitted, 8 review ended
extern std::atomic<int32_t> g_examType;    // 2 exam, 3 training
extern std::atomic<int32_t> g_examMode;    // 0 exam mode, 1 training mode
extern std::atomic<bool> g_examTypeFlag;
extern std::atomic<int32_t> g_contentId;
extern SharedText g_evaluateRequestIdStr;
extern SharedText g_examResMd5Str;         // not reset
// Database row of the exam being entered, or of the exam under way that the
// login window found at start; not reset.
extern SharedValue<ExamData> g_examRecord;

// Signed-in teacher.
extern SharedText g_tokenStr;
extern SharedText g_uidStr;
extern SharedText g_realNameStr;
extern SharedText g_avatarFileStr;
extern SharedText g_schoolIdStr;
extern SharedText g_passwordStr;
extern SharedText g_pcInfoStr;
extern SharedValue<PlaceInfo> g_placeInfo;

// Values of history.ini read when the login window starts.
extern SharedText g_lastExamIdStr;
extern SharedText g_teacherIdStr;
extern SharedText g_teacherNameStr;

// Native handles of the windows that worker threads post to; 0 while the
// window does not exist.
extern std::atomic<HWND> g_hMainWnd;
extern std::atomic<HWND> g_hListWnd;
extern std::atomic<HWND> g_hCefWnd;
extern std::atomic<HWND> g_hConsultWnd;
extern std::atomic<HWND> g_hLoginSituationWnd;
extern std::atomic<HWND> g_hPlaceWnd;
extern std::atomic<HWND> g_hLoadingWnd;

// Puts the exam state and every window handle back to its start value.
void ResetGlobalState();
// The shutdown counterpart; does exactly what ResetGlobalState does.
void FreeGlobalState();
