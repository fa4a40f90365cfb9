// The reply readers and the text conversion, on tables of replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "teacher/replies/replyparse.h"

namespace {

// Checks the reply readers on literal replies, table by table, with no state shared between the
// tests. The envelope reader answers with an empty text for success and otherwise with a text to
// show, which is kNetErr whenever the reply holds no usable message of its own. The field readers
// report no error: what is missing or of the wrong type comes back as an empty field, a default or
// an empty list.
const std::string kNetErr = "当前网络连接失败，请检查网络";

// Despite the function's name the result is still UTF-8, and well-formed text passes unchanged.
// The row with the NUL gives its length, 3 + 1 + 3 = 7 bytes, because a string built from the bare
// literal would already end at the NUL. The literals with the stray byte are split before "b",
// which the hex escape would otherwise take as a further digit.
TEST(Utf8ToAnsi, KeepsTextUpToTheFirstNulAndMarksBrokenBytes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"王老师 初三(1)班", "王老师 初三(1)班"},
      {std::string("前\0后", 7), "前"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                     // a stray byte becomes U+FFFD
      {"\xE7\x8E", "\xEF\xBF\xBD"},              // a character cut short
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // outside the BMP, kept whole
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToAnsi(c.in), c.out) << c.in;
  }
}

// Success needs a status that is an integer and a data member that is not null; false, 0 and empty
// containers count as data, while a status of "0" or 0.0 fails. On failure the text is taken from
// error_mess inside data, and only if it is a non-empty string. An error_mess beside data is not
// used.
TEST(ParseResponseJson, SuccessOnlyForIntegerStatusZeroWithData) {
  struct Case {
    const char* reply;
    std::string expected;
  } cases[] = {
      {R"({"status":0,"data":{}})", ""},
      {R"({"status":0,"data":[]})", ""},
      {R"({"status":0,"data":"ok"})", ""},
      {R"({"status":0,"data":false})", ""},
      {R"({"status":0,"data":0})", ""},
      {R"({"status":0,"data":null})", kNetErr},
      {R"({"status":0})", kNetErr},
      {R"({"status":"0","data":{}})", kNetErr},
      {R"({"status":0.0,"data":{}})", kNetErr},
      {R"({"data":{}})", kNetErr},
      {R"({"status":1,"data":{"error_mess":"学校不存在"}})", "学校不存在"},
      {R"({"status":401,"data":{"error_no":401,"error_mess":"登录已过期，请重新登录"}})", "登录已过期，请重新登录"},
      // status 0 but no data: the server's text still counts
      {R"({"status":0,"data":null,"error_mess":"x"})", kNetErr},
      {R"({"status":1,"data":{}})", kNetErr},
      {R"({"status":1,"data":"error"})", kNetErr},
      {R"({"status":1,"data":{"error_mess":null}})", kNetErr},
      // a failure never reads as success, nor as a number
      {R"({"status":1,"data":{"error_mess":""}})", kNetErr},
      {R"({"status":1,"data":{"error_mess":42}})", kNetErr},
      {R"({"status":1,"data":{"error_mess":{"a":1}}})", kNetErr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseResponseJson(c.reply), c.expected) << c.reply;
  }
}

// The whole reply has to be one JSON object: a notice printed before it or words after it spoil an
// otherwise good reply. The row with a NUL inside passes its length, since the string would
// otherwise stop there and test only a cut-off text.
TEST(ParseResponseJson, MalformedRepliesGiveTheNetworkErrorText) {
  const std::vector<std::string> replies = {
      "",
      "not json",
      "<html><body>502 Bad Gateway</body></html>",
      "<br /><b>Notice</b>: x {\"status\":0,\"data\":{}}",
      R"({"status":0,"data":{})",  // cut short
      R"({"status":0,"data":{}} trailing)",
      "[]",
      "0",
      "\"status\"",
      "null",
      std::string("{\"status\":0,\0\"data\":{}}", 24),
      std::string(2000000, '['),  // deep nesting, refused without a crash
  };
  for (const std::string& reply : replies) {
    // The cut to 60 characters keeps the two million brackets out of a failure message.
    EXPECT_EQ(ParseResponseJson(reply), kNetErr) << reply.substr(0, 60);
  }
}

// A number is turned into text only if it is an integer within the signed 32-bit range: 3000000000
// is above 2147483647, and 12.0 is a floating-point value to the parser, so both give the default.
// A member that is present but empty gives the empty text, not the default.
TEST(JsonGetString, TextsAndSmallIntegersOnly) {
  rapidjson::Document doc;
  doc.Parse(R"({"title":"期中口语考试","n":12,"neg":-7,"big":3000000000,"frac":1.5,"whole":12.0,
                "yes":true,"nil":null,"arr":[1],"obj":{"a":"b"},"empty":""})");
  ASSERT_TRUE(doc.IsObject());
  struct Case {
    const char* key;
    std::string expected;
  } cases[] = {
      {"title", "期中口语考试"}, {"n", "12"},       {"neg", "-7"},   {"big", "dflt"},
      {"frac", "dflt"},          {"whole", "dflt"}, {"yes", "dflt"}, {"nil", "dflt"},
      {"arr", "dflt"},           {"obj", "dflt"},   {"empty", ""},   {"missing", "dflt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JsonGetString(doc, c.key, "dflt"), c.expected) << c.key;
  }
  // Not an object at all: the default, no crash.
  rapidjson::Document array;
  // RapidJSON's member lookup asserts that the value is an object, so the type has to be checked
  // before the key is looked up.
  array.Parse("[1,2]");
  EXPECT_EQ(JsonGetString(array, "title", "dflt"), "dflt");
}

TEST(ParseExamInfoJson, ReadsTheHeaderOnlyWhereItIs) {
  ConsultExamInfo info = ParseExamInfoJson(
      R"({"status":0,"data":{"exam_info":{"title":"期中口语考试","paper_title":"口语试卷A"},"student_list":[]}})");
  EXPECT_EQ(info.title, "期中口语考试");
  EXPECT_EQ(info.paper_title, "口语试卷A");

  // Small integers are accepted as titles and turned into text, unlike the members of a student
  // below.
  info = ParseExamInfoJson(R"({"data":{"exam_info":{"title":801}}})");
  EXPECT_EQ(info.title, "801");
  EXPECT_EQ(info.paper_title, "");

  // exam_info counts only inside data, so the same object at the top level is ignored, and a title
  // of true is no text.
  for (const char* reply : {"", "{", "[]", R"({"data":[]})", R"({"data":{"exam_info":"x"}})",
                            R"({"exam_info":{"title":"t"}})", R"({"data":{"exam_info":{"title":true}}})"}) {
    info = ParseExamInfoJson(reply);
    EXPECT_EQ(info.title, "") << reply;
    EXPECT_EQ(info.paper_title, "") << reply;
  }
}

// An element that is not an object is skipped without leaving a gap, so four elements give three
// students. class_id falls back to "0", where the other members fall back to an empty text.
TEST(ParseStudentListJson, ReadsStudentsInReplyOrder) {
  std::vector<ConsultStudent> list = ParseStudentListJson(R"({"status":0,"data":{"student_list":[
      {"uid":"7001","uname":"s7001","real_name":"张三","class_id":"301","class_name":"初三(1)班"},
      {"uid":"7005","uname":"s7005","real_name":"李四","class_id":12,"class_name":"初三(2)班"},
      "not a student",
      {"uid":7006,"real_name":null,"class_id":null}
  ]}})");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].uid, "7001");
  EXPECT_EQ(list[0].uname, "s7001");
  EXPECT_EQ(list[0].real_name, "张三");
  EXPECT_EQ(list[0].class_id, "301");
  EXPECT_EQ(list[0].class_name, "初三(1)班");
  EXPECT_EQ(list[1].real_name, "李四");
  EXPECT_EQ(list[1].class_id, "0");  // a number is not taken
  // Members that are missing or not texts come back empty.
  EXPECT_EQ(list[2].uid, "");
  EXPECT_EQ(list[2].uname, "");
  EXPECT_EQ(list[2].real_name, "");
  EXPECT_EQ(list[2].class_id, "0");
  EXPECT_EQ(list[2].class_name, "");
}

// A reply without a usable list and a reply with an empty list look the same to the caller. A
// student_list outside data is not searched for.
TEST(ParseStudentListJson, NoStudentsFromRepliesWithoutAList) {
  for (const char* reply :
       {"", "garbage", "[]", "{\"data\":", R"({"status":0})", R"({"status":0,"data":[]})", R"({"status":0,"data":{}})",
        R"({"status":0,"data":{"student_list":{}}})", R"({"status":0,"data":{"student_list":"7001"}})",
        R"({"status":0,"data":{"student_list":[]}})", R"({"student_list":[{"uid":"1"}]})"}) {
    EXPECT_TRUE(ParseStudentListJson(reply).empty()) << reply;
  }
}

}  // namespace
