// The item file of an answer package: the first element names the item's
// kind; anything of another shape is refused.
#include <gtest/gtest.h>

#include <string>

#include "platform/win/codepage.h"
#include "teacher/replies/itemfile.h"

namespace {

TEST(ItemFile, FirstElementNamesTheKind) {
  struct Case {
    const char* text;
    bool ok;
    int firstType, modelType;
  } cases[] = {
      {R"([{"model_type":"12","first_type":1},{"model_type":"5"}])", true, 1, 12},
      {R"([{"model_type":"12","first_type":"2"}])", true, 2, 12},
      {R"([{"model_type":"12"}])", true, 0, 12},  // no first_type: 0
      {R"([{"model_type":"12","first_type":true}])", true, 0, 12},
      {R"([{"model_type":"99999999999","first_type":"x"}])", true, 0, 2147483647},
      {R"([{"model_type":12,"first_type":1}])", false, -1, -1},  // model_type must be a text
      {R"([{"first_type":1}])", false, -1, -1},
      {R"([1,{"model_type":"12"}])", false, -1, -1},
      {R"({"model_type":"12"})", false, -1, -1},
      {"[]", false, -1, -1},
      {"", false, -1, -1},
      {"not json", false, -1, -1},
      {R"([{"model_type":"12"})", false, -1, -1},  // cut short
  };
  for (const Case& c : cases) {
    int firstType = -1, modelType = -1;
    EXPECT_EQ(ParseItemFile(c.text, firstType, modelType), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(firstType, c.firstType) << c.text;
    EXPECT_EQ(modelType, c.modelType) << c.text;
  }
}

// The student client's file: FF FE, the text in UTF-16LE, CR LF.
TEST(ItemFile, TheStudentsUtf16TextIsReadAsItsText) {
  const std::string text = R"([{"first_type":1,"model_type":"2","ques_list":[{"answer":"中文"}]}])";
  std::string bytes = Utf8ToUtf16LeBytes(text + "\r\n", true);
  int firstType = -1, modelType = -1;
  ASSERT_TRUE(ParseItemFile(bytes, firstType, modelType));
  EXPECT_EQ(firstType, 1);
  EXPECT_EQ(modelType, 2);
  // Without its mark the bytes are no JSON.
  EXPECT_FALSE(ParseItemFile(bytes.substr(2), firstType, modelType));
}

}  // namespace
