#include "standins/harness/fields.h"

#include <cstdint>

#include "standins/harness/bytes.h"
#include "standins/harness/gbk.h"

namespace harness {

namespace {

class Fields {
 public:
  explicit Fields(const std::string& bytes) : bytes_(bytes) {}
  Fields& Int(const char* name, std::size_t offset) { return Raw(name, std::to_string(GetInt32(bytes_, offset))); }
  Fields& Byte(const char* name, std::size_t offset) {
    return Raw(name, std::to_string(offset < bytes_.size() ? static_cast<unsigned char>(bytes_[offset]) : 0));
  }
  // A GBK text field, converted to UTF-8; "hex:..." when it is not GBK.
  Fields& Text(const char* name, std::size_t offset, std::size_t width) {
    std::string gbk = GetText(bytes_, offset, width);
    bool ok = true;
    std::string utf8 = GbkToUtf8(gbk, &ok);
    return Raw(name, JsonString(ok ? utf8 : "hex:" + ToHex(gbk)));
  }
  std::string Json() const { return "{" + out_ + "}"; }

 private:
  Fields& Raw(const char* name, const std::string& value) {
    if (!out_.empty()) out_ += ",";
    out_ += JsonString(name) + ":" + value;
    return *this;
  }
  const std::string& bytes_;
  std::string out_;
};

std::string DiscoveryFields(const std::string& b) {
  if (b.size() != 232 && b.size() != 236) return {};
  Fields f(b);
  f.Text("marker", 0, 32).Text("teacher", 32, 100).Text("exam_name", 132, 100);
  if (b.size() == 236) f.Int("seat", 232);
  return f.Json();
}

std::string CommandFields(const Received& r) {
  const std::string& b = r.bytes;
  Fields f(b);
  switch (r.type) {
    case 2:
      return b.size() == 116 ? f.Text("version", 8, 104).Int("seat", 112).Json() : "";
    case 4:
    case 6:
      if (b.size() != 1232) return {};
      return f.Byte("ok", 8)
          .Int("uid", 12)
          .Text("uname", 16, 201)
          .Text("real_name", 217, 201)
          .Text("class_name", 418, 201)
          .Text("student_no", 619, 201)
          .Text("message", 820, 208)
          .Int("login_type", 1024)
          .Text("token", 1028, 204)
          .Byte("account_flag", 1229)
          .Json();
    case 5:
      return b.size() == 8192 ? f.Text("accounts", 8, 8184).Json() : "";
    case 19:
      if (b.size() != 8192) return {};
      return f.Int("exam_id", 8)
          .Text("exam_no", 12, 20)
          .Int("session", 32)
          .Text("exam_name", 36, 201)
          .Text("paper_name", 237, 203)
          .Int("status", 440)
          .Int("window_flag", 444)
          .Text("password", 448, 201)
          .Text("province", 649, 103)
          .Int("mode_type", 752)
          .Int("content_id", 756)
          .Int("list_kind", 760)
          .Int("training", 764)
          .Byte("restore_declined", 768)
          .Byte("reupload", 769)
          .Json();
    case 22:
      return b.size() == 36 ? f.Text("mac", 8, 21).Int("seat", 32).Json() : "";
    case 24:
      return b.size() == 48 ? f.Text("md5", 12, 36).Json() : "";
    case 29:
      return b.size() == 16 ? f.Int("student_flag", 8).Int("result", 12).Json() : "";
    case 30:
      return b.size() == 36 ? f.Text("ip", 8, 24).Int("port", 32).Json() : "";
    case 32:
      if (b.size() < 17) return {};
      return f.Int("seq", 12).Text("text", 16, b.size() - 16).Json();
    case 115:
      return b.size() == 116 ? f.Int("content_id", 8).Byte("success", 12).Text("message", 13, 103).Json() : "";
    case 201:
      return b.size() == 28 ? f.Text("exam_no", 8, 20).Json() : "";
    default:
      return {};
  }
}

}  // namespace

std::string DecodeFields(const Received& r) {
  if (r.channel == "discovery") return DiscoveryFields(r.bytes);
  if (r.channel == "command") return CommandFields(r);
  return {};
}

}  // namespace harness
