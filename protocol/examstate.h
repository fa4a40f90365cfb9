// The state of an exam as the console, the student clients, the database and
// the web service know it. The numbers are those of the exam-status messages
// on the classroom network and of exam_record.exam_status: never renumber.
#pragma once

#include <cstdint>

enum class ExamState : int32_t {
  kNone = 0,
  kReady = 1,  // entered, no session running
  kLoginAllowed = 2,
  kStarted = 3,  // also a training that runs
  kTrainingCollected = 4,
  kEnded = 5,  // told once to the students, then the room is ready again
  kCancelled = 6,
  kSubmitted = 7,
  kReviewEnded = 8,  // the review window's
  // Only ever read from exam_record, never sent: the exam's local answer
  // cache was cleared, and the exam list no longer shows the exam.
  kCacheCleared = 9,
};

constexpr int32_t WireValue(ExamState s) { return static_cast<int32_t>(s); }
constexpr ExamState ExamStateOf(int32_t wire) { return static_cast<ExamState>(wire); }
