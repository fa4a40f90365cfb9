#include "teacher/replies/replyparse.h"

#include <glog/logging.h>
#include <rapidjson/error/en.h>

#include "platform/win/codepage.h"
#include "base/jsondoc.h"
#include "teacher/foundation/tool.h"

namespace {

// Parses a reply whose root must be an object. A refused reply is logged by
// its size and the parser's complaint only: replies may carry tokens.
bool ParseReplyObject(const std::string& reply, rapidjson::Document& doc) {
  if (reply.empty()) return false;
  if (!ParseJson(reply, doc)) {
    LOG(WARNING) << "reply refused, not JSON (" << reply.size()
                 << " bytes): " << rapidjson::GetParseError_En(doc.GetParseError()) << " at " << doc.GetErrorOffset();
    return false;
  }
  if (!doc.IsObject()) {
    LOG(WARNING) << "reply refused, not a JSON object (" << reply.size() << " bytes)";
    return false;
  }
  return true;
}

const rapidjson::Value* Member(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

std::string TextOf(const rapidjson::Value& value) {
  return Utf8ToAnsi(std::string(value.GetString(), value.GetStringLength()));
}

// A text member through Utf8ToAnsi; "" when it is missing or not a text.
std::string MemberText(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* value = Member(object, name);
  return value != nullptr && value->IsString() ? TextOf(*value) : std::string();
}

}  // namespace

std::string Utf8ToAnsi(std::string utf8) {
  utf8.resize(utf8.find('\0') == std::string::npos ? utf8.size() : utf8.find('\0'));
  return Utf16ToUtf8(Utf8ToUtf16(utf8));
}

std::string ParseResponseJson(std::string reply) {
  rapidjson::Document doc;
  if (!ParseReplyObject(reply, doc)) return kReplyNetworkErrorText;
  const rapidjson::Value* status = Member(doc, "status");
  const rapidjson::Value* data = Member(doc, "data");
  bool hasData = data != nullptr && !data->IsNull();
  if (status != nullptr && status->IsInt() && status->GetInt() == 0 && hasData) return "";
  // A failure must never read as success: an error text that is empty or
  // not a text gives the network error text.
  std::string text = hasData ? MemberText(*data, "error_mess") : std::string();
  return text.empty() ? kReplyNetworkErrorText : text;
}

std::string JsonGetString(const rapidjson::Value& object, std::string key, std::string defaultText) {
  const rapidjson::Value* value = Member(object, key.c_str());
  if (value == nullptr) return defaultText;
  if (value->IsString()) return TextOf(*value);
  if (value->IsInt()) return IntToString(value->GetInt());
  return defaultText;
}

ConsultExamInfo ParseExamInfoJson(std::string reply) {
  ConsultExamInfo info;
  rapidjson::Document doc;
  if (!ParseReplyObject(reply, doc)) return info;
  const rapidjson::Value* data = Member(doc, "data");
  const rapidjson::Value* exam = data != nullptr ? Member(*data, "exam_info") : nullptr;
  if (exam == nullptr || !exam->IsObject()) return info;
  info.title = JsonGetString(*exam, "title", "");
  info.paper_title = JsonGetString(*exam, "paper_title", "");
  return info;
}

std::vector<ConsultStudent> ParseStudentListJson(std::string reply) {
  std::vector<ConsultStudent> students;
  rapidjson::Document doc;
  if (!ParseReplyObject(reply, doc)) return students;
  const rapidjson::Value* data = Member(doc, "data");
  const rapidjson::Value* list = data != nullptr ? Member(*data, "student_list") : nullptr;
  if (list == nullptr || !list->IsArray()) return students;
  for (const rapidjson::Value& item : list->GetArray()) {
    if (!item.IsObject()) continue;
    ConsultStudent student;
    student.uid = MemberText(item, "uid");
    student.uname = MemberText(item, "uname");
    student.real_name = MemberText(item, "real_name");
    const rapidjson::Value* classId = Member(item, "class_id");
    student.class_id = classId != nullptr && classId->IsString() ? TextOf(*classId) : "0";
    student.class_name = MemberText(item, "class_name");
    students.push_back(std::move(student));
  }
  return students;
}
