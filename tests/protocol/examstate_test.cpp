// The exam states as numbers on the wire and in exam_record, and the sets of
// them the console and the student client decide by. Every value is listed,
// so a renumbered state or a set that gains or loses a state fails here.
#include <gtest/gtest.h>

#include "protocol/examstate.h"

namespace {

struct Row {
  int32_t wire;
  ExamState state;
  bool loginsOpened;
  bool answeringClosed;
  bool sessionOver;
  bool takesLoginsInExam;
  bool takesLoginsInTraining;
};

// wire, state, logins opened, answering closed, session over, takes logins in
// an exam, in a training.
const Row kRows[] = {
    {0, ExamState::kNone, false, false, false, false, false},
    {1, ExamState::kReady, false, false, false, false, false},
    {2, ExamState::kLoginAllowed, true, false, false, true, true},
    {3, ExamState::kStarted, true, false, false, false, true},
    {4, ExamState::kTrainingCollected, true, true, false, false, false},
    {5, ExamState::kEnded, true, true, true, false, false},
    {6, ExamState::kCancelled, true, true, true, false, false},
    {7, ExamState::kSubmitted, true, true, true, false, false},
    {8, ExamState::kReviewEnded, true, true, true, false, false},
    {9, ExamState::kCacheCleared, true, true, true, false, false},
};

}  // namespace

TEST(ExamState, WireValuesAndSets) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.wire);
    EXPECT_EQ(WireValue(r.state), r.wire);
    EXPECT_EQ(ExamStateOf(r.wire), r.state);
    EXPECT_EQ(LoginsOpened(r.state), r.loginsOpened);
    EXPECT_EQ(AnsweringClosed(r.state), r.answeringClosed);
    EXPECT_EQ(SessionOver(r.state), r.sessionOver);
    EXPECT_EQ(TakesLogins(r.state, false), r.takesLoginsInExam);
    EXPECT_EQ(TakesLogins(r.state, true), r.takesLoginsInTraining);
  }
}
