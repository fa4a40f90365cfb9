// The messages a student machine sends on the command channel and the file
// channel, built byte by byte, and the lengths of the console's messages as a
// student machine frames them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harness {

// Message types of the command channel that the harness names.
enum MsgType : std::int32_t {
  kPing = 1,
  kCheckUpdate = 2,
  kFileUpdate = 3,
  kLogin = 4,
  kMultiLogin = 5,
  kMultiConfirm = 6,
  kLogout = 7,
  kFileDownload = 8,
  kFileUploadAns = 9,
  kAnsCheckError = 11,
  kUploadAnsEnd = 12,
  kUploadLog = 15,
  kDeviceTestStart = 16,
  kDeviceTestEnd = 17,
  kProgress = 18,
  kExamInfo = 19,
  kUpdateSeatNo = 22,
  kExamMd5 = 24,
  kConsultLogin = 25,
  kReconnect = 26,
  kStuHandle = 29,
  kProxyInfo = 30,
  kProxyReq = 31,
  kProxyRes = 32,
  kTokenInfo = 110,
  kEvaluateFinish = 115,
  kStartTest = 200,
  kStartTestReply = 201,
  kRetrain = 203,
  kSubmitAns = 205,
  kPreSubmitAns = 206,
};

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kDownloadMsgSize = 220;

namespace msg {

// The 8-byte header alone.
std::string Header(std::int32_t type, std::int32_t uid);
std::string Ping(std::int32_t uid);
// Type 2: MAC text in char[21], seat number at 32; 36 bytes.
std::string SeatCheck(std::int32_t uid, std::string_view mac, std::int32_t seat);
// Types 4, 6 and 200: name char[101] at 8, password char[101] at 109; 210 bytes.
std::string LoginMsg(std::int32_t type, std::int32_t uid, std::string_view name, std::string_view password);
std::string Login(std::string_view name, std::string_view password, std::int32_t uid = 0);
// Type 18: uid int32 at 8, text char[201] at 12; 216 bytes.
std::string Progress(std::int32_t uid, std::string_view text);
// Type 15: 8192 bytes, body zero.
std::string UploadLog(std::int32_t uid);
// Type 110: token char[201] at 8; 209 bytes.
std::string Token(std::int32_t uid, std::string_view token);
// Type 31: length int32 at 8 (text length + 9 unless `length` is given), the
// sequence number at 12, the text, a NUL.
std::string ProxyRequest(std::int32_t uid, std::int32_t seq, std::string_view text,
                         const std::int32_t* length = nullptr);

// The file channel's 220-byte header: bytes already transferred at 4, size at
// 8, file name char[204] at 12, upload counter at 216.
std::string DownloadMsg(std::int32_t already, std::int32_t size, std::string_view name, std::int32_t counter);

}  // namespace msg

// Total length of a console message, given its first bytes (at least the
// header; for type 32 at least 12 bytes, else 0 is answered to ask for more).
// A type the student machine does not know is its header alone.
std::size_t ConsoleMessageLength(std::string_view head);

}  // namespace harness
