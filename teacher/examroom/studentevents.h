// What the exam room's student events and exam-state commands do to the
// records, without a window: each rule takes the records and the exam's
// state and says what changes, so the window only stores, shows and sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "teacher/foundation/dbrecords.h"
#include "teacher/network/examroomstate.h"
#include "teacher/network/missinganswers.h"
#include "teacher/remote/webcalls.h"

// ---- student events ---------------------------------------------------------------

// Whether a student's disconnect or own logout is reported to the web service:
// a running training keeps its students signed in there.
bool LogoutReported(bool training, int examStatus);

// A re-login in instant scoring keeps what the student already did.
void KeepProgressOfRelogin(const StudentData& old, StudentData& fresh);

// The student's test progress after a progress event t (2 sound test
// started, 3 finished, 4 answering, 5 finished answering). A training round
// counts as finished only once an answer package arrived, or when his
// machine told of answers the console does not have (missingAnswers): he
// answered, as in an exam.
int StatusAfterEvent(int t, bool training, int uploadNum, bool missingAnswers);

// The end of the sound check said by a student who answers already, or
// handed in: said again after a reconnection, it comes late and tells
// nothing of him.
bool DeviceTestEndIsLate(const StudentData& s);

// A progress text: an empty one means the sound test is done, any other
// that the student is answering; handed-in and flagged students keep
// their state, and an empty text keeps their last progress. An empty one
// never takes an answering student back: a client that comes back into a
// started exam has no progress to tell until its page does.
void ApplyProgressText(StudentData& s, const std::string& text);

// The transfer state s (1 paper download started, 2 finished, 3 package
// faulty, 4 upload started, 5 upload finished) on a record. roundCounted:
// the training round's end was already counted.
void ApplyTransferState(StudentData& s, int state, bool training, bool roundCounted, const std::string& examId,
                        const std::string& examNo);

// The transfer state a student's row shows. While the console is missing
// answers of his, the row says so whatever the last transfer event was:
// 答案包异常 for a package it does not have, 答案上传失败 for answers his
// machine could not write or send.
constexpr int kPackageFaulty = 3;  // tranSt: 答案包异常
constexpr int kAnswersUnsent = 6;  // tranSt: 答案上传失败
int ShownTransferState(int tranSt, const std::vector<classroom::AnswerGap>& gaps);

// A flag and handling result chosen by the teacher.
void ApplyFlag(StudentData& s, int flag, int handling);

// A logout or disconnect: not connected; below "finished" the student is
// not logged in any more when the logout counts.
void ApplyLogout(StudentData& s, bool counts);

std::string LostStudentsWarning(const std::vector<std::string>& names);

// Whether the student has been silent long enough to be reported lost: he
// is connected and neither handed in nor flagged, and his last sign of life
// (his login, a pong, any message of his) is more than 10 seconds before
// now. A student with none recorded is never lost.
bool SilentTooLong(const StudentData& s, int64_t now);

// ---- exam state control -------------------------------------------------------------

// What a requested exam state needs before its request goes out.
struct ExamStatePlan {
  bool send = false;                  // the request goes out (after the question, if any)
  std::string warning;                // refused: this warning, nothing sent
  std::string question;               // to be confirmed first ("start" of an exam)
  std::vector<StudentData> abnormal;  // "end" refused: these students block it
  WebCalls::ExamStateUids uids;
};

// students: the records of the session in ascending uid order.
ExamStatePlan PlanExamState(int state, bool training, int examStatus, const std::vector<StudentData>& students);

// The question before the start of an exam: every student ready, or how
// many are not connected and how many did not finish the sound test.
std::string StartQuestion(int loginNum, int deviceTestNum, int unconnected);

// He handed in, and the console is missing none of his answers (the
// record of teacher/network/missinganswers.h, not his row's state).
bool HandedInNormally(const StudentData& s);

// The summary box of an ended session: students who handed in normally, and
// abnormal ones: flagged (6), or submitted with answers still missing.
std::string EndSummaryText(const std::vector<StudentData>& students);
