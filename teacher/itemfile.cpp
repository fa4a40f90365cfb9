#include "teacher/itemfile.h"

#include <glog/logging.h>

#include "teacher/jsondoc.h"
#include "teacher/tool.h"

bool ParseItemFile(const std::string& text, int& firstType, int& modelType) {
  rapidjson::Document d;
  if (!ParseJson(text, d) || (!d.IsArray() && !d.IsObject())) {
    LOG(INFO) << "!d.IsArray()";
    return false;
  }
  if (d.IsObject() || d.Empty()) return false;
  const rapidjson::Value& first = d[0];
  if (!first.IsObject()) {
    LOG(INFO) << "!quesValue.IsObject()";
    return false;
  }
  auto model = first.FindMember("model_type");
  if (model == first.MemberEnd() || !model->value.IsString()) {
    LOG(INFO) << "!modelValue.IsString()";
    return false;
  }
  modelType = StringToInt(model->value.GetString());
  firstType = 0;
  auto type = first.FindMember("first_type");
  if (type != first.MemberEnd()) {
    if (type->value.IsInt()) firstType = type->value.GetInt();
    if (type->value.IsString()) firstType = StringToInt(type->value.GetString());
  }
  return true;
}
