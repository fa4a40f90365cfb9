// Callback types carried in wParam of the console's private window messages,
// and the message numbers themselves. Worker threads never touch a window:
// they post one of these messages to a handle kept in the global state.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/win.h"

// Message numbers of the console's own windows.
constexpr UINT WM_MAINWND_CB = WM_USER + 1000;         // 2024, login window
constexpr UINT WM_LISTWND_CB = WM_USER + 1001;         // 2025, exam-room window
constexpr UINT WM_CEFWND_CB = WM_USER + 1004;          // 2028, exam-publishing browser window
constexpr UINT WM_CONSULTWND_CB = WM_USER + 1005;      // 2029, review browser window
constexpr UINT WM_LOGINSITUATION_CB = WM_USER + 1006;  // 2030, login-situation window (to itself)
constexpr UINT WM_PLACEWND_CB = WM_USER + 1009;        // 2033, place picker
constexpr UINT WM_LOADINGWND_CB = WM_USER + 1010;      // 2034, loading window
constexpr UINT WM_MENULIST_FIRST = WM_USER + 1015;     // 2039 + list kind, up to 2042
constexpr UINT WM_MENULIST_LAST = WM_USER + 1018;
constexpr UINT WM_CHECK_UPDATE = WM_USER + 1019;   // 2043, login window to itself
constexpr UINT WM_UPLOADER_DONE = WM_USER + 1024;  // 2048, from the outside answer-package uploader
constexpr UINT WM_TRAY_NOTIFY = WM_USER + 1086;    // 2110, tray icon of the browser windows
constexpr UINT WM_PEER_NOTIFY = WM_USER + 1;       // 1025, update installer and scoring process
constexpr UINT WM_STOP_CONSOLE = WM_USER + 1025;   // 2049, login window: the session asked the console to stop

// Tray icon id of the browser windows.
constexpr int kTrayIconId = 104;

enum MSG_CB : int32_t {
  ExitCb = 0,
  SockErrCb = 1,
  UdpErrCb = 2,
  UdpOkCb = 3,
  TcpErrCb = 4,
  TcpOkCb = 5,
  SavePortCb = 6,
  SetPortCb = 7,
  HttpErr = 8,
  LoginCb = 9,
  OSSCb = 10,
  CheckUpdateCb = 11,
  ProgressUpdateTeaCb = 12,
  ProgressUpdateStuCb = 13,
  EnterCb = 14,
  EditActiveCb = 15,
  ExamListCb = 17,
  DownloadProCb = 18,
  ExamContentCb = 19,
  TimerCb = 20,
  CheckStuPingCb = 21,
  ShowNetWorkCb = 22,
  StuLoginCb = 23,
  StuLogoutCb = 24,
  StuPingCb = 25,
  StuDisConnectCb = 26,
  StuDownloadStartCb = 27,
  StuDownloadEndCb = 28,
  StuUploadAnsStartCb = 29,
  AddUploadCb = 30,
  StuUploadAnsEndCb = 31,
  StuAnswerStartCb = 32,
  StuAnswerEndCb = 33,
  StuUploadAnsErrCb = 34,
  StuDeviceTestStartCb = 35,
  StuDeviceTestEndCb = 36,
  StuProgressCb = 37,
  ExamStatusCb = 38,
  RequestUploadPathCb = 39,
  UploadPathCb = 40,
  UploadProgressCb = 41,
  UploadExamNumStartCb = 42,
  UploadExamNumCb = 43,
  UploadExamNumRetryCb = 44,
  SetStudentFlagCb = 45,
  OutUnUploadZipCb = 46,
  OutZipOkCb = 47,
  OutErrUploadZipOkCb = 48,
  OutZipErrCb = 49,
  ImportAnsPackCb = 51,
  UnlockCb = 52,
  UploadOssErrCb = 53,
  StatisticuseCb = 54,
  UnlockExamCb = 55,
  EvaluteFinishCb = 56,
  StudentMenuCb = 57,
  RestoreExamCb = 58,
  MenuItemCb = 60,
  UploadExamProgressCb = 61,
  CheckDataCb = 65,
  UpdateStudentListCb = 66,
  ConsultStuLoginCb = 67,
  CefLoadErrorCb = 68,
  StartPlayCb = 69,
  PlayEndCb = 70,
  EnterFirstPageCb = 71,
  ConsultStuDisconnectCb = 72,
  PageLoadEndCb = 73,
  CefLoadEndCb = 74,
  AudioDownloadedCb = 75,  // the review window's audio download ended
  CloseLoadingCb = 77,
  ProvinceCb = 78,
  CityCb = 79,
  BoroughCb = 80,
  SchoolCb = 81,
  StartProxyCb = 200,
  UpdateStudentRowCb = 201,  // heap StudentData: the row as the network changed it
  AnswerStoreFailedCb = 202,  // none: the console cannot store answer packages (its disk)
  AnswerArrivedCb = 203,      // uid: a package the console could not store before has arrived
  StuAnswersUnsentCb = 204,  // uid: the student's machine holds answers of his the console did not get
  DatabaseWriteFailedCb = 205,  // DbTrouble: the console cannot write its database
  // uid: a restored session asked the student to send his packages again
  AskedForPackagesCb = 210,
  // none: the scoring process kept ending at once after its start and is
  // started no more; answers go to object storage unscored
  ScoringGivenUpCb = 211,
};

// Name of a callback type for log lines. Only the types that the log
// readers know are named; everything else is "Unknown MSG_CB Type".
std::string GetMsgCbName(int32_t type);
