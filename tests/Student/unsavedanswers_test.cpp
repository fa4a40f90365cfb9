// What the console hears of answers this machine could not write: each
// item and what of it is missing, so that only the answer itself settles it.
#include "Student/unsavedanswers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Entry = proto::UnsentAnswersMsg::Entry;
using Kind = proto::UnsentAnswersMsg::Kind;

TEST(UnsavedAnswers, TheReportNamesEachItemAndWhatOfItIsMissing) {
  UnsavedAnswers unsaved;
  unsaved.Begin("S1");
  unsaved.Note("S1", "12", AnswerPart::kRecording);
  unsaved.Note("S1", "13", AnswerPart::kPackage);
  unsaved.Note("S1", "13", AnswerPart::kRecording);
  unsaved.Note("S1", "14", AnswerPart::kPackage);
  unsaved.Clear("S1", "14", AnswerPart::kPackage);
  unsaved.Note("S0", "15", AnswerPart::kPackage);  // another session's outcome
  const std::vector<Entry> entries = {{Kind::kRecording, "12"}, {Kind::kItem, "13"}, {Kind::kRecording, "13"}};
  EXPECT_EQ(unsaved.Entries(), entries);

  std::vector<wire::Bytes> sent;
  auto send = [&](const wire::Bytes& msg) {
    sent.push_back(msg);
    return true;
  };
  EXPECT_TRUE(ReportUnsavedAnswers(7001, unsaved.Entries(), send));
  ASSERT_EQ(sent.size(), 1u);
  auto report = proto::UnsentAnswersMsg::Decode(sent[0]);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->uid, 7001);
  EXPECT_EQ(report->entries, entries);

  // Nothing is reported for nobody, or of nothing.
  EXPECT_FALSE(ReportUnsavedAnswers(0, entries, send));
  EXPECT_FALSE(ReportUnsavedAnswers(7001, {}, send));
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
