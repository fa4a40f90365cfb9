#include "standins/common/record.h"

#include <rapidjson/document.h>

#include <chrono>

#include "standins/common/digest.h"
#include "standins/common/jsontext.h"

namespace standin {

namespace {

using rapidjson::Value;

Value Text(const std::string& s, rapidjson::Document::AllocatorType& a) {
  return Value(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), a);
}

Value Pairs(const std::vector<std::pair<std::string, std::string>>& pairs, rapidjson::Document::AllocatorType& a) {
  Value obj(rapidjson::kObjectType);
  for (const auto& [name, value] : pairs) {
    // A repeated name keeps its first value, like the readers of the replies.
    if (obj.HasMember(name.c_str())) continue;
    obj.AddMember(Text(name, a), Text(value, a), a);
  }
  return obj;
}

}  // namespace

RequestRecord::~RequestRecord() {
  if (file_) fclose(file_);
}

bool RequestRecord::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) fclose(file_);
  file_ = fopen(path.c_str(), "a");
  return file_ != nullptr;
}

std::string RequestRecord::Line(const RecordEntry& e) {
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& a = doc.GetAllocator();
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  doc.AddMember("t", Value(static_cast<int64_t>(now)), a);
  doc.AddMember("role", Text(e.role, a), a);
  doc.AddMember("method", Text(e.method, a), a);
  doc.AddMember("path", Text(e.path, a), a);
  doc.AddMember("query", Text(e.query, a), a);
  doc.AddMember("call", Text(e.call, a), a);
  doc.AddMember("params", Pairs(e.params, a), a);
  doc.AddMember("headers", Pairs(e.headers, a), a);
  if (LooksLikeText(e.body)) {
    doc.AddMember("body", Text(e.body, a), a);
  } else {
    doc.AddMember("body_size", Value(static_cast<uint64_t>(e.body.size())), a);
    doc.AddMember("body_md5", Text(Md5Hex(e.body), a), a);
  }
  doc.AddMember("status", Value(e.status), a);
  doc.AddMember("fault", Text(e.fault, a), a);
  for (const auto& [name, json] : e.extra) {
    rapidjson::Document sub;
    sub.Parse<rapidjson::kParseIterativeFlag>(json.c_str(), json.size());
    Value v;
    if (sub.HasParseError()) {
      v = Text(json, a);
    } else {
      v.CopyFrom(sub, a);
    }
    doc.AddMember(Text(name, a), v, a);
  }
  return JsonText(doc);
}

void RequestRecord::Write(const RecordEntry& entry) {
  std::string line = Line(entry);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  fputs(line.c_str(), file_);
  fputc('\n', file_);
  fflush(file_);
}

}  // namespace standin
