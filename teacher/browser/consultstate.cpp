/*
 * Keeps two maps in step: the students of each exam and, for each student, the one exam they are
 * online for. Login, Drop and EndExam change both together, and the changed records are returned
 * for the caller to write to the database. There is no locking, so calls must stay on one thread.
 */
#include "teacher/browser/consultstate.h"

ConsultStudentData ConsultReviewState::Login(int32_t examKey, int32_t uid, const std::string& ip) {
  ConsultStudentData record;
  record.examId = examKey;
  record.uid = uid;
  record.ipStr = ip;
  record.connSt = 1;
  // A student online for another exam before moves to this one.
  auto previous = uidExam_.find(uid);
  // If student 5 moves from exam 7 to 9, the count for 7 falls by one and that for 9 rises.
  // Logging in again to the same exam just replaces the record.
  if (previous != uidExam_.end() && previous->second != examKey) students_[previous->second].erase(uid);
  students_[examKey][uid] = record;
  uidExam_[uid] = examKey;
  return record;
}

std::optional<ConsultStudentData> ConsultReviewState::Drop(int32_t uid) {
  auto key = uidExam_.find(uid);
  if (key == uidExam_.end()) return std::nullopt;
  const int32_t examKey = key->second;
  uidExam_.erase(key);
  auto exam = students_.find(examKey);
  if (exam == students_.end()) return std::nullopt;
  auto student = exam->second.find(uid);
  if (student == exam->second.end()) return std::nullopt;
  // Copied before the erase, which destroys the stored record.
  ConsultStudentData record = student->second;
  exam->second.erase(student);
  record.connSt = 0;
  record.examId = examKey;
  return record;
}

int32_t ConsultReviewState::OnlineCount(int32_t examKey) const {
  auto exam = students_.find(examKey);
  return exam == students_.end() ? 0 : static_cast<int32_t>(exam->second.size());
}

bool ConsultReviewState::HasOtherExamReviewers(int32_t examKey) const {
  for (const auto& [key, students] : students_) {
    // An exam whose last student left keeps an empty entry, so the key alone proves nothing.
    if (key != examKey && !students.empty()) return true;
  }
  return false;
}

std::vector<ConsultStudentData> ConsultReviewState::EndExam(int32_t examKey) {
  std::vector<ConsultStudentData> ended;
  auto exam = students_.find(examKey);
  if (exam == students_.end()) return ended;
  for (auto& [uid, record] : exam->second) {
    record.connSt = 0;
    record.examId = examKey;
    ended.push_back(record);
    // Without this the student would still be mapped to an exam that has ended.
    uidExam_.erase(uid);
  }
  students_.erase(exam);
  return ended;
}

std::vector<ConsultStudentData> ConsultReviewState::CloseAll() {
  std::vector<ConsultStudentData> closed;
  for (auto& [examKey, students] : students_) {
    for (auto& [uid, record] : students) {
      record.connSt = 0;
      record.examId = examKey;
      closed.push_back(record);
    }
  }
  // Comes after the loop because it empties the maps being walked; loginExamName stays.
  Clear();
  return closed;
}

void ConsultReviewState::Clear() {
  students_.clear();
  uidExam_.clear();
}

ConsultReviewState& ConsultState() {
  static ConsultReviewState state;
  return state;
}

std::string LoginSituationText(int32_t online, int32_t total) {
  return "登录情况（" + std::to_string(online) + "/" + std::to_string(total) + "）";
}
