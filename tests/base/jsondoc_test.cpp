// JSON from outside, read without a limit on nesting, or refused past the
// bound where what is read gets written back.
#include "base/jsondoc.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace {

// Nested(3) gives "[[[]]]".
std::string Nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// Objects nested through one member each: {"a":{"a":...{}}}.
std::string NestedObjects(size_t depth) {
  // The innermost "{}" counts as one level, so the loop adds depth - 1: a depth of 2 gives
  // {"a":{}}. The depth must be at least 1, as 0 would wrap round in the subtraction below.
  std::string text;
  for (size_t i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  return text + std::string(depth - 1, '}');
}

// The writer adds no spaces, so a text comes back equal only if it was written without them.
std::string Written(const rapidjson::Document& doc) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  doc.Accept(writer);
  return out.GetString();
}

TEST(JsonDoc, TheUnboundedParserTakesAnyDepth) {
  rapidjson::Document doc;
  EXPECT_TRUE(ParseJson(Nested(200000), doc));
  EXPECT_TRUE(doc.IsArray());
  // One opening bracket fewer leaves a closing one over at the end.
  EXPECT_FALSE(ParseJson(Nested(200000).substr(1), doc));
}

TEST(JsonDoc, TheBoundedParserTakesUpToItsBoundAndWritesItBack) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {Nested(kJsonDepthLimit), true},
      {NestedObjects(kJsonDepthLimit), true},
      {Nested(kJsonDepthLimit + 1), false},
      {NestedObjects(kJsonDepthLimit + 1), false},
      {"{\"a\":[1,{\"b\":" + Nested(200000) + "}]}", false},
      {NestedObjects(200000), false},
      {"{\"eof\":1,\"s\":\"[[[[\"}", true},
      {"[1,2", false},
      {"", false},
      {"7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    rapidjson::Document doc;
    // Starts as an object, so the null after a refusal must come from the parser.
    doc.SetObject();
    EXPECT_EQ(ParseJsonBounded(c.text, doc), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(Written(doc), c.text);
    } else {
      EXPECT_TRUE(doc.IsNull());
    }
  }
}

TEST(JsonDoc, ADepthRefusedOnceDoesNotStayWithTheDocument) {
  rapidjson::Document doc;
  EXPECT_FALSE(ParseJsonBounded(Nested(3), doc, 2));
  // Four arrays open here but no more than two at once, so a depth that is not lowered at each
  // closing bracket would pass the bound of 2.
  EXPECT_TRUE(ParseJsonBounded("[[1],[2],[3]]", doc, 2));
  EXPECT_EQ(Written(doc), "[[1],[2],[3]]");
}

}  // namespace
