// The student client's internal reports: every worker thread tells the main
// window what happened by posting kWmClient with a ClientMsgType in wParam.
// Records travel as typed payloads (platform/win/payload.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/win.h"

constexpr UINT kWmClient = WM_USER + 1000;      // 2024, to the main window
constexpr UINT kWmLoggedOut = WM_USER + 1001;   // 2025, to the exam or device-test window
constexpr UINT kWmClientExit = WM_USER + 1002;  // 2026
constexpr UINT kWmExamEnded = WM_USER + 1003;   // 2027
constexpr UINT kWmProxyReply = 1135;            // to the exam window
constexpr UINT kWmScoreTimeout = 1136;
// Starts the exam window's wait for the scoring result (its own timer).
constexpr UINT kWmStartScoreWait = WM_USER + 1005;  // 2029
// Submission, from the page (wParam 1: without asking), the console and the
// main window (both wParam 1).
constexpr UINT kWmExamSubmit = 1144;
constexpr UINT kWmScoreFinished = 1147;

enum ClientMsgType : int32_t {
  Mt_UdpOk = 0,
  Mt_UdpErr = 1,
  Mt_UdpMultiIPs = 2,
  Mt_TcpOk = 3,
  Mt_TcpErr = 4,
  Mt_EditActive = 5,
  Mt_CheckUpdate = 6,
  Mt_FinishUpdate = 7,
  Mt_Login = 8,
  Mt_MultiLogin = 9,
  Mt_ConfirmReply = 10,
  Mt_FinishDownload = 11,
  Mt_Reconn = 12,
  Mt_UploadStart = 13,
  Mt_ReUploadOk = 14,
  Mt_ReUploadErr = 15,
  Mt_AnsCheckSuccess = 16,
  Mt_AnsCheckError = 17,
  Mt_ErrorExam = 18,
  Mt_ExamInfo = 19,
  Mt_Exit = 20,
  Mt_ReLogin = 21,
  Mt_UpdateSeatNo = 22,
  Mt_LoginNoRespose = 23,
  Mt_LoginWait = 24,
  Mt_ConsultRefresh = 25,
  Mt_CancelRecover = 26,
  Mt_SetIp = 27,
  Mt_Quit = 28,
  // Ours: the exam package could not be had (damaged again and again).
  Mt_DownloadFailed = 29,
  // Ours: the updater did not report that it runs.
  Mt_UpdateFailed = 30,
  // Ours: the updater reports that it runs; the client ends.
  Mt_UpdaterRunning = 31,
  // Ours: the console runs this student's session as a training.
  Mt_TrainSession = 32,
};

// Name of a report for the log.
std::string GetMsgTypeName(int32_t type);

// The console's answer to a relayed web request, for the exam window.
struct ProxyReply {
  int32_t length = 0;
  int32_t seq = 0;
  std::optional<std::string> text;  // none when the length was 0
};
