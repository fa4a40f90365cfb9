// The session of the entered exam without its window: what the exam's
// content reply gave the room (storage settings, answer count, mode, papers,
// package MD5), the students the session brought in (a login, an import or a
// restore), the exam state with its transitions, the counts of the header,
// the exam's database row and the rule that decides whether the teacher may
// leave the room.
//
// CListWnd owns one session and calls it on the UI thread only; nothing here
// locks. The classroom network reads what it needs of the session through
// globals the session alone writes in the exam room: the state through
// g_examStatus (clearing the whole open exam aside; the review window writes
// it for its own exams), the answer count through g_ansNum, the mode through
// g_modeType, and the students through stuMap, which the session keeps in
// step with its own map. The database and the uploader are the caller's and
// outlive the session.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/examstate.h"
#include "teacher/examroom/examcontent.h"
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
  // The storage settings of the entered exam; each exam's replace the
  // previous exam's.
  virtual void Configure(const OssUploadConfig& cfg) = 0;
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

// The teacher who entered the saved exam (history.ini [exam]) becomes the
// one a restore belongs to. Read whenever a restore is offered: the console
// may have run other sign-ins since it started. A file that names nobody
// there keeps what was read at start.
void ReadSavedExamTeacher();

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

  // ---- the entered exam's content ------------------------------------------
  // Applies a successful content reply: the expected answer count, the
  // uploader's storage settings, the answer packages' folder, the mode and
  // the papers; for a paper not yet downloaded also the students, into the
  // database (rows already there are kept), and the MD5 the downloaded
  // package is checked against.
  void ApplyContent(const ExamContent& content, bool paperDownloaded);
  // The object-storage folder of the exam's answer packages, without a
  // leading "/".
  const std::string& OssFolder() const { return ossFolder_; }
  std::string PackageMd5() const;
  // The papers of a unified exam (mode "41"), one per seat group.
  const std::vector<ExamPaperInfo>& Papers() const { return papers_; }
  void SetPapers(std::vector<ExamPaperInfo> papers) { papers_ = std::move(papers); }
  bool UnifiedExam() const;
  int32_t AnswerCount() const;
  // The count saved when the interrupted session ran, until the restored
  // exam's content arrives.
  void RestoreAnswerCount(int32_t n) { SetAnswerCount(n); }

  // ---- students -------------------------------------------------------------
  // Every change to a student goes through these; the window draws from
  // Records() and Find().
  const std::map<int32_t, StudentData>& Students() const { return students_; }
  bool HasStudents() const { return !students_.empty(); }
  // The student of this session, or null.
  const StudentData* Find(int32_t uid) const;
  // A student seen logging in (again): his record replaces the old one and
  // keeps the old token when the login brought none. Returns the record as
  // kept; the network's copy follows when the row is drawn (Update).
  StudentData LoginSeen(StudentData record);
  // The student's new record; the network's copy (stuMap) takes it too but
  // keeps the answer packages and rounds it counted itself, which the
  // window's copy may not have seen yet. A record without a uid is ignored.
  void Update(const StudentData& record);
  // The session's students are gone (the session ended, was reset or the
  // exam left), in the network's copy as well.
  void ClearStudents();

  // Training rounds. A round starts at the instructions: the student is
  // connected, answering and sending, and his round's end is not counted
  // yet. A round's end adds one to his rounds, once however often the end is
  // heard. The student must be one of the session (Find).
  StudentData TrainingRoundStarted(int32_t uid);
  void TrainingRoundEnded(int32_t uid);
  bool RoundCounted(int32_t uid) const { return roundCounted_.count(uid) != 0; }
  // Every listed student, in uid order.
  std::vector<StudentData> Records() const;
  SessionCounts Counts() const;

  // ---- leaving --------------------------------------------------------------
  // The first reason that holds the teacher in the room, in the order the
  // teacher is told them; kGo when none does.
  LeaveRefusal CheckLeave(const LeaveContext& ctx) const;
  // Exit and a new sign-in also wait for instant scoring: scoringRuns is
  // whether scoring of this room has not ended, listedRows the rows the
  // detail list shows, answersUnscored whether answers handed to the
  // scoring process still wait for their results (also of a session already
  // ended, whose students are no longer listed). Leaving would drop the
  // scoring process in the middle of them.
  bool ScoringHoldsRoom(bool scoringRuns, int listedRows, bool answersUnscored) const;

  // ---- database -------------------------------------------------------------
  // Writes the open exam's row with that state and the session's student
  // counts; with the exam number and the session number and mode when asked.
  ExamData StoreExamRecord(ExamState s, bool withExamNo, bool withNumAndType);
  // The exam's row with its stored student counts. A row or a count that
  // cannot be read just now is taken from the row as the console last
  // wrote it (g_examRecord), so that the state written next is not lost.
  static ExamData ExamRecordWithCounts(CDatabase& db, const std::string& examId);

  AnswerUploader& Uploader() { return uploader_; }

 private:
  void SetAnswerCount(int32_t n);

  CDatabase& db_;
  AnswerUploader& uploader_;
  std::map<int32_t, StudentData> students_;
  // Students whose current training round's end is already counted.
  std::set<int32_t> roundCounted_;
  ExamState requested_ = ExamState::kNone;
  std::string ossFolder_;
  std::vector<ExamPaperInfo> papers_;
};
