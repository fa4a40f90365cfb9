// Messages of the command channel between the console and a student client.
// Every message is the 8-byte TcpMsg header and a body; its total length is
// fixed by its type and direction, except TcpProxyReq and TcpProxyRes
// (see proxy.h), which carry a length of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire.h"

enum TcpMsgType : int32_t {
  TcpNone = 0,
  TcpStuPing = 1,
  TcpStuCheckUpdate = 2,
  TcpFileUpdate = 3,
  TcpStuLogin = 4,
  TcpStuMultiLogin = 5,
  TcpStuMultiConfirm = 6,
  TcpStuLogout = 7,
  TcpFileDownload = 8,
  TcpFileUploadAns = 9,
  TcpStuAnsCheckSuccess = 10,
  TcpStuAnsCheckError = 11,
  TcpStuUploadAnsEnd = 12,
  TcpStuPermitUploadAns = 13,
  TcpStuProhibitUploadAns = 14,
  TcpStuUploadLog = 15,
  TcpStuDeviceTestStart = 16,
  TcpStuDeviceTestEnd = 17,
  TcpStuProgress = 18,
  TcpExamInfo = 19,
  TcpClientExit = 20,
  TcpLogoutStu = 21,
  TcpUpdateSeatNo = 22,
  TcpStuErrorExamUploadAns = 23,
  TcpExamMd5 = 24,
  TcpStuConsultLogin = 25,
  TcpStuReconnect = 26,
  TcpStuRecovered = 27,
  TcpCancelRecover = 28,
  TcpStuHandle = 29,
  TcpProxyInfo = 30,
  TcpProxyReq = 31,
  TcpProxyRes = 32,
  TcpStuUnsentAnswers = 33,
  TcpTokenInfo = 110,
  TcpStuEvaluteFinish = 115,
  TcpStuStartTest = 200,
  TcpStartTest = 201,
  TcpStuTrainSession = 202,
  TcpStuRetrain = 203,
  TcpStuForceSubmit = 204,
  TcpSubmitAns = 205,
  TcpStuPreSubmitAns = 206,
  TcpEvaluteStuUpdateTotals = 207,
};

namespace proto {

using wire::Bytes;

constexpr size_t kHeaderSize = 8;
// Every message must fit one connection's receive buffer.
constexpr size_t kMessageBufferSize = 8192;

struct TcpMsg {
  int32_t type = 0;
  int32_t uid = 0;

  Bytes Encode() const;
  // Reads the header from the first 8 bytes; nullopt when fewer arrived.
  static std::optional<TcpMsg> Decode(const uint8_t* data, size_t size);
};

// Total length of a message of `type` sent by a student, as the console
// reads it: 0 for TcpProxyReq (its length is inside the message) and for
// types the console does not know (callers read those as a bare header).
size_t LengthFromStudent(int32_t type);
// Total length of a message of `type` sent by the console, as the student
// reads it: for TcpProxyRes only its header (the rest follows by the length
// inside); a type the student does not know is a bare header.
size_t LengthFromConsole(int32_t type);
// Whether the console's table knows `type` from a student.
bool IsKnownFromStudent(int32_t type);

// Types 4, 6 and 200 from the student: 210 bytes.
struct LoginMsg {
  static constexpr size_t kSize = 210;
  int32_t type = TcpStuLogin;
  int32_t uid = 0;
  std::string user_name;  // at most 100 bytes on the wire
  std::string password;   // at most 100 bytes on the wire
  // False when the name or the password was not GBK text; such a login
  // must be refused, never passed on with replacement characters.
  bool texts_valid = true;

  Bytes Encode() const;
  static std::optional<LoginMsg> Decode(const Bytes& msg);
};

// Body of the console's answer to 4 and 6: 1232 bytes with the header.
struct LoginReply {
  static constexpr size_t kSize = 1232;
  int32_t type = TcpStuLogin;
  bool ok = false;
  int32_t uid = 0;
  std::string uname;
  std::string real_name;
  std::string class_name;
  std::string student_no;
  std::string message;     // why a login was refused
  int32_t login_type = 0;  // 1 for a score-review login, else 0
  std::string token;
  uint8_t account_flag = 0;

  Bytes Encode() const;
  static std::optional<LoginReply> Decode(const Bytes& msg);
};

// One account of the list the console sends when a name and password match
// several accounts (type 5, 8192 bytes).
struct AccountEntry {
  std::string uid, uname, real_name, class_name;
  bool operator==(const AccountEntry&) const = default;
};
struct AccountList {
  static constexpr size_t kSize = 8192;
  static constexpr size_t kMaxText = 8183;
  std::vector<AccountEntry> accounts;

  // A list whose joined text does not fit is sent empty.
  Bytes Encode() const;
  static std::optional<AccountList> Decode(const Bytes& msg);
};

// Type 2 from the student and type 22 from the console: 36 bytes.
struct SeatCheck {
  static constexpr size_t kSize = 36;
  int32_t type = TcpStuCheckUpdate;
  int32_t uid = 0;
  std::string mac;  // "AA-BB-CC-DD-EE-FF"; empty in 22
  int32_t seat_no = 0;

  Bytes Encode() const;
  static std::optional<SeatCheck> Decode(const Bytes& msg);
};

// The console's answer to type 2: 116 bytes.
struct VersionReply {
  static constexpr size_t kSize = 116;
  std::string version;
  int32_t seat_no = 0;  // -1 when storing the claimed number failed

  Bytes Encode() const;
  static std::optional<VersionReply> Decode(const Bytes& msg);
};

// Type 18 from the student: 216 bytes.
struct ProgressMsg {
  static constexpr size_t kSize = 216;
  int32_t uid = 0;
  std::string progress;

  Bytes Encode() const;
  static std::optional<ProgressMsg> Decode(const Bytes& msg);
};

// Type 19 from the console: 8192 bytes, of which the first 772 carry data.
struct ExamInfo {
  static constexpr size_t kSize = 8192;
  static constexpr size_t kBodySize = 764;
  int32_t exam_id = 0;
  std::string exam_no;
  int32_t exam_num = 0;
  std::string exam_name;
  std::string paper_name;
  int32_t exam_status = 0;
  int32_t window_flag = 0;
  // What the student client compares a typed exit password with. The
  // console sends a digest here, never the password itself.
  std::string exit_password;
  std::string province_name;
  int32_t mode_type = 0;
  int32_t content_id = 0;
  int32_t list_kind = 0;
  int32_t training_flag = 0;
  uint8_t restore_declined = 0;
  uint8_t reupload = 0;

  Bytes Encode() const;
  static std::optional<ExamInfo> Decode(const Bytes& msg);
};

// The console's answer to type 24: 48 bytes.
struct Md5Reply {
  static constexpr size_t kSize = 48;
  std::string md5;  // 32 lower-case hex digits, or empty

  Bytes Encode() const;
  static std::optional<Md5Reply> Decode(const Bytes& msg);
};

// Type 29 from the console: 16 bytes.
struct HandleMsg {
  static constexpr size_t kSize = 16;
  int32_t uid = 0;
  int32_t flag = 0;
  int32_t result = 0;

  Bytes Encode() const;
  static std::optional<HandleMsg> Decode(const Bytes& msg);
};

// Type 33 from the student: answers of a student that his machine holds or
// could not write, which the console therefore does not have. The student
// is named in the body and the header's uid field is never a uid: a uid
// there would make the console take the connection for the student's.
// Two forms:
// - the count form, 16 bytes: header (33, 0), int32 uid, int32 count. It
//   says how many, not which.
// - the listing form: header (33, L), int32 uid, int32 count, then count
//   entries of kEntrySize bytes each: int32 kind, then the name in a field
//   of kNameWidth bytes (NUL-terminated). L is the whole message's length,
//   16 + count * kEntrySize; a report longer than one message goes as
//   several, each adding to what the console knows.
struct UnsentAnswersMsg {
  static constexpr size_t kSize = 16;  // the count form, and the listing form's fixed part
  static constexpr size_t kNameWidth = 96;
  static constexpr size_t kEntrySize = 4 + kNameWidth;
  static constexpr size_t kMaxEntries = (kMessageBufferSize - kSize) / kEntrySize;

  enum class Kind : int32_t {
    kRecording = 1,  // name: an item whose recording could not be written
    kItem = 2,       // name: an item whose answer package could not be made
    kPackage = 3,    // name: an answer package the machine holds unsent
  };
  struct Entry {
    Kind kind = Kind::kItem;
    std::string name;
    bool operator==(const Entry&) const = default;
  };

  int32_t uid = 0;
  int32_t count = 0;           // the count form's count; the listing form's entries
  std::vector<Entry> entries;  // empty in the count form

  // The count form when entries is empty, else the listing form of at most
  // kMaxEntries entries (more is a programming error and throws).
  Bytes Encode() const;
  // The listing forms that carry every entry, kMaxEntries in each.
  static std::vector<Bytes> EncodeAll(int32_t uid, const std::vector<Entry>& entries);
  // The whole length of the message whose first 8 bytes are given: 16 for
  // the count form, L for a well-formed listing form, nullopt for a length
  // no listing form can have.
  static std::optional<size_t> LengthOf(const uint8_t* data, size_t size);
  // Either form; nullopt for a short message, a length field that does not
  // fit its count, or an entry of an unknown kind or without a name.
  static std::optional<UnsentAnswersMsg> Decode(const Bytes& msg);
};

// Type 110 from the student: 209 bytes.
struct TokenInfo {
  static constexpr size_t kSize = 209;
  int32_t uid = 0;
  std::string token;

  Bytes Encode() const;
  static std::optional<TokenInfo> Decode(const Bytes& msg);
};

// Type 201 to the console's test client: 28 bytes.
struct StartTestReply {
  static constexpr size_t kSize = 28;
  std::string exam_no;

  Bytes Encode() const;
  static std::optional<StartTestReply> Decode(const Bytes& msg);
};

// Type 115 to a student: the outcome of its scoring, 116 bytes.
struct StuEvaluateResult {
  static constexpr size_t kSize = 116;
  int32_t uid = 0;
  int32_t content_id = 0;
  uint8_t success = 0;
  std::string message;

  Bytes Encode() const;
  static std::optional<StuEvaluateResult> Decode(const Bytes& msg);
};

// A header-only message (ping, logout, exit, ...).
Bytes HeaderOnly(int32_t type, int32_t uid);

}  // namespace proto
