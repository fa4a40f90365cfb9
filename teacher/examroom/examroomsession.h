// The session of the entered exam without its window: the students the
// session brought in (a login, an import or a restore), the exam state with
// its transitions, the counts of the header, the exam's database row and the
// rule that decides whether the teacher may leave the room.
//
// CListWnd owns one session and calls it on the UI thread only; nothing here
// locks. The classroom network reads the state through g_examStatus, which
// the exam room changes through the session (clearing the whole open exam
// aside; the review window writes it for its own exams), and the students
// through stuMap, which the window keeps in step with Students(). The
// database and the uploader are the caller's and outlive the session.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/examstate.h"
#include "teacher/foundation/dbrecords.h"

class CDatabase;

// What the session needs of the answer-package uploader.
class AnswerUploader {
 public:
  struct Counts {
    int32_t success = 0;
    int32_t total = 0;
    int32_t failed = 0;
  };
  virtual ~AnswerUploader() = default;
  virtual Counts UploadCounts() const = 0;
  virtual void ResetCounts() = 0;
};

// The students listed and those of them connected.
struct SessionCounts {
  int total = 0;
  int connected = 0;
};

// Why the teacher may not leave the room now (exit, sign in again, back to
// the list); kGo when he may.
enum class LeaveRefusal {
  kGo,
  kEndSessionFirst,       // the session (training) runs
  kUploadsRunning,        // the error code of the command that asked
  kStudentsConnected,     // error 2009: students logged in or answering
  kExportFailedPackages,  // failed packages go to the desktop first
};

// What the leave rule reads besides the session.
struct LeaveContext {
  bool trainingMode = false;
  bool restoring = false;       // an interrupted session was restored
  bool failedExported = false;  // this session's failed packages went to the desktop
};

class ExamRoomSession {
 public:
  ExamRoomSession(CDatabase& db, AnswerUploader& uploader) : db_(db), uploader_(uploader) {}
  ExamRoomSession(const ExamRoomSession&) = delete;
  ExamRoomSession& operator=(const ExamRoomSession&) = delete;

  // ---- state ----------------------------------------------------------------
  ExamState State() const;
  // The state every student hears of next.
  void Enter(ExamState s);
  // The students were told of the state: an ended session is told once as
  // ended, and the room is ready for the next session right after.
  void Announced();
  // Entering the detail page again: a session that ended is ready again, and
  // one that was started but not restored starts over from nothing.
  void Reopen(bool restoring);
  // The state the web service last accepted (kNone before any).
  ExamState Requested() const { return requested_; }
  void SetRequested(ExamState s) { requested_ = s; }

  // ---- students -------------------------------------------------------------
  std::map<int32_t, StudentData>& Students() { return students_; }
  const std::map<int32_t, StudentData>& Students() const { return students_; }
  // The student of this session, or null.
  StudentData* Find(int32_t uid);
  // Every listed student, in uid order.
  std::vector<StudentData> Records() const;
  SessionCounts Counts() const;

  // ---- leaving --------------------------------------------------------------
  // The first reason that holds the teacher in the room, in the order the
  // teacher is told them; kGo when none does.
  LeaveRefusal CheckLeave(const LeaveContext& ctx) const;
  // Exit and a new sign-in also wait for instant scoring: scoringRuns is
  // whether scoring of this room has not ended, listedRows the rows the
  // detail list shows. Leaving would drop the scoring process in the middle
  // of the listed students' answers.
  bool ScoringHoldsRoom(bool scoringRuns, int listedRows) const;

  // ---- database -------------------------------------------------------------
  // Writes the open exam's row with that state and the session's student
  // counts; with the exam number and the session number and mode when asked.
  ExamData StoreExamRecord(ExamState s, bool withExamNo, bool withNumAndType);

  AnswerUploader& Uploader() { return uploader_; }

 private:
  CDatabase& db_;
  AnswerUploader& uploader_;
  std::map<int32_t, StudentData> students_;
  ExamState requested_ = ExamState::kNone;
};
