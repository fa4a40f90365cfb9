/*
 * Turns one student's results into a single JSON text, streamed through one rapidjson writer
 * rather than built as a tree first. BuildAnswerDocument opens the outer object and its "data"
 * array, writes the list models, then the single models, and hands the same writer to
 * WriteListening for the rest. The helpers write straight into that stream, so each must end what
 * it starts and give every key exactly one value. Text from a file is parsed into a document of
 * its own first, so unreadable text costs only its own part.
 */
#include "Davizevo/answerdocument.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <set>

#include "base/jsondoc.h"
#include "Davizevo/daylog.h"
#include "Davizevo/helpers.h"

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void String(JsonWriter& w, const std::string& text) {
  w.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

// A "ques_id" given as text or integer, written back in decimal.
std::string QuesId(const rapidjson::Value& object) {
  if (!object.IsObject() || !object.HasMember("ques_id")) return "0";
  const rapidjson::Value& v = object["ques_id"];
  // An integer outside the range of int, such as 3000000000, fails this test and is no string
  // either, so it ends as "0".
  if (v.IsInt()) return std::to_string(v.GetInt());
  if (v.IsString()) return std::to_string(AtoI(v.GetString()));
  return "0";
}

std::string TextOf(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject() || !object.HasMember(name) || !object[name].IsString()) return "";
  return object[name].GetString();
}

// A member the element lacks is written as null; one that is there as its
// text (the student client writes texts there).
void TextOrNull(JsonWriter& w, const rapidjson::Value& element, const char* name) {
  // The element must already be known to be an object, since rapidjson asserts on HasMember for
  // other types.
  if (element.HasMember(name)) {
    // A member that is there with another type, say the number 5, comes out as "" and not as null.
    String(w, TextOf(element, name));
  } else {
    w.Null();
  }
}

void WriteOtherList(JsonWriter& w, const std::string& text) {
  rapidjson::Document doc;
  const bool parsed = ParseJsonBounded(text, doc);
  w.Key("other_list");
  w.StartArray();
  // The tests run left to right, each making the next one legal. Only the first element of the
  // outer array is looked at. On failure the key still gets an empty array.
  if (parsed && doc.IsArray() && !doc.Empty() && doc[0].IsObject() && doc[0].HasMember("other_list") &&
      doc[0]["other_list"].IsArray()) {
    for (const auto& element : doc[0]["other_list"].GetArray()) {
      w.StartObject();
      w.Key("ques_id");
      String(w, QuesId(element));
      w.Key("answer");
      // Only the first text counts: ["a","b"] gives "a", while an empty array gives "".
      const bool hasText = element.IsObject() && element.HasMember("answer") && element["answer"].IsArray() &&
                           !element["answer"].Empty() && element["answer"][0].IsString();
      String(w, hasText ? std::string(element["answer"][0].GetString()) : std::string());
      w.EndObject();
    }
  } else {
    LogInfo("other_list 无法读取，已省略");
  }
  w.EndArray();
}

int WriteListening(JsonWriter& w, const std::string& text) {
  rapidjson::Document doc;
  if (!ParseJsonBounded(text, doc) || !doc.IsArray()) {
    LogInfo("听力答案文件不是JSON数组，已省略");
    return 0;
  }
  int entries = 0;
  for (const auto& element : doc.GetArray()) {
    // Skipped elements are not counted, so a file holding only such elements adds no entry.
    if (!element.IsObject()) continue;
    const std::string modelType = TextOf(element, "model_type");
    w.StartObject();
    w.Key("model_id");
    TextOrNull(w, element, "model_id");
    w.Key("model_type");
    TextOrNull(w, element, "model_type");
    w.Key("ques_list");
    if (!element.HasMember("ques_list") || !element["ques_list"].IsArray()) {
      w.Null();
    } else {
      w.StartArray();
      for (const auto& q : element["ques_list"].GetArray()) {
        w.StartObject();
        w.Key("ques_id");
        String(w, QuesId(q));
        w.Key("answer");
        if (q.IsObject() && q.HasMember("answer")) {
          // Replays the parsed value into the writer, so an answer of whatever JSON type keeps its
          // structure.
          q["answer"].Accept(w);
        } else {
          w.Null();
        }
        // The model type decides whether the key appears: type 2202 without a list gets null,
        // while a type outside the set gets no key even if the input has one.
        if (CarriesChooseList(AtoI(modelType))) {
          w.Key("choose_list");
          if (q.IsObject() && q.HasMember("choose_list")) {
            q["choose_list"].Accept(w);
          } else {
            w.Null();
          }
        }
        w.EndObject();
      }
      w.EndArray();
    }
    w.EndObject();
    ++entries;
  }
  return entries;
}

}  // namespace

bool CarriesChooseList(int modelType) {
  static const std::set<int> kTypes = {2202, 2203, 2205, 2207, 2208, 2209, 2210,
                                       2211, 2212, 2214, 2215, 2217, 2222, 2223};
  return kTypes.count(modelType) > 0;
}

std::string BuildAnswerDocument(const AnswerDocumentInput& in) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  w.Key("data");
  w.StartArray();
  int entries = 0;
  for (const auto& model : in.listModels) {
    w.StartObject();
    w.Key("model_id");
    String(w, model.modelId);
    w.Key("model_type");
    String(w, model.modelType);
    w.Key("ques_list");
    w.StartArray();
    for (const auto& [ansId, result] : model.answers) {
      w.StartObject();
      w.Key("ques_id");
      String(w, ansId);
      w.Key("lines");
      String(w, result);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    ++entries;
  }
  LogInfo("短答案题型已拼接完成, fTransValue.Size=" + std::to_string(entries));
  for (const auto& model : in.singleModels) {
    w.StartObject();
    w.Key("model_id");
    String(w, model.modelId);
    w.Key("model_type");
    String(w, model.modelType);
    w.Key("ques_list");
    w.StartArray();
    w.StartObject();
    w.Key("ques_id");
    // A single model carries no answer id, so its one question is written under "0".
    w.String("0");
    w.Key("lines");
    String(w, model.result);
    w.EndObject();
    w.EndArray();
    if (!model.otherListText.empty()) WriteOtherList(w, model.otherListText);
    w.EndObject();
    ++entries;
  }
  LogInfo("长答案题型已拼接完成, fTransValue.Size=" + std::to_string(entries));
  if (in.listeningText) entries += WriteListening(w, *in.listeningText);
  w.EndArray();
  w.EndObject();
  // The count covers all three sources. With none, the text would be {"data":[]}, and the caller
  // gets "" instead.
  return entries == 0 ? std::string() : std::string(out.GetString());
}
