/*
 * Checks the script call that reports a scoring result: which call each outcome gives, how a
 * console text is escaped inside it and where a long text is cut.
 */
#include "Student/scorefinishcall.h"

#include <gtest/gtest.h>

#include "platform/win/codepage.h"

namespace {

TEST(ScoreFinishCall, SuccessFailureAndTheConsolesText) {
  struct Case {
    bool success;
    std::string text, call;
  };
  for (const Case& c : {
           Case{true, "任何文字", "scoreFinish(0);"},
           Case{false, "", kScoreFailedCall},
           Case{false, "评分服务繁忙", "scoreFinish({status:1, errMsg:'评分服务繁忙'});"},
           Case{false, "it's <b>\\ \"x\"\n", "scoreFinish({status:1, errMsg:'it\\'s \\x3cb>\\\\ \\\"x\\\"\\n'});"},
       }) {
    EXPECT_EQ(ScoreFinishCall(c.success, c.text), c.call) << c.text;
  }
}

TEST(ScoreFinishCall, ALongTextIsCutSoTheCallStaysWithinItsBuffer) {
  const std::string prefix = "scoreFinish({status:1, errMsg:'", suffix = "'});";
  struct Case {
    const char* name;
    std::string text;
    std::string kept;
  };
  // The kept text is at most 63 UTF-16 units. After 62 letters one unit is left, too little for
  // the two of an escaped quote or of the emoji, so either is dropped whole.
  std::string sixtyTwo(62, 'a');
  for (const Case& c : {
           Case{"exactly the limit", std::string(63, 'a'), std::string(63, 'a')},
           Case{"far beyond it", std::string(103, 'b'), std::string(63, 'b')},
           Case{"an escape is not split", sixtyTwo + "'x", sixtyTwo},
           Case{"a pair is not split", sixtyTwo + "😀", sixtyTwo},
           Case{"CJK text", std::string("考") + std::string(200, 'c'), "考" + std::string(62, 'c')},
       }) {
    SCOPED_TRACE(c.name);
    std::string call = ScoreFinishCall(false, c.text);
    EXPECT_EQ(call, prefix + c.kept + suffix);
    // 31 units of prefix, up to 63 of text and 4 of suffix make 98.
    EXPECT_LT(Utf8ToUtf16(call).size(), 100u);
  }
}

}  // namespace
