/*
 * Reads the two type numbers of an item file's first question: the bytes are decoded, parsed as
 * JSON, and both numbers taken from element 0 of the top-level array.
 */
#include "teacher/replies/itemfile.h"

#include <glog/logging.h>

#include "platform/win/codepage.h"
#include "base/jsondoc.h"
#include "teacher/foundation/tool.h"

bool ParseItemFile(const std::string& raw, int& firstType, int& modelType) {
  // The student client writes the file in UTF-16LE after its mark.
  const bool utf16 = raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE';
  const std::string text = utf16 ? Utf16LeBytesToUtf8(raw) : raw;
  rapidjson::Document d;
  if (!ParseJson(text, d) || (!d.IsArray() && !d.IsObject())) {
    LOG(INFO) << "!d.IsArray()";
    return false;
  }
  // Indexing element 0 below needs a non-empty array.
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
  // Each failing path has returned by now, so on false both outputs keep the caller's values.
  modelType = StringToInt(model->value.GetString());
  firstType = 0;
  auto type = first.FindMember("first_type");
  if (type != first.MemberEnd()) {
    // Accepts 3 as well as "3"; a missing member or another JSON type leaves 0.
    if (type->value.IsInt()) firstType = type->value.GetInt();
    if (type->value.IsString()) firstType = StringToInt(type->value.GetString());
  }
  return true;
}
