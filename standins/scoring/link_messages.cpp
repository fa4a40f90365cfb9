#include "standins/scoring/link_messages.h"

#include "standins/harness/bytes.h"
#include "standins/harness/gbk.h"
#include "standins/harness/record.h"

namespace scoring {

using harness::GetInt32;
using harness::GetText;
using harness::PutInt32;
using harness::PutText;

std::size_t ConsoleMessageSize(std::int32_t type) {
  switch (type) {
    case 101:
      return 236;
    case 103:
    case 104:
      return 56;
    case 113:
      return 280;
    case 115:
      return 36;
    case 118:
      return 28;
    case 119:
      return 8;
    case 207:
      return 16;
    default:
      return 0;
  }
}

std::string StatusBytes(const StatusRecord& r) {
  std::string b(kStatusSize, '\0');
  PutInt32(b, 0, r.uid);
  PutInt32(b, 4, r.model_id);
  PutText(b, 8, 20, r.exam_no);
  PutText(b, 28, 100, r.message);
  PutText(b, 128, 200, r.file_name);
  b[328] = static_cast<char>(r.reserved);
  b[329] = static_cast<char>(r.status);
  PutInt32(b, 332, r.report_type);
  PutInt32(b, 336, r.err_code);
  return b;
}

std::string HeaderOnly(std::int32_t type) {
  std::string m(8, '\0');
  PutInt32(m, 0, type);
  return m;
}

std::string StudentStatus(std::int32_t uid, const StatusRecord& r) {
  std::string m(8, '\0');
  PutInt32(m, 0, kStudentStatus);
  PutInt32(m, 4, uid);
  return m + StatusBytes(r);
}

std::string ExamInfo(std::int32_t session, std::string_view exam_no, std::string_view exam_name) {
  std::string m(280, '\0');
  PutInt32(m, 0, kExamInfo);
  PutInt32(m, 8 + 16, session);
  PutText(m, 8 + 20, 20, exam_no);
  PutText(m, 8 + 60, 204, exam_name);
  return m;
}

namespace {

class Fields {
 public:
  explicit Fields(std::string_view m) : m_(m) {}
  Fields& Int(const char* name, std::size_t offset) { return Add(name, std::to_string(GetInt32(m_, offset))); }
  Fields& Text(const char* name, std::size_t offset, std::size_t width) {
    bool ok = true;
    std::string gbk = GetText(m_, offset, width);
    std::string utf8 = harness::GbkToUtf8(gbk, &ok);
    return Add(name, harness::JsonString(ok ? utf8 : "hex:" + harness::ToHex(gbk)));
  }
  std::string Json() const { return "{" + out_ + "}"; }

 private:
  Fields& Add(const char* name, const std::string& value) {
    if (!out_.empty()) out_ += ",";
    out_ += harness::JsonString(name) + ":" + value;
    return *this;
  }
  std::string_view m_;
  std::string out_;
};

}  // namespace

std::string ConsoleMessageFields(std::string_view m) {
  std::int32_t type = GetInt32(m, 0);
  if (m.size() != ConsoleMessageSize(type)) return {};
  Fields f(m);
  switch (type) {
    case 101:
      return f.Int("exam_id", 8).Text("request_id", 12, 20).Text("token", 32, 204).Json();
    case 103:
    case 104:
      return f.Int("exam_id", 8)
          .Int("model_type", 12)
          .Text("exam_no", 16, 20)
          .Int("content_id", 36)
          .Int("uid", 40)
          .Int("model_id", 44)
          .Int("msg_type", 48)
          .Json();
    case 113:
      return f.Int("ans_num", 8)
          .Int("students", 12)
          .Int("school_id", 16)
          .Int("teacher_uid", 20)
          .Int("session", 24)
          .Text("exam_no", 28, 20)
          .Text("request_id", 48, 20)
          .Text("exam_name", 68, 204)
          .Int("content_id", 272)
          .Json();
    case 115:
      return f.Int("exam_id", 8).Text("exam_no", 12, 24).Json();
    case 118:
      return f.Text("exam_no", 8, 20).Json();
    case 207:
      return f.Int("exam_id", 8).Int("total", 12).Json();
    default:
      return {};
  }
}

std::string ExamNumberOf(std::string_view m) {
  std::int32_t type = GetInt32(m, 0);
  if (m.size() != ConsoleMessageSize(type)) return {};
  switch (type) {
    case 101:
      return {};
    case 103:
    case 104:
      return GetText(m, 16, 20);
    case 113:
      return GetText(m, 28, 20);
    case 115:
      return GetText(m, 12, 24);
    case 118:
      return GetText(m, 8, 20);
    default:
      return {};
  }
}

}  // namespace scoring
