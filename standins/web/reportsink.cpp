#include "standins/web/reportsink.h"

#include <rapidjson/document.h>

#include "standins/common/digest.h"
#include "standins/common/jsontext.h"

namespace standin {

namespace {

std::string PartsJson(const std::vector<FormPart>& parts) {
  rapidjson::Document doc(rapidjson::kArrayType);
  auto& a = doc.GetAllocator();
  auto text = [&a](const std::string& s) {
    return rapidjson::Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), a);
  };
  for (const FormPart& part : parts) {
    rapidjson::Value item(rapidjson::kObjectType);
    item.AddMember("name", text(part.name), a);
    item.AddMember("filename", text(part.filename), a);
    item.AddMember("content_type", text(part.content_type), a);
    if (LooksLikeText(part.content)) {
      item.AddMember("text", text(part.content), a);
    } else {
      item.AddMember("size", static_cast<uint64_t>(part.content.size()), a);
      item.AddMember("md5", text(Md5Hex(part.content)), a);
    }
    doc.PushBack(item, a);
  }
  return JsonText(doc);
}

HttpOut PlainText(int status, const std::string& text) {
  HttpOut out;
  out.status = status;
  out.content_type = "text/plain; charset=utf-8";
  out.body = text;
  return out;
}

}  // namespace

HttpOut ReportSink::Handle(const HttpIn& in, bool multipart, const std::vector<FormPart>& parts,
                           std::string* parts_json) const {
  *parts_json = PartsJson(parts);
  if (in.method != "POST") return PlainText(405, "POST only");
  if (!multipart) return PlainText(400, "expected a multipart form");
  return PlainText(200, "report received: " + std::to_string(parts.size()) + " parts");
}

}  // namespace standin
