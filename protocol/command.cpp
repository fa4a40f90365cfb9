/*
 * Turns message structs into bytes at fixed offsets and back, and tells each end how many bytes a
 * message type takes. Lengths are kept by direction because a type can differ by sender: a login
 * is 210 bytes from the student and 1232 in the answer. Each Encode and its Decode repeat the same
 * offsets, so a layout change must touch both, the struct's size and the length table. No Decode
 * checks the type, so the caller must pick the right one from the header.
 */
#include "protocol/command.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace proto {

using wire::GetText;
using wire::PutText;
using wire::Reader;
using wire::Writer;

namespace {

// Lengths the console expects from a student; TcpProxyReq is 0 because its
// length travels inside the message.
const std::unordered_map<int32_t, size_t>& StudentLengths() {
  // TcpStuUnsentAnswers has 16 here, which covers only its count form; the length of a listing
  // form comes from UnsentAnswersMsg::LengthOf.
  static const std::unordered_map<int32_t, size_t> table = {
      {TcpStuPing, 8},
      {TcpStuCheckUpdate, 36},
      {TcpStuLogin, 210},
      {TcpStuMultiConfirm, 210},
      {TcpStuLogout, 8},
      {TcpStuAnsCheckSuccess, 8},
      {TcpStuAnsCheckError, 8},
      {TcpStuUploadAnsEnd, 8},
      {TcpStuPermitUploadAns, 8},
      {TcpStuProhibitUploadAns, 8},
      {TcpStuUploadLog, 8192},
      {TcpStuDeviceTestStart, 8},
      {TcpStuDeviceTestEnd, 8},
      {TcpStuProgress, 216},
      {TcpStuErrorExamUploadAns, 8},
      {TcpExamMd5, 8},
      {TcpStuConsultLogin, 8},
      {TcpStuReconnect, 8},
      {TcpStuRecovered, 8},
      {TcpProxyReq, 0},
      {TcpTokenInfo, 209},
      {TcpStuStartTest, 210},
      {TcpStuRetrain, 8},
      {TcpSubmitAns, 8},
      {TcpStuPreSubmitAns, 8},
      {TcpStuUnsentAnswers, 16},
  };
  return table;
}

const std::unordered_map<int32_t, size_t>& ConsoleLengths() {
  // An entry of 8, as for TcpStuPing, answers the same as no entry, because LengthFromConsole
  // falls back to the header size.
  static const std::unordered_map<int32_t, size_t> table = {
      {TcpStuPing, 8},          {TcpStuCheckUpdate, 116},   {TcpStuLogin, 1232},
      {TcpStuMultiLogin, 8192}, {TcpStuMultiConfirm, 1232}, {TcpExamInfo, 8192},
      {TcpUpdateSeatNo, 36},    {TcpExamMd5, 48},           {TcpStuHandle, 16},
      {TcpProxyInfo, 36},       {TcpProxyRes, 8},           {TcpStuEvaluteFinish, 116},
  };
  return table;
}

// The precondition for the fixed-offset reads in the Decode methods. A longer buffer passes, and
// the bytes beyond the message are ignored.
bool HasLength(const Bytes& msg, size_t size) { return msg.size() >= size; }

}  // namespace

Bytes TcpMsg::Encode() const { return Writer(kHeaderSize).i32(0, type).i32(4, uid).take(); }

std::optional<TcpMsg> TcpMsg::Decode(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return std::nullopt;
  Reader r(data, size);
  return TcpMsg{r.i32(0), r.i32(4)};
}

size_t LengthFromStudent(int32_t type) {
  auto it = StudentLengths().find(type);
  return it == StudentLengths().end() ? 0 : it->second;
}

// Tells apart the two meanings of a 0 from LengthFromStudent: TcpProxyReq is in the table and
// counts as known, an unlisted type does not.
bool IsKnownFromStudent(int32_t type) { return StudentLengths().count(type) != 0; }

size_t LengthFromConsole(int32_t type) {
  auto it = ConsoleLengths().find(type);
  return it == ConsoleLengths().end() ? kHeaderSize : it->second;
}

Bytes HeaderOnly(int32_t type, int32_t uid) { return TcpMsg{type, uid}.Encode(); }

Bytes LoginMsg::Encode() const {
  Writer w(kSize);
  w.i32(0, type).i32(4, uid);
  // Each field is 101 bytes, room for 100 bytes of text and a terminator: 8 + 101 = 109 starts the
  // password and 109 + 101 = 210 is kSize.
  PutText(w, 8, 101, user_name);
  PutText(w, 109, 101, password);
  return w.take();
}

std::optional<LoginMsg> LoginMsg::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  Reader r(msg);
  LoginMsg m;
  m.type = r.i32(0);
  m.uid = r.i32(4);
  bool name_valid = true, password_valid = true;
  m.user_name = GetText(r, 8, 101, &name_valid);
  m.password = GetText(r, 109, 101, &password_valid);
  // Invalid text does not make Decode fail: the message comes back with this flag false, and the
  // caller must look at it before using the name or password.
  m.texts_valid = name_valid && password_valid;
  return m;
}

// Body offsets are counted from the end of the header.
Bytes LoginReply::Encode() const {
  constexpr size_t b = kHeaderSize;
  Writer w(kSize);
  // The header's uid stays 0; the account's uid travels in the body at b + 4, and Decode takes it
  // from there.
  w.i32(0, type).i32(4, 0);
  w.u8(b + 0, ok ? 1 : 0).i32(b + 4, uid);
  PutText(w, b + 8, 201, uname);
  PutText(w, b + 209, 201, real_name);
  PutText(w, b + 410, 201, class_name);
  PutText(w, b + 611, 201, student_no);
  // This field is 204 bytes wide, not 201 like the other texts, so that login_type starts at a
  // multiple of four: 812 + 204 = 1016.
  PutText(w, b + 812, 204, message);
  w.i32(b + 1016, login_type);
  PutText(w, b + 1020, 201, token);
  w.u8(b + 1221, account_flag);
  return w.take();
}

std::optional<LoginReply> LoginReply::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  constexpr size_t b = kHeaderSize;
  Reader r(msg);
  LoginReply m;
  m.type = r.i32(0);
  m.ok = r.u8(b) != 0;
  m.uid = r.i32(b + 4);
  m.uname = GetText(r, b + 8, 201);
  m.real_name = GetText(r, b + 209, 201);
  m.class_name = GetText(r, b + 410, 201);
  m.student_no = GetText(r, b + 611, 201);
  m.message = GetText(r, b + 812, 204);
  m.login_type = r.i32(b + 1016);
  m.token = GetText(r, b + 1020, 201);
  m.account_flag = r.u8(b + 1221);
  return m;
}

Bytes AccountList::Encode() const {
  std::string text;
  for (size_t i = 0; i < accounts.size(); ++i) {
    const auto& a = accounts[i];
    if (i) text += ",";
    text += a.uid + "|" + a.uname + "|" + a.real_name + "|" + a.class_name;
  }
  // The limit applies to bytes on the wire, so the size is measured after the conversion, which
  // can change the byte count.
  std::string onwire = wire::TextToWire(text);
  Writer w(kSize);
  w.i32(0, TcpStuMultiLogin).i32(4, 0);
  // kMaxText is 8183, one less than the 8184 bytes after the header, which leaves a byte free
  // behind the longest text. A longer list is dropped whole, since a cut one could end inside an
  // entry.
  if (onwire.size() <= kMaxText) w.bytes_field(kHeaderSize, kSize - kHeaderSize, onwire);
  return w.take();
}

namespace {
// Keeps empty parts, so "a||c" gives three parts and an empty string gives one empty part; the
// result always has at least one element.
std::vector<std::string> SplitOn(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}
}  // namespace

std::optional<AccountList> AccountList::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  std::string text = GetText(Reader(msg), kHeaderSize, kSize - kHeaderSize);
  AccountList list;
  // An empty list must return here: SplitOn would give one empty entry, which has one field
  // instead of four and would be refused below.
  if (text.empty()) return list;
  for (const auto& entry : SplitOn(text, ',')) {
    auto f = SplitOn(entry, '|');
    // One entry with a wrong field count refuses the whole list. Empty fields are accepted: "7|||"
    // still splits into four.
    if (f.size() != 4) return std::nullopt;
    list.accounts.push_back({f[0], f[1], f[2], f[3]});
  }
  return list;
}

Bytes SeatCheck::Encode() const {
  Writer w(kSize);
  w.i32(0, type).i32(4, uid);
  PutText(w, 8, 21, mac);
  // The MAC field ends at 8 + 21 = 29, and three bytes are skipped so that the number starts at a
  // multiple of four.
  w.i32(32, seat_no);
  return w.take();
}

std::optional<SeatCheck> SeatCheck::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  Reader r(msg);
  return SeatCheck{r.i32(0), r.i32(4), GetText(r, 8, 21), r.i32(32)};
}

Bytes VersionReply::Encode() const {
  Writer w(kSize);
  w.i32(0, TcpStuCheckUpdate).i32(4, 0);
  PutText(w, 8, 104, version);
  w.i32(112, seat_no);
  return w.take();
}

std::optional<VersionReply> VersionReply::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  Reader r(msg);
  return VersionReply{GetText(r, 8, 104), r.i32(112)};
}

Bytes ProgressMsg::Encode() const {
  Writer w(kSize);
  // The uid is written twice, in the header and at the start of the body; Decode reads the body's
  // copy.
  w.i32(0, TcpStuProgress).i32(4, uid).i32(8, uid);
  PutText(w, 12, 201, progress);
  return w.take();
}

std::optional<ProgressMsg> ProgressMsg::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  Reader r(msg);
  return ProgressMsg{r.i32(8), GetText(r, 12, 201)};
}

Bytes ExamInfo::Encode() const {
  constexpr size_t b = kHeaderSize;
  // The message is sent at its full 8192 bytes although the last field is the single byte at b +
  // 761, because the student's side expects that length for TcpExamInfo.
  Writer w(kSize);
  w.i32(0, TcpExamInfo).i32(4, 0);
  w.i32(b + 0, exam_id);
  PutText(w, b + 4, 20, exam_no);
  w.i32(b + 24, exam_num);
  PutText(w, b + 28, 201, exam_name);
  PutText(w, b + 229, 203, paper_name);
  w.i32(b + 432, exam_status).i32(b + 436, window_flag);
  PutText(w, b + 440, 201, exit_password);
  PutText(w, b + 641, 103, province_name);
  w.i32(b + 744, mode_type).i32(b + 748, content_id).i32(b + 752, list_kind);
  w.i32(b + 756, training_flag).u8(b + 760, restore_declined).u8(b + 761, reupload);
  return w.take();
}

std::optional<ExamInfo> ExamInfo::Decode(const Bytes& msg) {
  // Only the 772 bytes that carry data are required, not kSize, so a buffer without the trailing
  // filler still decodes.
  if (!HasLength(msg, kHeaderSize + kBodySize)) return std::nullopt;
  constexpr size_t b = kHeaderSize;
  Reader r(msg);
  ExamInfo m;
  m.exam_id = r.i32(b + 0);
  m.exam_no = GetText(r, b + 4, 20);
  m.exam_num = r.i32(b + 24);
  m.exam_name = GetText(r, b + 28, 201);
  m.paper_name = GetText(r, b + 229, 203);
  m.exam_status = r.i32(b + 432);
  m.window_flag = r.i32(b + 436);
  m.exit_password = GetText(r, b + 440, 201);
  m.province_name = GetText(r, b + 641, 103);
  m.mode_type = r.i32(b + 744);
  m.content_id = r.i32(b + 748);
  m.list_kind = r.i32(b + 752);
  m.training_flag = r.i32(b + 756);
  m.restore_declined = r.u8(b + 760);
  m.reupload = r.u8(b + 761);
  return m;
}

Bytes Md5Reply::Encode() const {
  Writer w(kSize);
  // The int32 at offset 8 is sent as 0 and Decode does not read it; the digest follows at 12 and
  // its field ends at 12 + 36 = 48.
  w.i32(0, TcpExamMd5).i32(4, 0).i32(8, 0);
  w.bytes_field(12, 36, md5);
  return w.take();
}

std::optional<Md5Reply> Md5Reply::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  return Md5Reply{Reader(msg).bytes_field(12, 36)};
}

Bytes HandleMsg::Encode() const {
  return Writer(kSize).i32(0, TcpStuHandle).i32(4, uid).i32(8, flag).i32(12, result).take();
}

std::optional<HandleMsg> HandleMsg::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  Reader r(msg);
  return HandleMsg{r.i32(4), r.i32(8), r.i32(12)};
}

Bytes UnsentAnswersMsg::Encode() const {
  // With no entries the header's second number is 0, which is how LengthOf recognises the count
  // form. Only here is the count member sent; the listing form writes the number of entries
  // instead.
  if (entries.empty()) return Writer(kSize).i32(0, TcpStuUnsentAnswers).i32(4, 0).i32(8, uid).i32(12, count).take();
  // kMaxEntries is (8192 - 16) / 100 = 81: 81 entries make 8116 bytes, and one more would make
  // 8216 and overflow the receive buffer.
  if (entries.size() > kMaxEntries) throw std::length_error("unsent answers: too many entries for one message");
  const size_t length = kSize + entries.size() * kEntrySize;
  Writer w(length);
  w.i32(0, TcpStuUnsentAnswers).i32(4, static_cast<int32_t>(length)).i32(8, uid);
  w.i32(12, static_cast<int32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    // Entry 0 starts at 16 and entry 1 at 116, with the name of entry 1 at 120.
    const size_t at = kSize + i * kEntrySize;
    w.i32(at, static_cast<int32_t>(entries[i].kind)).bytes_field(at + 4, kNameWidth, entries[i].name);
  }
  return w.take();
}

std::vector<Bytes> UnsentAnswersMsg::EncodeAll(int32_t uid, const std::vector<Entry>& entries) {
  std::vector<Bytes> messages;
  // 200 entries become messages of 81, 81 and 38. An empty list gives no message at all, not a
  // count form of 0.
  for (size_t first = 0; first < entries.size(); first += kMaxEntries) {
    UnsentAnswersMsg m;
    m.uid = uid;
    const size_t last = std::min(entries.size(), first + kMaxEntries);
    m.entries.assign(entries.begin() + static_cast<long>(first), entries.begin() + static_cast<long>(last));
    m.count = static_cast<int32_t>(m.entries.size());
    messages.push_back(m.Encode());
  }
  return messages;
}

std::optional<size_t> UnsentAnswersMsg::LengthOf(const uint8_t* data, size_t size) {
  if (size < kHeaderSize) return std::nullopt;
  const int32_t length = Reader(data, size).i32(4);
  if (length == 0) return kSize;
  // Compared as signed numbers, so a negative length falls below the minimum of 116 instead of
  // turning into a huge unsigned value.
  if (length < static_cast<int32_t>(kSize + kEntrySize) || length > static_cast<int32_t>(kMessageBufferSize))
    return std::nullopt;
  // The part after the first 16 bytes must be whole entries: 216 holds two, while 250 leaves 34
  // bytes over and is refused.
  if ((static_cast<size_t>(length) - kSize) % kEntrySize != 0) return std::nullopt;
  return static_cast<size_t>(length);
}

std::optional<UnsentAnswersMsg> UnsentAnswersMsg::Decode(const Bytes& msg) {
  auto length = LengthOf(msg.data(), msg.size());
  // LengthOf has already refused fewer than 8 bytes, and this check makes sure all entries have
  // arrived before any is read.
  if (!length || msg.size() < *length) return std::nullopt;
  Reader r(msg);
  UnsentAnswersMsg m{r.i32(8), r.i32(12), {}};
  // The count form has no entries to compare with, so its count is returned as it was sent.
  if (*length == kSize) return m;
  // The sign is tested before the cast to size_t. A length of 316 must come with a count of
  // exactly 3.
  if (m.count < 0 || static_cast<size_t>(m.count) != (*length - kSize) / kEntrySize) return std::nullopt;
  for (int32_t i = 0; i < m.count; ++i) {
    const size_t at = kSize + static_cast<size_t>(i) * kEntrySize;
    const int32_t kind = r.i32(at);
    // Checked before the cast to Kind. The range test relies on the kinds being consecutive, so a
    // kind added at either end must move the matching bound.
    if (kind < static_cast<int32_t>(Kind::kRecording) || kind > static_cast<int32_t>(Kind::kPackage))
      return std::nullopt;
    Entry e{static_cast<Kind>(kind), r.bytes_field(at + 4, kNameWidth)};
    if (e.name.empty()) return std::nullopt;
    m.entries.push_back(std::move(e));
  }
  return m;
}

Bytes TokenInfo::Encode() const {
  Writer w(kSize);
  w.i32(0, TcpTokenInfo).i32(4, uid);
  // The token is written with bytes_field, not PutText, and Decode must read it the same way. Its
  // field ends at 8 + 201 = 209, which is kSize.
  w.bytes_field(8, 201, token);
  return w.take();
}

std::optional<TokenInfo> TokenInfo::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  Reader r(msg);
  return TokenInfo{r.i32(4), r.bytes_field(8, 201)};
}

Bytes StartTestReply::Encode() const {
  Writer w(kSize);
  w.i32(0, TcpStartTest).i32(4, 0);
  PutText(w, 8, 20, exam_no);
  return w.take();
}

std::optional<StartTestReply> StartTestReply::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  return StartTestReply{GetText(Reader(msg), 8, 20)};
}

Bytes StuEvaluateResult::Encode() const {
  Writer w(kSize);
  w.i32(0, TcpStuEvaluteFinish).i32(4, uid).i32(8, content_id).u8(12, success);
  // The message follows the success byte directly at 13, without the gap left after the flag in
  // LoginReply; 13 + 103 = 116 fills the message.
  PutText(w, 13, 103, message);
  return w.take();
}

std::optional<StuEvaluateResult> StuEvaluateResult::Decode(const Bytes& msg) {
  if (!HasLength(msg, kSize)) return std::nullopt;
  Reader r(msg);
  return StuEvaluateResult{r.i32(4), r.i32(8), r.u8(12), GetText(r, 13, 103)};
}

}  // namespace proto
