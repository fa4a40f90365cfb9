// Every reader of outside JSON copes with input nested far deeper than any
// stack: a deep member it does not read changes nothing, and a text that
// never closes its arrays is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "teacher/replies/itemfile.h"
#include "teacher/replies/replyjson.h"
#include "teacher/replies/replyparse.h"
#include "teacher/replies/updatecheck.h"

namespace {

// Runs a table of JSON readers over the same reply twice, once with a shallow array in a place the
// reader skips and once with arrays nested kDepth levels deep there, and expects the same result
// both times. Each reader is wrapped as a function from text to text, so that readers giving
// numbers, maps, structures and lists fit one loop. A run of brackets that is never closed must
// then read exactly like an empty text.
constexpr size_t kDepth = 300000;

std::string Nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Reader {
  const char* name;
  std::string good;  // a well-formed input; "@DEEP@" marks a member the reader skips
  std::function<std::string(const std::string&)> read;
};

// Gives first_type, a slash and model_type, so the item row in the table below reads "1/3".
std::string ItemSummary(const std::string& text) {
  int firstType = -1, modelType = -1;
  bool ok = ParseItemFile(text, firstType, modelType);
  return ok ? std::to_string(firstType) + "/" + std::to_string(modelType) : "refused";
}

TEST(ReplyReaders, DeeplyNestedInputNeitherCrashesNorChangesTheResult) {
  const Reader readers[] = {
      {"status", R"({"status":3,"x":@DEEP@})",
       [](const std::string& t) { return std::to_string(parseReplyStatus(t)); }},
      {"login map", R"({"status":0,"x":@DEEP@,"data":{"login":false,"error_mess":"e"}})",
       [](const std::string& t) { return ParseLoginJson(t, nullptr)["error_mess"]; }},
      {"place", R"({"data":{"place_info":{"city_name":"c","x":@DEEP@}}})",
       [](const std::string& t) { return ParsePlaceInfoJson(t).city_name; }},
      {"update", R"({"data":{"teacher_version":"v2","x":@DEEP@}})",
       [](const std::string& t) { return ParseCheckUpdateJson(t).teacherVersion; }},
      {"envelope", R"({"status":1,"data":{"error_mess":"m","x":@DEEP@}})",
       [](const std::string& t) { return ParseResponseJson(t); }},
      {"exam info", R"({"data":{"exam_info":{"title":"t"},"x":@DEEP@}})",
       [](const std::string& t) { return ParseExamInfoJson(t).title; }},
      {"student list", R"({"data":{"student_list":[{"uid":"9"},@DEEP@]}})",
       [](const std::string& t) {
         // The deep array is a second list element here, not a member, so it is the element check
         // that has to pass over it.
         auto list = ParseStudentListJson(t);
         return list.empty() ? std::string("none") : list[0].uid;
       }},
      {"item file", R"([{"model_type":"3","first_type":1,"x":@DEEP@}])", ItemSummary},
  };
  const std::string deep = Nested(kDepth);
  const std::string unclosed(kDepth, '[');
  for (const Reader& r : readers) {
    std::string shallow = r.good, nested = r.good;
    shallow.replace(shallow.find("@DEEP@"), 6, "[]");
    nested.replace(nested.find("@DEEP@"), 6, deep);
    // The expected text comes from the reader itself on the shallow reply, so the table needs no
    // expected column.
    const std::string expected = r.read(shallow);
    EXPECT_EQ(r.read(nested), expected) << r.name;
    EXPECT_EQ(r.read(unclosed), r.read("")) << r.name;
  }
}

}  // namespace
