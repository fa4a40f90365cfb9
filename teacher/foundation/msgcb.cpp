/*
 * Turns a callback number into its log name through a table built at compile time, so a lookup
 * needs no lock.
 */
#include "teacher/foundation/msgcb.h"

#include <array>

namespace {

// Indexed by value 0..81; a null entry is a value that logs as unknown
// (some of them, such as SavePortCb and AddUploadCb, are named in code only).
constexpr int kLastNamed = 81;

// The empty braces set all 82 entries to null, and gaps such as 6 and 30 stay so. A name above 81
// needs kLastNamed raised first, or the constant evaluation fails to compile.
constexpr std::array<const char*, kLastNamed + 1> BuildNames() {
  std::array<const char*, kLastNamed + 1> n{};
  // The texts are separate from the enum: renumbering a value there leaves its name at the old
  // index here.
  n[0] = "ExitCb";
  n[1] = "SockErrCb";
  n[2] = "UdpErrCb";
  n[3] = "UdpOkCb";
  n[4] = "TcpErrCb";
  n[5] = "TcpOkCb";
  n[7] = "SetPortCb";
  n[8] = "HttpErr";
  n[9] = "LoginCb";
  n[10] = "OSSCb";
  n[11] = "CheckUpdateCb";
  n[12] = "ProgressUpdateTeaCb";
  n[13] = "ProgressUpdateStuCb";
  n[14] = "EnterCb";
  n[15] = "EditActiveCb";
  n[17] = "ExamListCb";
  n[18] = "DownloadProCb";
  n[19] = "ExamContentCb";
  n[20] = "TimerCb";
  n[21] = "CheckStuPingCb";
  n[22] = "ShowNetWorkCb";
  n[23] = "StuLoginCb";
  n[24] = "StuLogoutCb";
  n[25] = "StuPingCb";
  n[26] = "StuDisConnectCb";
  n[27] = "StuDownloadStartCb";
  n[28] = "StuDownloadEndCb";
  n[29] = "StuUploadAnsStartCb";
  n[31] = "StuUploadAnsEndCb";
  n[34] = "StuUploadAnsErrCb";
  n[35] = "StuDeviceTestStartCb";
  n[36] = "StuDeviceTestEndCb";
  n[37] = "StuProgressCb";
  n[38] = "ExamStatusCb";
  n[39] = "RequestUploadPathCb";
  n[40] = "UploadPathCb";
  n[41] = "UploadProgressCb";
  n[42] = "UploadExamNumStartCb";
  n[43] = "UploadExamNumCb";
  n[44] = "UploadExamNumRetryCb";
  n[45] = "SetStudentFlagCb";
  n[46] = "OutUnUploadZipCb";
  n[47] = "OutZipOkCb";
  n[48] = "OutErrUploadZipOkCb";
  n[49] = "OutZipErrCb";
  n[53] = "UploadOssErrCb";
  n[54] = "StatisticuseCb";
  n[55] = "UnlockExamCb";
  n[56] = "EvaluteFinishCb";
  n[60] = "MenuItemCb";
  n[61] = "UploadExamProgressCb";
  n[66] = "UpdateStudentListCb";
  n[78] = "ProvinceCb";
  n[79] = "CityCb";
  n[80] = "BoroughCb";
  n[81] = "SchoolCb";
  return n;
}

constexpr auto kNames = BuildNames();

}  // namespace

std::string GetMsgCbName(int32_t type) {
  // The range test is unsigned, so negative values are unknown too.
  const auto index = static_cast<uint32_t>(type);
  // The range test must come first, as it guards the index: -1 becomes 4294967295 and StartProxyCb
  // is 200, both above 81. Value 16 is in range but null, and a std::string must not be built from
  // null.
  if (index > static_cast<uint32_t>(kLastNamed) || kNames[index] == nullptr) {
    return "Unknown MSG_CB Type";
  }
  return kNames[index];
}
