#include "teacher/replies/replyjson.h"

#include "base/jsondoc.h"
#include "teacher/foundation/tool.h"

namespace {

// A member as text: a string as it is, a number as decimal text, anything
// else as "".
std::string MemberText(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) return "";
  const rapidjson::Value& v = it->value;
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsUint64()) return std::to_string(v.GetUint64());
  return "";
}

bool ParseObject(const std::string& text, rapidjson::Document& d) {
  if (text.empty()) return false;
  return ParseJson(text, d) && d.IsObject();
}

}  // namespace

int parseReplyStatus(const std::string& text) {
  rapidjson::Document d;
  if (!ParseObject(text, d)) return 1;
  const rapidjson::Value& root = d;
  auto it = root.FindMember("status");
  if (it == root.MemberEnd() || !it->value.IsInt()) return 1;
  return it->value.GetInt();
}

std::map<std::string, std::string> ParseLoginJson(const std::string& text, std::vector<LoginAccount>* accounts) {
  std::map<std::string, std::string> map{{"error_mess", "error"}};
  rapidjson::Document d;
  if (!ParseObject(text, d)) return map;
  const rapidjson::Value& root = d;
  auto data = root.FindMember("data");
  if (data == root.MemberEnd() || !data->value.IsObject()) return map;
  const rapidjson::Value& body = data->value;
  auto login = body.FindMember("login");
  if (login != body.MemberEnd() && login->value.IsBool() && login->value.GetBool()) {
    map["error_mess"] = "";
    auto info = body.FindMember("user_info");
    if (info != body.MemberEnd() && info->value.IsObject()) {
      for (const char* key : {"uid", "uname", "real_name", "avatar", "token", "class_name", "student_no"}) {
        map[key] = MemberText(info->value, key);
      }
    }
    return map;
  }
  auto list = body.FindMember("user_list");
  if (list != body.MemberEnd() && list->value.IsArray()) {
    map["error_mess"] = "用户名密码重复，请先修改密码";
    if (accounts) {
      for (const auto& item : list->value.GetArray()) {
        if (!item.IsObject()) continue;
        accounts->push_back({MemberText(item, "uid"), MemberText(item, "uname"), MemberText(item, "real_name"),
                             MemberText(item, "class_name"), ""});
      }
    }
    return map;
  }
  map["error_mess"] = MemberText(body, "error_mess");
  return map;
}

PlaceInfo ParsePlaceInfoJson(const std::string& reply) {
  PlaceInfo place;
  rapidjson::Document doc;
  if (!ParseObject(reply, doc)) return place;
  const rapidjson::Value& root = doc;
  auto data = root.FindMember("data");
  if (data == root.MemberEnd() || !data->value.IsObject()) return place;
  auto info = data->value.FindMember("place_info");
  if (info == data->value.MemberEnd() || !info->value.IsObject()) return place;
  const rapidjson::Value& p = info->value;
  place.type = StringToInt(MemberText(p, "type"));
  place.section_id = StringToInt(MemberText(p, "section_id"));
  place.province_id = StringToInt(MemberText(p, "province_id"));
  place.city_id = StringToInt(MemberText(p, "city_id"));
  place.borough_id = StringToInt(MemberText(p, "borough_id"));
  place.section_name = MemberText(p, "section_name");
  place.province_name = MemberText(p, "province_name");
  place.city_name = MemberText(p, "city_name");
  place.borough_name = MemberText(p, "borough_name");
  return place;
}
