/*
 * Holds what the room knows of the entered exam and decides what its state permits. Students come
 * in through LoginSeen or Update and live in students_; Update also carries each record on to
 * stuMap. The state is not a member: State and Enter read and write g_examStatus, and Announced
 * and Reopen move it on. CheckLeave weighs state, students and upload counts together.
 * StoreExamRecord starts from the stored row, falls back on g_examRecord, and leaves its result
 * there for the next fallback.
 */
#include "teacher/examroom/examroomsession.h"

#include <glog/logging.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "teacher/database/database.h"
#include "teacher/foundation/globalstate.h"
#include "teacher/foundation/settingsfiles.h"
#include "teacher/foundation/tool.h"
#include "teacher/network/examroomstate.h"

void ReadSavedExamTeacher() {
  const SavedExamSettings saved = ReadSavedExamSettings();
  // Returning before either assignment keeps the id and the name those of one teacher.
  if (saved.teacherId.empty()) return;
  g_lastTeacherIdStr = saved.teacherId;
  g_lastTeacherNameStr = saved.teacherName;
}

ExamState ExamRoomSession::State() const { return ExamStateOf(g_examStatus.load()); }

void ExamRoomSession::Enter(ExamState s) { g_examStatus = WireValue(s); }

void ExamRoomSession::Announced() {
  // Must run after the students were sent the state, as setExamStatus does: earlier, kReady would
  // replace kEnded in g_examStatus before they heard of it.
  if (State() == ExamState::kEnded) Enter(ExamState::kReady);
}

void ExamRoomSession::Reopen(bool restoring) {
  const ExamState s = State();
  if (s == ExamState::kStarted && restoring) return;
  // Compared by wire value, so states numbered above kEnded become kReady too. States below it,
  // kStarted aside, stay as they are.
  if (WireValue(s) >= WireValue(ExamState::kEnded))
    Enter(ExamState::kReady);
  else if (s == ExamState::kStarted)
    Enter(ExamState::kNone);
}

void ExamRoomSession::ApplyContent(const ExamContent& content, bool paperDownloaded) {
  SetAnswerCount(content.upload.total_num);
  uploader_.Configure(content.upload);
  ossFolder_ = OssFolderOf(content.upload.upload_path);
  g_modeType = content.modeType;
  papers_ = content.papers;
  // With the paper already here no package is downloaded, so neither the student list nor the MD5
  // is touched.
  if (paperDownloaded) return;
  if (!content.students.empty() && db_.InsertStudentRecords(g_examIdStr.Get(), 0, content.students)) {
    LOG(INFO) << "考试名单插入数据库成功！";
  }
  g_examResMd5Str = content.resource.md5;
}

std::string ExamRoomSession::PackageMd5() const { return g_examResMd5Str.Get(); }

bool ExamRoomSession::UnifiedExam() const { return g_modeType.Get() == "41"; }

int32_t ExamRoomSession::AnswerCount() const { return g_ansNum.load(); }

void ExamRoomSession::SetAnswerCount(int32_t n) { g_ansNum = n; }

const StudentData* ExamRoomSession::Find(int32_t uid) const {
  auto it = students_.find(uid);
  // An entry whose record has an empty uidStr counts as absent, as it does in Records and Counts.
  if (it == students_.end() || it->second.uidStr.empty()) return nullptr;
  return &it->second;
}

StudentData ExamRoomSession::LoginSeen(StudentData record) {
  const int32_t uid = StringToInt(record.uidStr);
  const StudentData* old = Find(uid);
  // old points into students_, so the token has to be taken before the assignment below overwrites
  // that entry.
  if (record.tokenStr.empty() && old != nullptr) record.tokenStr = old->tokenStr;
  students_[uid] = record;
  return record;
}

void ExamRoomSession::Update(const StudentData& record) {
  const int32_t uid = StringToInt(record.uidStr);
  if (uid == 0) return;
  students_[uid] = record;
  // Works on the entry in stuMap, not on students_: if the entry has uploadNum 3 and the record 2,
  // fresh takes the 3 while students_ keeps the 2.
  auto merge = [&record](StudentData& entry) {
    StudentData fresh = record;
    fresh.uploadNum = std::max(entry.uploadNum, record.uploadNum);
    fresh.practiceNumSt = std::max(entry.practiceNumSt, record.practiceNumSt);
    KeepNetworkCounts(entry, fresh);
    entry = fresh;
  };
  // The network may add the entry meanwhile (a login it accepts): then
  // what it counted is kept as well.
  if (!stuMap.Update(uid, merge) && !stuMap.Add(uid, record)) stuMap.Update(uid, merge);
}

void ExamRoomSession::ClearStudents() {
  students_.clear();
  // A uid left here would make RoundCounted true for a student of the next session who has not
  // finished a round.
  roundCounted_.clear();
  stuMap.Clear();
}

StudentData ExamRoomSession::TrainingRoundStarted(int32_t uid) {
  // Changes a copy and hands it to Update, so that both maps get it; at() throws for a uid not in
  // students_.
  StudentData s = students_.at(uid);
  s.tranSt = 4;
  s.stuSt = 4;
  s.connSt = 1;
  roundCounted_.erase(uid);
  Update(s);
  return s;
}

void ExamRoomSession::TrainingRoundEnded(int32_t uid) {
  // insert reports false for a uid already in the set. With practiceNumSt at 2, the first end
  // makes it 3, a repeated end leaves 3, and only after TrainingRoundStarted has erased the uid
  // does the next end make it 4.
  if (!roundCounted_.insert(uid).second) return;
  StudentData s = students_.at(uid);
  s.practiceNumSt += 1;
  Update(s);
}

std::vector<StudentData> ExamRoomSession::Records() const {
  std::vector<StudentData> list;
  for (const auto& [uid, s] : students_) {
    if (!s.uidStr.empty()) list.push_back(s);
  }
  return list;
}

SessionCounts ExamRoomSession::Counts() const {
  SessionCounts c;
  for (const auto& [uid, s] : students_) {
    if (s.uidStr.empty()) continue;
    ++c.total;
    if (s.connSt == 1) ++c.connected;
  }
  return c;
}

LeaveRefusal ExamRoomSession::CheckLeave(const LeaveContext& ctx) const {
  const ExamState s = State();
  // A started session without students holds the teacher only while a restore is under way.
  if (s == ExamState::kStarted && (!students_.empty() || ctx.restoring)) return LeaveRefusal::kEndSessionFirst;
  if (WireValue(s) >= WireValue(ExamState::kTrainingCollected) && ctx.trainingMode) {
    return LeaveRefusal::kEndSessionFirst;
  }
  const AnswerUploader::Counts up = uploader_.UploadCounts();
  // Jobs still open are the difference: 7 sent and 1 failed of 10 leaves 2 running. With 8 and 2
  // the check passes, and the failed ones are dealt with last.
  if (up.success + up.failed != up.total) return LeaveRefusal::kUploadsRunning;
  if (WireValue(s) >= WireValue(ExamState::kLoginAllowed)) {
    for (const auto& [uid, st] : students_) {
      // A student at stuSt 1 to 4 holds the room even when his connection is lost.
      if (st.connSt == 1 || (st.stuSt >= 1 && st.stuSt <= 4)) return LeaveRefusal::kStudentsConnected;
    }
  }
  if (up.failed > 0 && !ctx.failedExported) return LeaveRefusal::kExportFailedPackages;
  return LeaveRefusal::kGo;
}

bool ExamRoomSession::ScoringHoldsRoom(bool scoringRuns, int listedRows, bool answersUnscored) const {
  return answersUnscored || (scoringRuns && !students_.empty() && listedRows > 0);
}

ExamData ExamRoomSession::ExamRecordWithCounts(CDatabase& db, const std::string& examId) {
  std::optional<ExamData> stored = TryRead("exam record", [&] { return db.GetExamRecord(examId); });
  ExamData record = stored ? *stored : g_examRecord.Get();
  // g_examRecord carries the id of the exam it was last set for, so the fallback row is given the
  // id asked for.
  if (!stored) record.exam_id = StringToInt(examId);
  // Each count is read on its own: one that fails keeps the row's value without spoiling the
  // other.
  record.finish_num =
      TryRead("finished students", [&] { return db.GetStudentCountByStatus(examId); }).value_or(record.finish_num);
  record.total_num = TryRead("students", [&] { return db.GetStudentCount(examId); }).value_or(record.total_num);
  return record;
}

ExamData ExamRoomSession::StoreExamRecord(ExamState s, bool withExamNo, bool withNumAndType) {
  const std::string examId = g_examIdStr.Get();
  ExamData record = ExamRecordWithCounts(db_, examId);
  record.exam_status = WireValue(s);
  if (withExamNo) record.exam_no = g_examNoStr.Get();
  if (withNumAndType) {
    record.exam_num = g_examNum.load();
    record.exam_type = g_examMode.load();
  }
  const auto begin = std::chrono::steady_clock::now();
  const bool ok = db_.UpdateExamRecord(record);
  LOG(INFO) << "更新考试记录时间： "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count()
            << "ms";
  if (ok) LOG(INFO) << "UpdateExamRecord Success!";
  // Kept even when the update returned false, so a later fallback in ExamRecordWithCounts starts
  // from this state.
  g_examRecord = record;
  return record;
}
