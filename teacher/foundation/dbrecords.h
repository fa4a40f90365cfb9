// The row records of the console's local database. They are also the
// console's working data (the per-student map, upload jobs, the seat plan),
// so some fields have no column and are never read or written by the
// database. Every record starts empty: empty texts, 0, false.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// One student of an exam (student_record).
struct StudentData {
  std::string examNumStr;  // exam_num as decimal text
  std::string uidStr;      // uid as decimal text
  std::string tokenStr;    // login token; no column
  std::string unameStr;
  std::string realNameStr;
  std::string classNameStr;
  std::string ipStr;
  std::string portStr;               // command-channel port; no column
  std::string paperStr;              // paper_name
  int32_t connSt = 0;                // conn_status
  int32_t stuSt = 0;                 // student_status
  int32_t flagSt = 0;                // student_flag
  int32_t handleSt = 0;              // handle_status
  int32_t tranSt = 0;                // tran_status
  std::string progressStr;           // progress
  std::string ansFileName;           // no column
  int32_t loginTime = 0;             // seconds since 1970; no column
  int32_t practiceNumSt = 0;         // pre-submit / training-round count; no column
  int32_t seatNo = 0;                // seat_no
  int32_t uploadNum = 0;             // upload_num
  int32_t ansTotal = 0;              // no column
  bool sendTotals = false;           // no column
  bool lastEvaluateSuccess = false;  // no column
  int32_t lastContentId = 0;         // no column
  bool lastResultSent = false;       // no column
  bool lastResultKnown = false;      // a result of his training round was said; no column
  std::string lastResultText;        // no column
  int32_t examtype = 0;              // exam_type
  std::string reserveStr;            // no column
  int32_t seqProxy = 0;              // no column
};

// Carries over to `fresh` what only the classroom network counts for a
// student: a row read from the database or the exam room's copy of the
// student does not hold it.
inline void KeepNetworkCounts(const StudentData& held, StudentData& fresh) {
  fresh.ansTotal = held.ansTotal;
  fresh.sendTotals = held.sendTotals;
  fresh.lastEvaluateSuccess = held.lastEvaluateSuccess;
  fresh.lastContentId = held.lastContentId;
  fresh.lastResultSent = held.lastResultSent;
  fresh.lastResultKnown = held.lastResultKnown;
  fresh.lastResultText = held.lastResultText;
  fresh.reserveStr = held.reserveStr;
  fresh.seqProxy = held.seqProxy;
}

// One exam (exam_record).
struct ExamData {
  int32_t exam_id = 0;
  int32_t exam_num = 0;
  std::string exam_no;
  int32_t exam_status = 0;
  bool is_download = false;
  int32_t finish_num = 0;
  int32_t total_num = 0;
  int32_t exam_type = 0;
};

// One answer-package file (upload_record).
struct UploadData {
  int32_t exam_id = 0;
  int32_t exam_num = 0;
  std::string exam_no;
  int32_t uid = 0;
  std::string file_name;
  std::string upload_dir;
  int32_t upload_type = 0;  // 1 received from the student, 2 queued for object storage
  int32_t status = 0;       // 0 not uploaded, 1 uploaded
};

// One line of an exam's upload statistics, one per exam number.
struct UploadRecord {
  int32_t exam_id = 0;
  int32_t exam_num = 0;
  std::string exam_no;
  int32_t stu_num = 0;
  int32_t upload_num = 0;
  int32_t upload_total = 0;
};

// One seat (seat_record or seat_record_source).
struct SeatData {
  int32_t seat_no = 0;
  int32_t paper_no = 0;
  std::string ip_addr;
  std::string mac_addr;
};

// One teacher who signed in on this console (user_record).
struct UserData {
  UserData() = default;
  UserData(std::string userId, std::string uname_, std::string realName, std::string picture_)
      : user_id(std::move(userId)),
        uname(std::move(uname_)),
        real_name(std::move(realName)),
        picture(std::move(picture_)) {}

  std::string user_id;  // decimal text
  std::string uname;
  std::string real_name;
  std::string picture;
};

// One exam opened for review (consult_record).
struct ConsultData {
  int32_t exam_id = 0;
  std::string exam_name;
  std::string paper_name;
  int32_t is_download = 0;
};

// One student of a reviewed exam (consult_student_record).
struct ConsultStudentData {
  int32_t examId = 0;  // no column: the exam id travels beside the record
  int32_t uid = 0;
  int32_t classId = 0;
  std::string unameStr;
  std::string realNameStr;
  std::string classNameStr;
  std::string paperStr;
  std::string ipStr;
  int32_t connSt = 0;
};

// Finished and total uploads of an exam.
using UploadCount = std::pair<int32_t, int32_t>;
