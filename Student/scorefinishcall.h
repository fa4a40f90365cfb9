// The page call that hands the scoring result to the exam page.
#pragma once

#include <string>

// The call when no result came, or a failed one came without a text.
constexpr const char* kScoreFailedCall = "scoreFinish({status:1, errMsg:'评分失败，请检查网络后交卷重试'});";
// Its text, where no page shows it.
constexpr const char* kScoreFailedText = "评分失败，请检查网络后交卷重试";
// The console's text is cut to this many UTF-16 units, so that the whole
// call stays within 100 of them with its end.
constexpr size_t kScoreTextMaxUnits = 63;

// success: "scoreFinish(0);". Failure: the console's text (UTF-8) as a
// quoted string literal, cut to kScoreTextMaxUnits without splitting a
// character or an escape, or kScoreFailedCall when the text is empty.
std::string ScoreFinishCall(bool success, const std::string& scoreText);
