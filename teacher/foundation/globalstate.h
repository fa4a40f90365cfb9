// State of the signed-in teacher and of the open exam session, read by every
// console subsystem, and the handles of the windows that worker threads post
// to. The UI thread writes most of it while socket, HTTP and pool threads
// read it.
//
// The exam session and the teacher are each one record behind one lock
// (ExamSession, TeacherSession): a reader that needs several fields of the
// exam takes a Snapshot and gets them all from one moment, never half of an
// exam that was being replaced. The names g_examIdStr, g_tokenStr, ... read
// and write one field of those records each.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "base/threadsafety.h"
#include "platform/win/win.h"
#include "teacher/foundation/dbrecords.h"
#include "teacher/foundation/sharedvalue.h"

// The signed-in teacher's place, from the login reply.
struct PlaceInfo {
  int32_t type = 0;
  int32_t section_id = 0;
  int32_t province_id = 0;
  int32_t city_id = 0;
  int32_t borough_id = 0;
  std::string section_name;
  std::string province_name;
  std::string city_name;
  std::string borough_name;
};

// The open exam session; the values here are its start values.
struct OpenExam {
  std::string examId;  // empty when none
  std::string examName;
  std::string examNo;
  std::string modeType;
  std::string paperName;
  std::string schoolName;
  int32_t examNum = 1;     // session number of the open exam
  int32_t examStatus = 0;  // 0 none, 1 ready, 2 login allowed, 3 started, 4 training ended,
                           // 5 ended, 6 cancelled, 7 submitted, 8 review ended
  int32_t examType = 2;    // 2 exam, 3 training
  int32_t examMode = 0;    // 0 exam mode, 1 training mode
  bool examTypeFlag = true;
  int32_t contentId = 0;
  std::string evaluateRequestId;
};

// What the exam session keeps across resets: the package's MD5 text, and the
// database row of the exam being entered (or of the exam under way that the
// login window found at start).
struct KeptExam {
  std::string resMd5;
  ExamData record;
};

// The signed-in teacher.
struct SignedInTeacher {
  std::string token;
  std::string uid;
  std::string realName;
  std::string avatarFile;
  std::string schoolId;
  std::string password;
  std::string pcInfo;
  PlaceInfo place;
};

// Values of history.ini read when the login window starts; not reset.
struct LoginHistory {
  std::string lastExamId;
  std::string teacherId;
  std::string teacherName;
  // The teacher who entered the exam last saved as running; only he may
  // restore it.
  std::string lastTeacherId;
  std::string lastTeacherName;
};

// A record behind its own lock, read whole or field by field.
template <class Record, class Kept>
class SharedRecord {
 public:
  Record Snapshot() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return record_;
  }
  Kept SnapshotKept() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return kept_;
  }
  // Changes several fields at once; readers see all of the change or none.
  void Update(const std::function<void(Record&)>& change) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    change(record_);
  }
  // Back to the start values; what is kept stays.
  void Reset() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    record_ = Record{};
  }

  template <class T>
  T Read(T Record::*field) const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return record_.*field;
  }
  template <class T>
  T Read(T Kept::*field) const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return kept_.*field;
  }
  template <class T>
  void Write(T Record::*field, T value) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    record_.*field = std::move(value);
  }
  template <class T>
  void Write(T Kept::*field, T value) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    kept_.*field = std::move(value);
  }

 private:
  mutable Mutex mutex_;
  Record record_ GUARDED_BY(mutex_);
  Kept kept_ GUARDED_BY(mutex_);
};

using ExamSession = SharedRecord<OpenExam, KeptExam>;
using TeacherSession = SharedRecord<SignedInTeacher, LoginHistory>;

// The process's one exam session and one teacher.
ExamSession& SharedExam();
TeacherSession& SharedTeacher();

// One field of a shared record under a name of its own. The object holds no
// state: every read and write goes to the record, under its lock.
template <class Session, class T, class Owner>
class SessionField {
 public:
  constexpr SessionField(Session& (*session)(), T Owner::*field) : session_(session), field_(field) {}
  SessionField(const SessionField&) = delete;
  SessionField& operator=(const SessionField&) = delete;

  T Get() const { return session_().Read(field_); }
  T load() const { return Get(); }
  operator T() const { return Get(); }
  void Set(T value) const { session_().Write(field_, std::move(value)); }
  void store(T value) const { Set(std::move(value)); }
  const SessionField& operator=(T value) const {
    Set(std::move(value));
    return *this;
  }

 private:
  Session& (*session_)();
  T Owner::*field_;
};

template <class T, class Owner>
using ExamField = SessionField<ExamSession, T, Owner>;
template <class T, class Owner>
using TeacherField = SessionField<TeacherSession, T, Owner>;

// Exam session.
inline constexpr ExamField<std::string, OpenExam> g_examIdStr{&SharedExam, &OpenExam::examId};
inline constexpr ExamField<std::string, OpenExam> g_examNameStr{&SharedExam, &OpenExam::examName};
inline constexpr ExamField<std::string, OpenExam> g_examNoStr{&SharedExam, &OpenExam::examNo};
inline constexpr ExamField<std::string, OpenExam> g_modeType{&SharedExam, &OpenExam::modeType};
inline constexpr ExamField<std::string, OpenExam> g_paperNameStr{&SharedExam, &OpenExam::paperName};
inline constexpr ExamField<std::string, OpenExam> g_schoolNameStr{&SharedExam, &OpenExam::schoolName};
inline constexpr ExamField<int32_t, OpenExam> g_examNum{&SharedExam, &OpenExam::examNum};
inline constexpr ExamField<int32_t, OpenExam> g_examStatus{&SharedExam, &OpenExam::examStatus};
inline constexpr ExamField<int32_t, OpenExam> g_examType{&SharedExam, &OpenExam::examType};
inline constexpr ExamField<int32_t, OpenExam> g_examMode{&SharedExam, &OpenExam::examMode};
inline constexpr ExamField<bool, OpenExam> g_examTypeFlag{&SharedExam, &OpenExam::examTypeFlag};
inline constexpr ExamField<int32_t, OpenExam> g_contentId{&SharedExam, &OpenExam::contentId};
inline constexpr ExamField<std::string, OpenExam> g_evaluateRequestIdStr{&SharedExam, &OpenExam::evaluateRequestId};
inline constexpr ExamField<std::string, KeptExam> g_examResMd5Str{&SharedExam, &KeptExam::resMd5};
inline constexpr ExamField<ExamData, KeptExam> g_examRecord{&SharedExam, &KeptExam::record};

// Signed-in teacher.
inline constexpr TeacherField<std::string, SignedInTeacher> g_tokenStr{&SharedTeacher, &SignedInTeacher::token};
inline constexpr TeacherField<std::string, SignedInTeacher> g_uidStr{&SharedTeacher, &SignedInTeacher::uid};
inline constexpr TeacherField<std::string, SignedInTeacher> g_realNameStr{&SharedTeacher, &SignedInTeacher::realName};
inline constexpr TeacherField<std::string, SignedInTeacher> g_avatarFileStr{&SharedTeacher,
                                                                            &SignedInTeacher::avatarFile};
inline constexpr TeacherField<std::string, SignedInTeacher> g_schoolIdStr{&SharedTeacher, &SignedInTeacher::schoolId};
inline constexpr TeacherField<std::string, SignedInTeacher> g_passwordStr{&SharedTeacher, &SignedInTeacher::password};
inline constexpr TeacherField<std::string, SignedInTeacher> g_pcInfoStr{&SharedTeacher, &SignedInTeacher::pcInfo};
inline constexpr TeacherField<PlaceInfo, SignedInTeacher> g_placeInfo{&SharedTeacher, &SignedInTeacher::place};
inline constexpr TeacherField<std::string, LoginHistory> g_lastExamIdStr{&SharedTeacher, &LoginHistory::lastExamId};
inline constexpr TeacherField<std::string, LoginHistory> g_teacherIdStr{&SharedTeacher, &LoginHistory::teacherId};
inline constexpr TeacherField<std::string, LoginHistory> g_teacherNameStr{&SharedTeacher, &LoginHistory::teacherName};
inline constexpr TeacherField<std::string, LoginHistory> g_lastTeacherIdStr{&SharedTeacher,
                                                                            &LoginHistory::lastTeacherId};
inline constexpr TeacherField<std::string, LoginHistory> g_lastTeacherNameStr{&SharedTeacher,
                                                                              &LoginHistory::lastTeacherName};

// Native handles of the windows that worker threads post to; 0 while the
// window does not exist.
extern std::atomic<HWND> g_hMainWnd;
extern std::atomic<HWND> g_hListWnd;
extern std::atomic<HWND> g_hCefWnd;
extern std::atomic<HWND> g_hConsultWnd;
extern std::atomic<HWND> g_hLoginSituationWnd;
extern std::atomic<HWND> g_hPlaceWnd;
extern std::atomic<HWND> g_hLoadingWnd;

// Puts the exam state and every window handle back to its start value.
void ResetGlobalState();
// The shutdown counterpart; does exactly what ResetGlobalState does.
void FreeGlobalState();
